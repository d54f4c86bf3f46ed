#include "../exact_arith.h"
#include "../r_values.h"
#include "counting.h"
#include "radix_order.h"
#include "scratch.h"

#include <R.h>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The front end's work on the rows of a fit: the order by stratum and time,
// the covariates gathered into that order, their extremes, and the other
// vectors of length n the fit takes. Each result is what base R computes
// for the same purpose (order(codes, time, method = "radix"), x[ord, ],
// min() and max(), v[ord], rep.int()), only without R's temporaries and
// with fewer page faults.

namespace noralix_counting {

namespace {

void *scratch(size_t count, size_t size)
{
    return R_alloc(count > 0 ? count : 1, static_cast<int>(size));
}

void need_rows(SEXP value, const char *name, R_xlen_t n)
{
    if (TYPEOF(value) != INTSXP || XLENGTH(value) != n)
        Rf_error("`%s` must be an integer vector of length %.0f, not %s", name,
                 static_cast<double>(n), describe_value(value));
}

// The covariates as column pointers with their type: a double matrix, or
// a list of double or integer vectors of one length.
struct Columns {
    R_xlen_t n;
    int p;
    const double **real;
    const int **integer;
};

Columns covariate_columns(SEXP x)
{
    Columns c{0, 0, nullptr, nullptr};
    if (TYPEOF(x) == REALSXP && Rf_isMatrix(x)) {
        c.n = Rf_nrows(x);
        c.p = Rf_ncols(x);
        c.real = static_cast<const double **>(scratch(size_t(c.p), sizeof(double *)));
        c.integer = static_cast<const int **>(scratch(size_t(c.p), sizeof(int *)));
        for (int j = 0; j < c.p; ++j) {
            c.real[j] = REAL(x) + static_cast<R_xlen_t>(j) * c.n;
            c.integer[j] = nullptr;
        }
        return c;
    }
    if (TYPEOF(x) != VECSXP)
        Rf_error("`x` must be a double matrix or a list of numeric columns, not %s",
                 describe_value(x));
    c.p = static_cast<int>(XLENGTH(x));
    c.real = static_cast<const double **>(scratch(size_t(c.p), sizeof(double *)));
    c.integer = static_cast<const int **>(scratch(size_t(c.p), sizeof(int *)));
    for (int j = 0; j < c.p; ++j) {
        SEXP v = VECTOR_ELT(x, j);
        if ((TYPEOF(v) != REALSXP && TYPEOF(v) != INTSXP) ||
            (j > 0 && XLENGTH(v) != c.n))
            Rf_error("`x` must be a list of double or integer columns of one length, but column %d is %s",
                     j + 1, describe_value(v));
        if (j == 0)
            c.n = XLENGTH(v);
        c.real[j] = TYPEOF(v) == REALSXP ? REAL(v) : nullptr;
        c.integer[j] = TYPEOF(v) == INTSXP ? INTEGER(v) : nullptr;
    }
    return c;
}

inline double column_value(const Columns &c, int j, R_xlen_t i)
{
    if (c.real[j])
        return c.real[j][i];
    const int v = c.integer[j][i];
    return v == NA_INTEGER ? NA_REAL : static_cast<double>(v);
}

}

}

using namespace noralix_counting;

// The 1-based permutation that sorts the rows by stratum code, then time,
// tied rows in their given order: order(codes, time, method = "radix"),
// or order(time, ...) when codes is NULL. Times must be finite.
extern "C" SEXP row_order(SEXP time, SEXP codes)
{
    if (TYPEOF(time) != REALSXP)
        Rf_error("`time` must be a double vector, not %s", describe_value(time));
    const R_xlen_t n = XLENGTH(time);
    if (n > INT_MAX)
        Rf_error("`time` must have at most %d values, not %.0f", INT_MAX,
                 static_cast<double>(n));
    const bool strata = !Rf_isNull(codes);
    if (strata)
        need_rows(codes, "codes", n);
    const double *t = REAL(time);
    const int *s = strata ? INTEGER(codes) : nullptr;
    for (R_xlen_t i = 0; i < n; ++i) {
        if (!std::isfinite(t[i]))
            Rf_error("`time` must be finite, but value %.0f is not", static_cast<double>(i + 1));
        if (strata && s[i] == NA_INTEGER)
            Rf_error("`codes` must not be NA, but value %.0f is", static_cast<double>(i + 1));
    }
    SEXP ord = Rf_allocVector(INTSXP, n);
    Rf_protect(ord);
    if (n > 0) {
        // The scratch is three times the order's size and goes back to the
        // system on return, as base R's order() gives back its own: left
        // to R's collector it would still be held when the fit's largest
        // blocks are. Nothing from here to free() can jump out.
        const size_t rows_n = static_cast<size_t>(n);
        const size_t bytes = (sizeof(uint64_t) + sizeof(int)) * 2 * rows_n;
        void *block = std::malloc(bytes);
        if (!block)
            Rf_error("cannot allocate %.0f bytes to order the rows", static_cast<double>(bytes));
        advise_fresh(block, bytes);
        SortBuffers b;
        b.key = static_cast<uint64_t *>(block);
        b.key_spare = b.key + rows_n;
        b.row = reinterpret_cast<int *>(b.key_spare + rows_n);
        b.row_spare = b.row + rows_n;
        const int rows = static_cast<int>(n);
        for (int i = 0; i < rows; ++i) {
            b.key[i] = double_key(t[i]);
            b.row[i] = i;
        }
        radix_order(b, rows, 0, 64);
        // stable: the second sort keeps the time order within each code
        if (strata) {
            for (int i = 0; i < rows; ++i)
                b.key[i] = int_key(s[b.row[i]]);
            radix_order(b, rows, 0, 32);
        }
        int *out = INTEGER(ord);
        for (int i = 0; i < rows; ++i)
            out[i] = b.row[i] + 1;
        std::free(block);
    }
    Rf_unprotect(1);
    return ord;
}

