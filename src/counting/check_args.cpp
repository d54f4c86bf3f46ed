/*
 * Validates the R arguments of the interval fit and of the interval sums before any of them is
 * used as a plain array. Both entry points run check_interval_rows first, since it proves that
 * covar is a matrix, and then check what is their own. A failed check leaves through Rf_error,
 * which does not return, so each check may rely on those above it. On success the caller receives
 * the inverse of order, built in the same scratch that served the checks.
 */
#include "../exact_arith.h"
#include "../r_values.h"
#include "counting.h"

#include <R.h>
#include <climits>
#include <cmath>
#include <cstdio>

// Every check runs before the fit allocates anything, so a bad call leaves
// nothing behind but the error. Positions in messages are 1-based.

namespace noralix_counting {

namespace {

// The type is tested before the length, so XLENGTH is applied only to a double vector. The length
// is printed as a double because an R_xlen_t may exceed an int.
void need_doubles(SEXP x, const char *name, R_xlen_t length)
{
    if (TYPEOF(x) != REALSXP || XLENGTH(x) != length)
        Rf_error("`%s` must be a double vector of length %.0f, not %s", name,
                 static_cast<double>(length), describe_value(x));
}

void need_ints(SEXP x, const char *name, R_xlen_t length)
{
    if (TYPEOF(x) != INTSXP || XLENGTH(x) != length)
        Rf_error("`%s` must be an integer vector of length %.0f, not %s", name,
                 static_cast<double>(length), describe_value(x));
}

// Takes any atomic vector of length one, so a double such as 25 from R serves as well as 25L;
// Rf_asInteger converts it and gives NA_INTEGER for what it cannot represent.
void need_int_scalar(SEXP x, const char *name, int lowest)
{
    if (!Rf_isVectorAtomic(x) || XLENGTH(x) != 1)
        Rf_error("`%s` must be a single number, not %s", name, describe_value(x));
    const int v = Rf_asInteger(x);
    if (v == NA_INTEGER || v < lowest)
        Rf_error("`%s` must be a whole number of at least %d, not NA or smaller", name, lowest);
}

void need_real_scalar(SEXP x, const char *name)
{
    if (!Rf_isVectorAtomic(x) || XLENGTH(x) != 1)
        Rf_error("`%s` must be a single number, not %s", name, describe_value(x));
    // ISNAN is true for both NA and NaN; infinite values pass.
    if (ISNAN(Rf_asReal(x)))
        Rf_error("`%s` must be a number, not NA or NaN", name);
}

}

// Returns the array of places from check_interval_rows, which stays valid until the .Call ends.
int *check_interval_fit_args(SEXP maxiter, SEXP start, SEXP stop, SEXP status, SEXP covar,
                             SEXP order, SEXP offset, SEXP weights, SEXP marks,
                             SEXP by_start, SEXP method, SEXP eps, SEXP toler, SEXP init,
                             SEXP scaleflag)
{
    int *scratch = check_interval_rows(start, stop, status, covar, order, offset, weights,
                                       marks, by_start);
    need_int_scalar(maxiter, "maxiter", 0);
    need_int_scalar(method, "method", 0);
    need_real_scalar(eps, "eps");
    need_real_scalar(toler, "toler");
    // The row check has established that covar is a matrix, so its column count can set the length
    // asked of init.
    need_doubles(init, "init", Rf_ncols(covar));
    need_int_scalar(scaleflag, "scaleflag", 0);
    return scratch;
}

int *check_interval_sums_args(SEXP start, SEXP stop, SEXP status, SEXP covar, SEXP order,
                              SEXP offset, SEXP weights, SEXP marks, SEXP by_start,
                              SEXP method, SEXP beta, SEXP squares)
{
    int *scratch = check_interval_rows(start, stop, status, covar, order, offset, weights,
                                       marks, by_start);
    need_int_scalar(method, "method", 0);
    need_int_scalar(squares, "squares", 0);
    need_doubles(beta, "beta", Rf_ncols(covar));
    // The type and length were checked just above, so REAL and the index j are within bounds.
    const double *b = REAL(beta);
    for (int j = 0; j < Rf_ncols(covar); j++) {
        if (!std::isfinite(b[j]))
            Rf_error("`beta` must be finite, but beta[%d] is %g", j + 1, b[j]);
    }
    return scratch;
}

// Checks types and lengths first, then single values, then the rules that tie rows together,
// because each stage indexes with what the one before has proved. Returns an array of n ints
// giving, for each row number less one, its 0-based position in order.
int *check_interval_rows(SEXP start, SEXP stop, SEXP status, SEXP covar, SEXP order,
                         SEXP offset, SEXP weights, SEXP marks, SEXP by_start)
{
    if (TYPEOF(stop) != REALSXP)
        Rf_error("`stop` must be a double vector with one value per row, not %s",
                 describe_value(stop));
    // The length of stop sets the row count that every other argument is held to, so it is checked
    // first.
    const R_xlen_t nobs = XLENGTH(stop);
    if (nobs == 0)
        Rf_error("`stop` has length 0: the fit needs at least one row");
    // Within this limit twice the row count still fits an int, and the cast below loses nothing.
    if (nobs > INT_MAX / 2)
        Rf_error("`stop` has %.0f elements; at most %d rows are supported",
                 static_cast<double>(nobs), INT_MAX / 2);
    const int n = static_cast<int>(nobs);
    need_doubles(start, "start", n);
    // NULL stands for no offset and unit weights, so that a fit without
    // them holds no vector of zeros or ones
    if (!Rf_isNull(offset))
        need_doubles(offset, "offset", n);
    need_ints(status, "status", n);
    if (TYPEOF(covar) != REALSXP || !Rf_isMatrix(covar) || Rf_nrows(covar) != n)
        Rf_error("`covar` must be a double matrix with %d rows, not %s", n, describe_value(covar));
    const int p = Rf_ncols(covar);
    if (p > 4096)
        Rf_error("`covar` has %d columns; at most 4096 are supported", p);
    need_ints(order, "order", n);
    if (!Rf_isNull(weights))
        need_doubles(weights, "weights", n);
    // NULL marks stand for a single stratum
    if (!Rf_isNull(marks))
        need_ints(marks, "marks", n);
    need_ints(by_start, "by_start", n);

    const double *a = REAL(start);
    const double *b = REAL(stop);
    const int *o = INTEGER(order);
    const int *m = Rf_isNull(marks) ? nullptr : INTEGER(marks);
    const int *s = INTEGER(by_start);
    const double *w = Rf_isNull(weights) ? nullptr : REAL(weights);
    for (int i = 0; i < n; i++) {
        if (!std::isfinite(a[i]) || !std::isfinite(b[i]))
            Rf_error("`start` and `stop` must be finite, but row %d is (%g, %g]", i + 1, a[i],
                     b[i]);
        // An interval is open at the start and closed at the stop, so equal times would make it
        // empty and are refused too.
        if (!(a[i] < b[i]))
            Rf_error("`start` must be less than `stop`, but row %d is (%g, %g]", i + 1, a[i],
                     b[i]);
        // Proves the index o[k] - 1 used in the last loop.
        if (o[i] == NA_INTEGER || o[i] < 1 || o[i] > n)
            Rf_error("`order` must hold row numbers from 1 to %d, but order[%d] is %d", n,
                     i + 1, o[i]);
        // A weight of zero is allowed; NA fails the finiteness test.
        if (w && (!std::isfinite(w[i]) || w[i] < 0.0))
            Rf_error("`weights` must be finite and non-negative, but weights[%d] is %g", i + 1,
                     w[i]);
    }
    // R reclaims R_alloc memory when the .Call ends, also after an error, so neither the checks
    // below nor the caller free it.
    int *seen = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(n), sizeof(int)));
    for (int i = 0; i < n; i++)
        seen[i] = 0;
    int lo = 0;
    while (lo < n) {
        int hi = lo;
        // A stratum runs from lo to hi inclusive and ends at a mark of 1 or at the last row,
        // marked or not. Marks 0, 1, 0, 0 give rows 0 to 1 and then 2 to 3.
        while (hi < n - 1 && (!m || m[hi] != 1))
            hi++;
        // Stops at hi - 1 so that the last row of a stratum is not compared with the first of the
        // next. Equal stop times are allowed.
        for (int i = lo; i < hi; i++) {
            if (b[i + 1] < b[i])
                Rf_error("`stop` must ascend within each stratum, but stop[%d] = %g follows stop[%d] = %g",
                         i + 2, b[i + 1], i + 1, b[i]);
        }
        for (int i = lo; i <= hi; i++) {
            // by_start holds 0-based rows, unlike order, which counts from 1. This test must
            // precede the two below, which use s[i] as an index.
            if (s[i] == NA_INTEGER || s[i] < lo || s[i] > hi)
                Rf_error("`by_start` must list the rows of each stratum, but by_start[%d] = %d lies outside rows %d to %d",
                         i + 1, s[i], lo, hi);
            if (seen[s[i]]++)
                Rf_error("`by_start` must list every row once, but row %d appears twice", s[i]);
            // Start times 5, 0, 3 in one stratum need by_start 1, 2, 0; rows with equal start
            // times may come in either order.
            if (i > lo && a[s[i]] < a[s[i - 1]])
                Rf_error("`by_start` must order each stratum by start time, but by_start[%d] does not",
                         i + 1);
        }
        lo = hi + 1;
    }
    // order must be a permutation too: the covariates are scattered to the
    // places it gives, so a repeated row would leave another unwritten
    int *place = seen;
    // The counts in seen are no longer needed, so its room is reused, with -1 meaning not yet
    // placed.
    for (int i = 0; i < n; i++)
        place[i] = -1;
    for (int k = 0; k < n; k++) {
        if (place[o[k] - 1] >= 0)
            Rf_error("`order` must list every row once, but row %d appears twice", o[k]);
        // order 3, 1, 2 gives place 1, 2, 0. As n entries within 1 to n without a repeat cover
        // every row, no -1 is left at the end.
        place[o[k] - 1] = k;
    }
    return place;
}

}
