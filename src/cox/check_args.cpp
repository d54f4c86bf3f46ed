/*
 * Validates the arguments of a fit in order of dependency: the length of offset fixes the number
 * of observations, the shape of covar fixes the number of covariates, and the other vectors are
 * measured against those two. A failed test leaves through Rf_error, so each step can rely on the
 * ones before it. The times and stratum marks are read last, once their types and lengths are
 * known.
 */
#include "../exact_arith.h"
#include "../r_values.h"
#include "cox.h"

#include <R.h>
#include <climits>
#include <cstdio>

// Every check runs before coxfit6 allocates or changes anything, so a bad
// call leaves no trace but the error. Messages use R's 1-based positions.

namespace noralix {

namespace {

void check_double_vector(SEXP x, const char *name, R_xlen_t min_length)
{
    if (TYPEOF(x) != REALSXP || XLENGTH(x) < min_length)
        Rf_error("`%s` must be a double vector of length at least %.0f, not %s", name,
                 static_cast<double>(min_length), describe_value(x));
}

void check_integer_vector(SEXP x, const char *name, R_xlen_t min_length)
{
    // Logical vectors pass because R stores them as ints, which INTEGER() reads alike; a vector
    // longer than min_length passes too.
    if ((TYPEOF(x) != INTSXP && TYPEOF(x) != LGLSXP) || XLENGTH(x) < min_length)
        Rf_error("`%s` must be an integer or logical vector of length at least %.0f, not %s",
                 name, static_cast<double>(min_length), describe_value(x));
}

void check_int_scalar(SEXP x, const char *name)
{
    if (!Rf_isVectorAtomic(x) || XLENGTH(x) == 0)
        Rf_error("`%s` must be a single number, not %s", name, describe_value(x));
    // Coercion gives NA for a missing value, for text that is no number and for a double outside
    // the int range such as 3e9, so one test covers them.
    if (Rf_asInteger(x) == NA_INTEGER)
        Rf_error("`%s` must be a whole number within the range of a 32-bit integer, not NA after coercion",
                 name);
}

void check_real_scalar(SEXP x, const char *name)
{
    if (!Rf_isVectorAtomic(x) || XLENGTH(x) == 0)
        Rf_error("`%s` must be a single number, not %s", name, describe_value(x));
    if (ISNAN(Rf_asReal(x)))
        Rf_error("`%s` must be a number, not NA or NaN after coercion", name);
}

}

void check_coxfit6_args(SEXP maxiter, SEXP time, SEXP status, SEXP covar, SEXP offset,
                        SEXP weights, SEXP strata, SEXP method, SEXP eps, SEXP toler,
                        SEXP init, SEXP scaleflag)
{
    if (TYPEOF(offset) != REALSXP)
        Rf_error("`offset` must be a double vector with one value per observation, not %s",
                 describe_value(offset));
    const R_xlen_t nobs = XLENGTH(offset);
    if (nobs == 0)
        Rf_error("`offset` has length 0: the fit needs at least one observation");
    // Must come before the cast below, which would not preserve a larger count.
    if (nobs > INT_MAX)
        Rf_error("`offset` has %.0f elements; at most %d observations are supported",
                 static_cast<double>(nobs), INT_MAX);
    const int n = static_cast<int>(nobs);

    check_double_vector(time, "time", n);
    check_integer_vector(status, "status", n);

    if (TYPEOF(covar) != REALSXP)
        Rf_error("`covar` must be a double matrix with %d rows, not %s", n, describe_value(covar));
    const int p = Rf_ncols(covar);
    const int rows = Rf_nrows(covar);
    // R counts a plain vector as one column, so one of length n passes. The element count rejects
    // arrays of more dimensions: 10 by 2 by 3 has 10 rows and 2 columns but 60 elements, not 20.
    // The product is taken in R_xlen_t because n * p can exceed an int.
    if (rows != n || XLENGTH(covar) != static_cast<R_xlen_t>(n) * p)
        Rf_error("`covar` must be a double matrix with %d rows (one per observation), not one with %d rows, %d column%s and %.0f elements",
                 n, rows, p, p == 1 ? "" : "s", static_cast<double>(XLENGTH(covar)));

    check_double_vector(weights, "weights", n);
    check_integer_vector(strata, "strata", n);
    check_int_scalar(maxiter, "maxiter");
    check_int_scalar(method, "method");
    check_real_scalar(eps, "eps");
    // The convergence test compares |1 - old/new| with eps: from 1 on it
    // passes for an infinite trial log-likelihood, and the fit would end there.
    if (!(Rf_asReal(eps) < 1.0))
        Rf_error("`eps` must be below 1 (a relative tolerance of 1 or more means nothing), not %g",
                 Rf_asReal(eps));
    check_real_scalar(toler, "toler");
    check_double_vector(init, "init", p);
    check_int_scalar(scaleflag, "scaleflag");

    const double *t = REAL(time);
    const int *s = INTEGER(strata);
    // Has to finish before the order is tested: a comparison with NaN is false, so a NaN would
    // pass there as ascending.
    for (int i = 0; i < n; i++) {
        if (ISNAN(t[i]))
            Rf_error("`time` must not contain NaN or NA, but time[%d] is %s", i + 1,
                     R_IsNA(t[i]) ? "NA" : "NaN");
    }
    // A mark of exactly 1 on observation i closes its stratum, so i and i+1
    // share a stratum unless strata[i] is 1.
    for (int i = 0; i + 1 < n; i++) {
        // Equal times are allowed. Times 1, 3, 2 with marks 0, 1, 0 pass, since the drop crosses a
        // stratum boundary; with marks 0, 0, 0 the error reports time[3] = 2 after time[2] = 3.
        if (s[i] != 1 && t[i + 1] < t[i])
            Rf_error("`time` must ascend within each stratum, but time[%d] = %g follows time[%d] = %g in the same stratum",
                     i + 2, t[i + 1], i + 1, t[i]);
    }
}

}
