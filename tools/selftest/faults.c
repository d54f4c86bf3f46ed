/* Deliberate faults, built only by the reliability checks to show that each
   check would see a real one: a read past the end of a vector, a signed
   overflow, and an unbalanced protection stack. */
#include <R.h>
#include <Rinternals.h>
#include <limits.h>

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