// The columns 'cols' (1-based) of the covariates x (a double matrix or a
// list of numeric columns) as a fresh double matrix, its rows taken in the
// order 'ord' (1-based; NULL: as they are). Integer values become doubles,
// NA becoming NA, as as.double() makes them.
extern "C" SEXP gathered_rows(SEXP x, SEXP ord, SEXP cols)
{
    const Columns c = covariate_columns(x);
    if (TYPEOF(cols) != INTSXP)
        Rf_error("`cols` must be an integer vector, not %s", describe_value(cols));
    const int k = static_cast<int>(XLENGTH(cols));
    const int *col = INTEGER(cols);
    for (int j = 0; j < k; ++j)
        if (col[j] == NA_INTEGER || col[j] < 1 || col[j] > c.p)
            Rf_error("`cols` must hold column numbers from 1 to %d, but value %d is %d", c.p,
                     j + 1, col[j]);
    if (c.n > INT_MAX)
        Rf_error("`x` must have at most %d rows, not %.0f", INT_MAX, static_cast<double>(c.n));
    const bool sorting = !Rf_isNull(ord);
    if (sorting) {
        need_rows(ord, "ord", c.n);
        const int *o = INTEGER(ord);
        for (R_xlen_t i = 0; i < c.n; ++i)
            if (o[i] == NA_INTEGER || o[i] < 1 || o[i] > c.n)
                Rf_error("`ord` must hold row numbers from 1 to %.0f, but value %.0f is %d",
                         static_cast<double>(c.n), static_cast<double>(i + 1), o[i]);
    }
    SEXP out = Rf_allocMatrix(REALSXP, static_cast<int>(c.n), k);
    Rf_protect(out);
    double *z = REAL(out);
    advise_fresh(z, sizeof(double) * size_t(c.n) * size_t(k));
    // Each row is written to its sorted place, reading the columns in
    // sequence: scattered writes cost less than the scattered reads of a
    // gather. The places go back to the system on return, not to R's
    // collector, which would hold them beside the fit's largest blocks.
    int *place = nullptr;
    if (sorting && k > 0) {
        place = static_cast<int *>(std::malloc(sizeof(int) * (c.n > 0 ? size_t(c.n) : 1)));
        if (!place)
            Rf_error("cannot allocate the places of %.0f rows", static_cast<double>(c.n));
        std::memset(place, 0xff, sizeof(int) * size_t(c.n));
        const int *o = INTEGER(ord);
        R_xlen_t repeated = -1;
        for (R_xlen_t i = 0; i < c.n && repeated < 0; ++i) {
            if (place[o[i] - 1] >= 0)
                repeated = i;
            place[o[i] - 1] = static_cast<int>(i);
        }
        if (repeated >= 0) {
            const int row = INTEGER(ord)[repeated];
            std::free(place);
            Rf_error("`ord` must be a permutation of the rows, but value %.0f repeats row %d",
                     static_cast<double>(repeated + 1), row);
        }
    }
    for (int j = 0; j < k; ++j) {
        const int from = col[j] - 1;
        double *to = z + static_cast<R_xlen_t>(j) * c.n;
        if (!sorting && c.real[from])
            std::memcpy(to, c.real[from], sizeof(double) * size_t(c.n));
        else if (!sorting)
            for (R_xlen_t i = 0; i < c.n; ++i)
                to[i] = column_value(c, from, i);
        else if (c.real[from]) {
            const double *v = c.real[from];
            for (R_xlen_t i = 0; i < c.n; ++i)
                to[place[i]] = v[i];
        } else
            for (R_xlen_t i = 0; i < c.n; ++i)
                to[place[i]] = column_value(c, from, i);
    }
    std::free(place);
    Rf_unprotect(1);
    return out;
}

