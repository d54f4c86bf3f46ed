// What the R entry points of both libraries share: how an error message
// describes the value it got, and the named list a fit hands back. Each
// library compiles its own copy (internal linkage), so neither exports them.
#ifndef NORALIX_R_VALUES_H
#define NORALIX_R_VALUES_H

#include <Rinternals.h>

#include <cstdio>

namespace {

// "NULL", "an integer vector of length 10", "a double matrix of length 40",
// "a list of length 3". The text lives in R's transient memory, so it
// survives the long jump of the Rf_error that prints it.
inline const char *describe_value(SEXP x)
{
    if (Rf_isNull(x))
        return "NULL";
    const char *type = Rf_type2char(TYPEOF(x));
    const char *article = (type[0] == 'i' || type[0] == 'e') ? "an" : "a";
    const char *shape = TYPEOF(x) == VECSXP ? "" : (Rf_isMatrix(x) ? " matrix" : " vector");
    const double len = Rf_isVector(x) ? static_cast<double>(XLENGTH(x)) : 1.0;
    char *text = R_alloc(128, 1);
    snprintf(text, 128, "%s %s%s of length %.0f", article, type, shape, len);
    return text;
}

// The eight components of a fit in one list, named as the R code reads
// them. The parts must be protected by the caller; the list comes back
// unprotected.
inline SEXP fit_list(SEXP coef, SEXP means, SEXP u, SEXP imat, SEXP loglik, SEXP sctest,
                     SEXP iter, SEXP flag)
{
    const SEXP parts[8] = {coef, means, u, imat, loglik, sctest, iter, flag};
    const char *labels[8] = {"coef", "means", "u", "imat", "loglik", "sctest", "iter", "flag"};
    SEXP result = Rf_allocVector(VECSXP, 8);
    Rf_protect(result);
    SEXP names = Rf_allocVector(STRSXP, 8);
    Rf_protect(names);
    for (int i = 0; i < 8; i++) {
        SET_VECTOR_ELT(result, i, parts[i]);
        SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
    }
    Rf_setAttrib(result, R_NamesSymbol, names);
    Rf_unprotect(2);
    return result;
}

} // namespace

#endif
