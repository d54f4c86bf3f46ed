/*
 * Maximises the log partial likelihood, starting from the score and information of a pass already
 * made at beta. That pass yields the score test and the first trial, newbeta; each iteration then
 * evaluates the trial and accepts it, halves the step or goes back to beta. Here beta and
 * loglik[1] hold the last accepted point until the loop ends.
 */
#include "../exact_arith.h"
#include "core.h"
#include "../matrix/matrix.h"

#include <climits>
#include <cmath>
#include <cstddef>

namespace noralix {

namespace {

void clear_for_pass(int p, CoxWork &work)
{
    for (int i = 0; i < p; i++)
        work.u[i] = 0.0;
    double *imat = work.imat_block;
    const size_t pp = static_cast<size_t>(p) * static_cast<size_t>(p);
    for (size_t i = 0; i < pp; i++)
        imat[i] = 0.0;
}

// Needs imat already factored by cholesky2, since chinv2 inverts from that factor; b selects the
// coefficients that are reported.
void finish(int p, const double *b, CoxWork &work)
{
    chinv2(work.imat, p);
    undo_scaling(p, b, work);
}

}

void newton_raphson(const CoxData &data, CoxWork &work, int maxiter_arg, double eps,
                    double toler, InterruptCheck check_interrupt)
{
    const int p = data.p;
    double *beta = work.beta;
    double *newbeta = work.newbeta;
    double *u = work.u;
    double *loglik = work.loglik;

    loglik[0] = loglik[1];
    // Solved in a copy, because the score in u is still needed for the test and the result. With
    // one covariate, a score of 2 and information 4 give a step of 0.5 and a test value of 2 * 0.5
    // = 1.
    for (int i = 0; i < p; i++)
        work.xsum[i] = u[i];
    work.flag[0] = cholesky2(work.imat, p, toler);
    chsolve2(work.imat, p, work.xsum);
    double sctest = 0.0;
    for (int i = 0; i < p; i++)
        sctest += u[i] * work.xsum[i];
    work.sctest[0] = sctest;
    for (int i = 0; i < p; i++)
        newbeta[i] = beta[i] + work.xsum[i];

    if (maxiter_arg == 0 || !std::isfinite(loglik[0])) {
        finish(p, beta, work);
        return;
    }

    // Every non-finite trial raises the limit by one; 64-bit counters keep
    // that from overflowing when the limit starts near INT_MAX.
    long long maxiter = maxiter_arg;
    long long iter = 1;
    int halving = 0;
    double newloglik = 0.0;
    bool converged = false;

    if (maxiter >= 1) {
        for (; iter <= maxiter; iter++) {
            check_interrupt();
            clear_for_pass(p, work);
            newloglik = risk_set_pass(data, work, newbeta, PassKind::iteration);
            work.flag[0] = cholesky2(work.imat, p, toler);

            // An infinite trial gives |1 - 0| = 1 and a NaN compares false, so with eps below 1
            // neither converges. A trial reached by halving does not count either, as its
            // shortened step can make the change look small.
            if (std::fabs(1.0 - loglik[1] / newloglik) <= eps && halving == 0) {
                converged = true;
                break;
            }
            if (!std::isfinite(newloglik)) {
                for (int i = 0; i < p; i++)
                    newbeta[i] = beta[i];
                maxiter++;
                continue;
            }
            // Leaves before chsolve2 would replace the score in u with a step, so finish gets the
            // score and factor belonging to newbeta.
            if (iter == maxiter)
                break;
            // Retries midway to the last accepted point: beta 1 and newbeta 3 give 2, then 1.5 if
            // that is still worse.
            if (newloglik < loglik[1]) {
                for (int i = 0; i < p; i++)
                    newbeta[i] = (newbeta[i] + beta[i]) / 2.0;
                halving = 1;
            } else {
                loglik[1] = newloglik;
                chsolve2(work.imat, p, u);
                for (int i = 0; i < p; i++) {
                    beta[i] = newbeta[i];
                    newbeta[i] = newbeta[i] + u[i];
                }
                halving = 0;
            }
        }
    }

    work.iter[0] = static_cast<int>(iter < INT_MAX ? iter : INT_MAX);
    loglik[1] = newloglik;
    finish(p, newbeta, work);
    if (!converged)
        work.flag[0] = iteration_limit_flag;
}

}