// The smallest and the largest covariate value, as min() and max() of all
// of them give them; NaN for both when any value is NA or NaN.
extern "C" SEXP covariate_extremes(SEXP x)
{
    const Columns c = covariate_columns(x);
    double low = R_PosInf;
    double high = R_NegInf;
    bool missing = false;
    for (int j = 0; j < c.p && !missing; ++j) {
        if (c.real[j]) {
            const double *v = c.real[j];
            for (R_xlen_t i = 0; i < c.n; ++i) {
                const double value = v[i];
                if (value < low)
                    low = value;
                if (value > high)
                    high = value;
                if (value != value)
                    missing = true;
            }
        } else {
            const int *v = c.integer[j];
            for (R_xlen_t i = 0; i < c.n; ++i) {
                if (v[i] == NA_INTEGER) {
                    missing = true;
                    break;
                }
                const double value = static_cast<double>(v[i]);
                if (value < low)
                    low = value;
                if (value > high)
                    high = value;
            }
        }
    }
    SEXP out = Rf_allocVector(REALSXP, 2);
    Rf_protect(out);
    REAL(out)[0] = missing ? R_NaN : low;
    REAL(out)[1] = missing ? R_NaN : high;
    Rf_unprotect(1);
    return out;
}

// v[ord] for a double or integer vector v without attributes, on fresh
// memory advised as the gathered rows are.
extern "C" SEXP permuted(SEXP v, SEXP ord)
{
    if (TYPEOF(v) != REALSXP && TYPEOF(v) != INTSXP)
        Rf_error("`v` must be a double or integer vector, not %s", describe_value(v));
    const R_xlen_t n = XLENGTH(v);
    need_rows(ord, "ord", n);
    const int *o = INTEGER(ord);
    for (R_xlen_t i = 0; i < n; ++i)
        if (o[i] == NA_INTEGER || o[i] < 1 || o[i] > n)
            Rf_error("`ord` must hold row numbers from 1 to %.0f, but value %.0f is %d",
                     static_cast<double>(n), static_cast<double>(i + 1), o[i]);
    SEXP out = Rf_allocVector(TYPEOF(v), n);
    Rf_protect(out);
    if (TYPEOF(v) == REALSXP) {
        double *to = REAL(out);
        const double *from = REAL(v);
        advise_fresh(to, sizeof(double) * size_t(n));
        for (R_xlen_t i = 0; i < n; ++i)
            to[i] = from[o[i] - 1];
    } else {
        int *to = INTEGER(out);
        const int *from = INTEGER(v);
        advise_fresh(to, sizeof(int) * size_t(n));
        for (R_xlen_t i = 0; i < n; ++i)
            to[i] = from[o[i] - 1];
    }
    Rf_unprotect(1);
    return out;
}

// A vector of n copies of the double or integer value, as rep.int(value, n)
// gives it, on fresh memory advised as the gathered rows are.
extern "C" SEXP constant_vector(SEXP n, SEXP value)
{
    if (TYPEOF(n) != INTSXP || XLENGTH(n) != 1 || INTEGER(n)[0] == NA_INTEGER ||
        INTEGER(n)[0] < 0)
        Rf_error("`n` must be a single non-negative integer, not %s", describe_value(n));
    if ((TYPEOF(value) != REALSXP && TYPEOF(value) != INTSXP) || XLENGTH(value) != 1)
        Rf_error("`value` must be a single double or integer, not %s", describe_value(value));
    const R_xlen_t length = INTEGER(n)[0];
    SEXP out = Rf_allocVector(TYPEOF(value), length);
    Rf_protect(out);
    if (TYPEOF(value) == REALSXP) {
        double *to = REAL(out);
        const double fill = REAL(value)[0];
        advise_fresh(to, sizeof(double) * size_t(length));
        for (R_xlen_t i = 0; i < length; ++i)
            to[i] = fill;
    } else {
        int *to = INTEGER(out);
        const int fill = INTEGER(value)[0];
        advise_fresh(to, sizeof(int) * size_t(length));
        for (R_xlen_t i = 0; i < length; ++i)
            to[i] = fill;
    }
    Rf_unprotect(1);
    return out;
}
