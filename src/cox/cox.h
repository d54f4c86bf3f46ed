// Cox fitter: coxfit6 (the .Call entry), its stages, and the exported clamp.
#ifndef NORALIX_COX_H
#define NORALIX_COX_H

#include <Rinternals.h>

#include "../init/export.h"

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

// The observations of one fit, read only during the passes. covar is the
// working (centred, possibly scaled) copy: covar[j][k] is covariate j of
// observation k.
struct CoxData {
    int n;
    int p;
    const double *time;
    const int *status;
    const double *offset;
    const double *weights;
    const int *strata;
    double **covar;
    int method;  // 0 Breslow, anything else Efron
};

// Working storage of one fit: the scratch block's six pieces and the
// result vectors the stages write in place.
struct CoxWork {
    double *xsum;
    double *newbeta;
    double *evxsum;
    double *scale;
    double **xxsum;
    double **evxxsum;
    double *beta;
    double *means;
    double *u;
    double **imat;
    double *imat_block;  // the p*p contiguous storage under imat
    double *loglik;
    double *sctest;
    int *iter;
    int *flag;
};

enum class PassKind { first, iteration };

// Checks the twelve arguments of coxfit6; raises an R error naming the
// first bad argument. Returns normally only for input the fit can take.
void check_coxfit6_args(SEXP maxiter, SEXP time, SEXP status, SEXP covar,
                        SEXP offset, SEXP weights, SEXP strata, SEXP method,
                        SEXP eps, SEXP toler, SEXP init, SEXP scaleflag);

// Centres the covariates on their weighted means and, when scaling is on,
// rescales them and divides beta by the same factors.
void centre_covariates(const CoxData &data, CoxWork &work, bool scaling);

// Maps b (beta or newbeta) back to the caller's covariate scale into beta,
// divides u by the scale and rescales imat, making it symmetric.
void undo_scaling(int p, const double *b, CoxWork &work);

// One walk over the observations at coefficients b. u and imat must be
// zero, evxsum and evxxsum zero; returns the log partial likelihood and
// adds the score into u and the information into imat[j][i], j <= i.
double risk_set_pass(const CoxData &data, CoxWork &work, const double *b,
                     PassKind kind);

// Score test, Newton-Raphson iterations and the finishing paths.
void newton_raphson(const CoxData &data, CoxWork &work, int maxiter, double eps,
                    double toler);

}

#endif
