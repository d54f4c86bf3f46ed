#include "../exact_arith.h"
#include "../r_values.h"
#include "../cox/core.h"
#include "counting.h"
#include "../matrix/matrix.h"

#include <R.h>
#include <R_ext/Utils.h>
#include <climits>
#include <cmath>
#include <cstddef>

using noralix_counting::IntervalData;
using noralix_counting::IntervalWork;
using noralix_counting::interval_data;
using noralix_counting::interval_work;
using noralix_counting::r_doubles;

namespace noralix_counting {

// Puts the covariates into row order of the fit, centres them on their
// weighted means and, with scaling, divides them by their weighted mean
// absolute deviation, as the right-censored fit does.
void prepare_covariates(const IntervalData &data, const double *covar, const int *place,
                        bool scaling, double *means, double *scale)
{
    const int n = data.n;
    const int p = data.p;
    const size_t sp = static_cast<size_t>(p);
    const double *w = data.weights;
    double *z = data.z;
    // Each of the caller's rows is read in sequence, all its columns, and
    // written whole to its place: one random write of a row instead of a
    // random read per value. The places are asked for some rows ahead, so
    // that their waits overlap. Every later sweep runs along the rows, each
    // column's sums still taken in row order.
    constexpr int scatter_ahead = 16;
    for (int i = 0; i < n; i++) {
        if (i + scatter_ahead < n) {
            double *ahead = z + static_cast<size_t>(place[i + scatter_ahead]) * sp;
            __builtin_prefetch(ahead, 1);
            __builtin_prefetch(ahead + (p - 1), 1);
        }
        double *zk = z + static_cast<size_t>(place[i]) * sp;
        for (int j = 0; j < p; j++)
            zk[j] = covar[static_cast<size_t>(j) * static_cast<size_t>(n) + i];
    }
    double wtotal = 0.0;
    for (int k = 0; k < n; k++)
        wtotal += w ? w[k] : 1.0;
    for (int j = 0; j < p; j++)
        means[j] = 0.0;
    for (int k = 0; k < n; k++) {
        const double *zk = z + static_cast<size_t>(k) * sp;
        for (int j = 0; j < p; j++)
            means[j] += (w ? w[k] : 1.0) * zk[j];
    }
    for (int j = 0; j < p; j++) {
        means[j] = means[j] / wtotal;
        scale[j] = 0.0;
    }
    for (int k = 0; k < n; k++) {
        double *zk = z + static_cast<size_t>(k) * sp;
        for (int j = 0; j < p; j++) {
            const double v = zk[j] - means[j];
            zk[j] = v;
            scale[j] += std::fabs(v) * (w ? w[k] : 1.0);
        }
    }
    for (int j = 0; j < p; j++) {
        const double a = scale[j];
        scale[j] = (scaling && a > 0.0) ? wtotal / a : 1.0;
    }
    if (!scaling)
        return;
    for (int k = 0; k < n; k++) {
        double *zk = z + static_cast<size_t>(k) * sp;
        for (int j = 0; j < p; j++)
            zk[j] *= scale[j];
    }
}

}

namespace {

double run_pass(const IntervalData &data, IntervalWork &work, const double *b, double *u,
                double *imat_block)
{
    const int p = data.p;
    for (int i = 0; i < p; i++)
        u[i] = 0.0;
    const size_t pp = static_cast<size_t>(p) * static_cast<size_t>(p);
    for (size_t i = 0; i < pp; i++)
        imat_block[i] = 0.0;
    return noralix_counting::interval_pass(data, work, b, u, imat_block);
}

void finish(int p, const double *b, const double *scale, double *beta, double *u,
            double **imat)
{
    chinv2(imat, p);
    for (int i = 0; i < p; i++) {
        beta[i] = b[i] * scale[i];
        u[i] = u[i] / scale[i];
        imat[i][i] = (scale[i] * scale[i]) * imat[i][i];
        for (int j = 0; j < i; j++) {
            const double v = (scale[i] * scale[j]) * imat[j][i];
            imat[j][i] = v;
            imat[i][j] = v;
        }
    }
}

}

