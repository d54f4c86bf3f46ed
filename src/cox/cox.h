// Cox fitter, R-facing side: coxfit6 (the .Call entry), its argument
// checks, and the exported clamp. The numerical core is in core.h.
#ifndef NORALIX_COX_H
#define NORALIX_COX_H

#include <Rinternals.h>

#include "../init/export.h"
#include "core.h"

extern "C" {

// Fits a Cox model by Newton-Raphson with step halving. Arguments, in
// order: maxiter, time, status, covar, offset, weights, strata, method,
// eps, toler, init, scaleflag. Returns the list (coef, means, u, imat,
// loglik, sctest, iter, flag). Bad arguments raise an R error before
// anything is allocated.
NORALIX_EXPORT SEXP coxfit6(SEXP maxiter, SEXP time, SEXP status, SEXP covar,
                            SEXP offset, SEXP weights, SEXP strata, SEXP method,
                            SEXP eps, SEXP toler, SEXP init, SEXP scaleflag);

// Clamps a linear predictor to [-200, 22]; NaN passes through.
NORALIX_EXPORT double coxsafe(double x);

}

namespace noralix {

// Checks the twelve arguments of coxfit6; raises an R error naming the
// first bad argument. Returns normally only for input the fit can take.
void check_coxfit6_args(SEXP maxiter, SEXP time, SEXP status, SEXP covar,
                        SEXP offset, SEXP weights, SEXP strata, SEXP method,
                        SEXP eps, SEXP toler, SEXP init, SEXP scaleflag);

}

#endif
