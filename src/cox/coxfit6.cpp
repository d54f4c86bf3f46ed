/*
 * Runs one fit from R: it validates the arguments, gathers the inputs in CoxData and the storage
 * in CoxWork, centres the covariates, makes the first risk-set pass at the initial coefficients
 * and hands over to the Newton-Raphson driver. The stages write straight into the R vectors that
 * become the result, so nothing is copied out at the end.
 */
#include "../exact_arith.h"
#include "../r_values.h"
#include "cox.h"
#include "../matrix/matrix.h"

#include <R.h>
#include <R_ext/Utils.h>
#include <cstddef>

using noralix::CoxData;
using noralix::CoxWork;

namespace {

// The driver's interrupt check: R's, which leaves the .Call by long jump.
void check_interrupt()
{
    R_CheckUserInterrupt();
}

}

extern "C" SEXP coxfit6(SEXP maxiter2, SEXP time2, SEXP status2, SEXP covar2,
                        SEXP offset2, SEXP weights2, SEXP strata2, SEXP method2,
                        SEXP eps2, SEXP toler2, SEXP init2, SEXP scaleflag2)
{
    // Has to stay first: the casts to int and the REAL and INTEGER pointers below rely on these
    // checks.
    noralix::check_coxfit6_args(maxiter2, time2, status2, covar2, offset2, weights2,
                                strata2, method2, eps2, toler2, init2, scaleflag2);

    CoxData data;
    data.n = static_cast<int>(XLENGTH(offset2));
    data.p = Rf_ncols(covar2);
    data.method = Rf_asInteger(method2);
    const int maxiter = Rf_asInteger(maxiter2);
    const double eps = Rf_asReal(eps2);
    const double toler = Rf_asReal(toler2);
    const bool scaling = Rf_asInteger(scaleflag2) == 1;
    data.time = REAL(time2);
    data.weights = REAL(weights2);
    data.offset = REAL(offset2);
    data.status = INTEGER(status2);
    data.strata = INTEGER(strata2);

    const int n = data.n;
    const int p = data.p;
    const size_t pp = static_cast<size_t>(p) * static_cast<size_t>(p);

    // Counts the result vectors protected below (imat, coef, means, u, loglik, sctest, flag,
    // iter); a duplicated covar makes it 9.
    int nprotect = 8;
    SEXP covar = covar2;
    // Centring overwrites the covariates, so a matrix that R may still reach by another reference
    // is copied first; with NAMED at 0 the argument itself is the working copy.
    if (NAMED(covar2) > 0) {
        covar = Rf_duplicate(covar2);
        Rf_protect(covar);
        nprotect = 9;
    }
    data.covar = dmatrix(REAL(covar), n, p);

    CoxWork work;
    SEXP imat = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(pp));
    Rf_protect(imat);
    work.imat_block = REAL(imat);
    work.imat = dmatrix(work.imat_block, p, p);

    // For p = 3 this is 2 * 3 * 5 = 30 doubles: four vectors of 3 and two blocks of 9.
    double *block = reinterpret_cast<double *>(
        R_alloc(noralix::Scratch::doubles(p), sizeof(double)));
    double **xxsum = reinterpret_cast<double **>(R_alloc(static_cast<size_t>(p), sizeof(double *)));
    double **evxxsum = reinterpret_cast<double **>(R_alloc(static_cast<size_t>(p), sizeof(double *)));
    noralix::lay_out_scratch(block, p, xxsum, evxxsum, work);

    // The driver updates beta in place, so it works on a copy and the caller's init keeps its
    // values.
    SEXP coef = Rf_duplicate(init2);
    Rf_protect(coef);
    work.beta = REAL(coef);
    SEXP means = Rf_allocVector(REALSXP, p);
    Rf_protect(means);
    SEXP u = Rf_allocVector(REALSXP, p);
    Rf_protect(u);
    SEXP loglik = Rf_allocVector(REALSXP, 2);
    Rf_protect(loglik);
    SEXP sctest = Rf_allocVector(REALSXP, 1);
    Rf_protect(sctest);
    SEXP flag = Rf_allocVector(INTSXP, 1);
    Rf_protect(flag);
    SEXP iter = Rf_allocVector(INTSXP, 1);
    Rf_protect(iter);
    work.means = REAL(means);
    work.u = REAL(u);
    work.loglik = REAL(loglik);
    work.sctest = REAL(sctest);
    work.flag = INTEGER(flag);
    work.iter = INTEGER(iter);

    // Must precede the first pass, which reads the centred covariates and the beta rescaled to
    // match them.
    noralix::centre_covariates(data, work, scaling);

    // Fresh R memory is not zeroed, and the pass adds into u and imat. The driver clears those two
    // again before each later pass, but not evxsum and evxxsum.
    work.iter[0] = 0;
    work.loglik[1] = 0.0;
    for (int i = 0; i < p; i++) {
        work.u[i] = 0.0;
        work.evxsum[i] = 0.0;
    }
    // Through the blocks, not the views: with p = 0 a view has no pointers.
    double *evxxsum_block = noralix::Scratch::evxxsum_block(block, p);
    for (size_t i = 0; i < pp; i++) {
        work.imat_block[i] = 0.0;
        evxxsum_block[i] = 0.0;
    }
    // Also leaves the score in u and the information in imat, from which the driver starts.
    work.loglik[1] = noralix::risk_set_pass(data, work, work.beta, noralix::PassKind::first);

    noralix::newton_raphson(data, work, maxiter, eps, toler, check_interrupt);

    // The parts stay protected until the list holds them.
    SEXP result = fit_list(coef, means, u, imat, loglik, sctest, iter, flag);

    Rf_unprotect(nprotect);
    return result;
}
