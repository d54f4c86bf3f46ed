/* Deliberate faults, built only by the reliability checks to show that each
   check would see a real one: a read past the end of a vector, a signed
   overflow, an unbalanced protection stack and a lost block. */
#include <R.h>
#include <Rinternals.h>
#include <limits.h>
#include <stdlib.h>

SEXP noralix_selftest_overrun(SEXP x)
{
    double *v = REAL(x);
    return Rf_ScalarReal(v[XLENGTH(x)]);
}

SEXP noralix_selftest_overflow(SEXP x)
{
    int i = Rf_asInteger(x);
    return Rf_ScalarInteger(i + INT_MAX);
}

SEXP noralix_selftest_imbalance(SEXP x)
{
    SEXP y = Rf_protect(Rf_allocVector(REALSXP, 1));
    REAL(y)[0] = Rf_asReal(x);
    return y;
}

/* The store through a volatile pointer keeps the compiler from dropping
   the allocation; overwriting it loses the only reference. */
static void *volatile noralix_selftest_sink;

SEXP noralix_selftest_leak(SEXP x)
{
    noralix_selftest_sink = malloc((size_t) Rf_asInteger(x));
    noralix_selftest_sink = NULL;
    return R_NilValue;
}