// Newton-Raphson with step halving, as for right-censored data, except for
// a trial whose log likelihood is not finite: that step is halved like one
// that lowered the likelihood, so the fit neither claims convergence at the
// point before it nor retries the same step for ever.
extern "C" SEXP interval_fit(SEXP maxiter2, SEXP start2, SEXP stop2, SEXP status2,
                             SEXP covar2, SEXP order2, SEXP offset2, SEXP weights2,
                             SEXP marks2, SEXP by_start2, SEXP method2, SEXP eps2,
                             SEXP toler2, SEXP init2, SEXP scaleflag2)
{
    int *scratch = noralix_counting::check_interval_fit_args(
        maxiter2, start2, stop2, status2, covar2, order2, offset2, weights2, marks2, by_start2,
        method2, eps2, toler2, init2, scaleflag2);
    IntervalData data = interval_data(start2, stop2, status2, covar2, offset2, weights2, marks2,
                                      by_start2, method2);
    const int maxiter_arg = Rf_asInteger(maxiter2);
    const double eps = Rf_asReal(eps2);
    const double toler = Rf_asReal(toler2);
    const bool scaling = Rf_asInteger(scaleflag2) == 1;

    const int n = data.n;
    const int p = data.p;
    const size_t sp = static_cast<size_t>(p);
    const size_t pp = sp * sp;

    data.z = r_doubles(static_cast<size_t>(n) * sp);
    IntervalWork work = interval_work(data, scratch);
    double *scale = r_doubles(sp);
    double *newbeta = r_doubles(sp);
    double *step = r_doubles(sp);
    double *beta = r_doubles(sp);

    SEXP coef = Rf_allocVector(REALSXP, p);
    Rf_protect(coef);
    SEXP means = Rf_allocVector(REALSXP, p);
    Rf_protect(means);
    SEXP u = Rf_allocVector(REALSXP, p);
    Rf_protect(u);
    SEXP imat = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(pp));
    Rf_protect(imat);
    SEXP loglik = Rf_allocVector(REALSXP, 2);
    Rf_protect(loglik);
    SEXP sctest = Rf_allocVector(REALSXP, 1);
    Rf_protect(sctest);
    SEXP iter = Rf_allocVector(INTSXP, 1);
    Rf_protect(iter);
    SEXP flag = Rf_allocVector(INTSXP, 1);
    Rf_protect(flag);

    double *ub = REAL(u);
    double *imat_block = REAL(imat);
    double **imatv = dmatrix(imat_block, p, p);
    double *ll = REAL(loglik);
    work.record = nullptr;
    work.recorded = 0;
    work.record_squares = 0;
    // the check's inverse order, read here before the walk reuses it
    noralix_counting::prepare_covariates(data, REAL(covar2), scratch, scaling, REAL(means),
                                         scale);
    const double *init = REAL(init2);
    for (int i = 0; i < p; i++)
        beta[i] = init[i] / scale[i];

    ll[1] = run_pass(data, work, beta, ub, imat_block);
    ll[0] = ll[1];
    for (int i = 0; i < p; i++)
        step[i] = ub[i];
    INTEGER(flag)[0] = cholesky2(imatv, p, toler);
    chsolve2(imatv, p, step);
    double score = 0.0;
    for (int i = 0; i < p; i++)
        score += ub[i] * step[i];
    REAL(sctest)[0] = score;
    for (int i = 0; i < p; i++)
        newbeta[i] = beta[i] + step[i];

    INTEGER(iter)[0] = 0;
    if (maxiter_arg == 0 || !std::isfinite(ll[0])) {
        finish(p, beta, scale, REAL(coef), ub, imatv);
    } else {
        int it = 1;
        int halving = 0;
        bool converged = false;
        double newloglik = 0.0;
        for (; it <= maxiter_arg; it++) {
            R_CheckUserInterrupt();
            newloglik = run_pass(data, work, newbeta, ub, imat_block);
            INTEGER(flag)[0] = cholesky2(imatv, p, toler);
            if (std::fabs(1.0 - ll[1] / newloglik) <= eps && halving == 0) {
                converged = true;
                break;
            }
            if (it == maxiter_arg)
                break;
            if (!std::isfinite(newloglik) || newloglik < ll[1]) {
                for (int i = 0; i < p; i++)
                    newbeta[i] = (newbeta[i] + beta[i]) / 2.0;
                halving = 1;
            } else {
                ll[1] = newloglik;
                chsolve2(imatv, p, ub);
                for (int i = 0; i < p; i++) {
                    beta[i] = newbeta[i];
                    newbeta[i] = newbeta[i] + ub[i];
                }
                halving = 0;
            }
        }
        if (it > maxiter_arg)
            it = maxiter_arg;
        INTEGER(iter)[0] = it;
        if (!std::isfinite(newloglik)) {
            // The last trial failed: report the best point instead.
            newloglik = run_pass(data, work, beta, ub, imat_block);
            INTEGER(flag)[0] = cholesky2(imatv, p, toler);
            for (int i = 0; i < p; i++)
                newbeta[i] = beta[i];
        }
        ll[1] = newloglik;
        finish(p, newbeta, scale, REAL(coef), ub, imatv);
        if (!converged)
            INTEGER(flag)[0] = noralix::iteration_limit_flag;
    }

    SEXP result = fit_list(coef, means, u, imat, loglik, sctest, iter, flag);
    Rf_unprotect(8);
    return result;
}
