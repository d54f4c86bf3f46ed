#include "../exact_arith.h"
#include "../r_values.h"
#include "counting.h"

#include <R.h>
#include <climits>
#include <cstddef>

using noralix_counting::r_doubles;

namespace {

void need_matrix(SEXP x, const char *name, R_xlen_t rows, int cols)
{
    if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x) || (rows >= 0 && Rf_nrows(x) != rows) ||
        (cols >= 0 && Rf_ncols(x) != cols)) {
        if (rows < 0)
            Rf_error("`%s` must be a double matrix, not %s", name, describe_value(x));
        if (cols < 0)
            Rf_error("`%s` must be a double matrix with %.0f rows, not %s", name,
                     static_cast<double>(rows), describe_value(x));
        Rf_error("`%s` must be a double matrix with %.0f rows and %d columns, not %s", name,
                 static_cast<double>(rows), cols, describe_value(x));
    }
}

void need_vector(SEXP x, const char *name, R_xlen_t length)
{
    if (TYPEOF(x) != REALSXP || XLENGTH(x) != length)
        Rf_error("`%s` must be a double vector of length %.0f, not %s", name,
                 static_cast<double>(length), describe_value(x));
}

// Rows are copied in blocks of this many into row-major buffers, so that
// each row's covariates are contiguous for the pair loops.
constexpr size_t block_rows = 256;

// Interrupts are looked for after about this many products of pairs.
constexpr double work_per_check = 16777216.0;

}

// For every lane l (column of w) the packed lower triangle, by rows
// (element i (i + 1) / 2 + j for i >= j, 0-based), of
//   sum over rows r of w[r, l] (a[r] P_i P_j + b[r] (P_i Q_j + Q_i P_j) + c[r] Q_i Q_j)
// with P_i the value of column i of p at row r; with q NULL (b and c NULL
// too) only the first term. The rows are summed in order, each element on
// its own: the lanes and the elements of a row are independent, which is
// what lets the pair loops run several elements at once with every sum in
// the same order as one at a time.
extern "C" SEXP weighted_cross(SEXP p2, SEXP q2, SEXP a2, SEXP b2, SEXP c2, SEXP w2)
{
    need_matrix(p2, "p", -1, -1);
    const R_xlen_t rows = Rf_nrows(p2);
    const int k = Rf_ncols(p2);
    if (k > 4096)
        Rf_error("`p` has %d columns; at most 4096 are supported", k);
    const bool two = !Rf_isNull(q2);
    if (two) {
        need_matrix(q2, "q", rows, k);
        need_vector(b2, "b", rows);
        need_vector(c2, "c", rows);
    } else {
        if (!Rf_isNull(b2))
            Rf_error("`b` must be NULL when `q` is NULL, not %s", describe_value(b2));
        if (!Rf_isNull(c2))
            Rf_error("`c` must be NULL when `q` is NULL, not %s", describe_value(c2));
    }
    need_vector(a2, "a", rows);
    need_matrix(w2, "w", rows, -1);
    const int lanes = Rf_ncols(w2);
    const size_t sk = static_cast<size_t>(k);
    const size_t np = sk * (sk + 1) / 2;
    if (static_cast<double>(np) * lanes > static_cast<double>(INT_MAX))
        Rf_error("`w` has %d columns; their %.0f sums do not fit a matrix", lanes,
                 static_cast<double>(np));

    SEXP result = Rf_allocMatrix(REALSXP, static_cast<int>(np), lanes);
    Rf_protect(result);
    double *out = REAL(result);
    for (size_t i = 0; i < np * static_cast<size_t>(lanes); i++)
        out[i] = 0.0;

    const size_t n = static_cast<size_t>(rows);
    const double *P = REAL(p2);
    const double *Q = two ? REAL(q2) : nullptr;
    const double *a = REAL(a2);
    const double *b = two ? REAL(b2) : nullptr;
    const double *c = two ? REAL(c2) : nullptr;
    const double *W = REAL(w2);
    double *pb = r_doubles(block_rows * sk);
    double *qb = r_doubles(two ? block_rows * sk : 0);
    double *term = r_doubles(sk);
    double *coef = r_doubles(4 * sk);

    const double block_work = static_cast<double>(block_rows) * static_cast<double>(np) *
                              static_cast<double>(lanes + 1);
    double work = 0.0;
    for (size_t lo = 0; lo < n; lo += block_rows) {
        const size_t m = n - lo < block_rows ? n - lo : block_rows;
        for (size_t j = 0; j < sk; j++) {
            const double *pj = P + j * n + lo;
            for (size_t r = 0; r < m; r++)
                pb[r * sk + j] = pj[r];
            if (two) {
                const double *qj = Q + j * n + lo;
                for (size_t r = 0; r < m; r++)
                    qb[r * sk + j] = qj[r];
            }
        }
        for (size_t r = 0; r < m; r++) {
            const size_t row = lo + r;
            const double *pr = pb + r * sk;
            const double *qr = two ? qb + r * sk : nullptr;
            for (size_t i = 0; i < sk; i++) {
                coef[i] = pr[i] * a[row];
                if (two) {
                    coef[sk + i] = pr[i] * b[row];
                    coef[2 * sk + i] = qr[i] * b[row];
                    coef[3 * sk + i] = qr[i] * c[row];
                }
            }
            size_t off = 0;
            for (size_t i = 0; i < sk; i++) {
                const double pa = coef[i];
                if (two) {
                    const double pbi = coef[sk + i];
                    const double qbi = coef[2 * sk + i];
                    const double qci = coef[3 * sk + i];
                    for (size_t j = 0; j <= i; j++)
                        term[j] = ((pa * pr[j] + pbi * qr[j]) + qbi * pr[j]) + qci * qr[j];
                } else {
                    for (size_t j = 0; j <= i; j++)
                        term[j] = pa * pr[j];
                }
                for (int l = 0; l < lanes; l++) {
                    const double wl = W[static_cast<size_t>(l) * n + row];
                    double *acc = out + static_cast<size_t>(l) * np + off;
                    for (size_t j = 0; j <= i; j++)
                        acc[j] += wl * term[j];
                }
                off += i + 1;
            }
        }
        work += block_work;
        if (work >= work_per_check) {
            work = 0.0;
            R_CheckUserInterrupt();
        }
    }
    Rf_unprotect(1);
    return result;
}
