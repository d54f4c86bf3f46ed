/*
 * Computes the same log likelihood, score and information with plain scalar loops over the
 * caller's work arrays. plain_pass walks from the last observation to the first and gathers one
 * tied time at a time: take_observation puts censored rows into the risk-set sums and events into
 * separate event sums. add_events then moves the event sums over, whole or in shares, and updates
 * score and information. The event sums must be zero on entry and are cleared after each group
 * with events.
 */
#include "../exact_arith.h"
#include "core.h"

#include <cmath>

// The walk one observation at a time, for models too wide for the fast
// pass's stack storage; there the p^2 work dwarfs everything else anyway.

namespace noralix {
namespace detail {

namespace {

// denom lasts for a whole stratum, while the three event fields start afresh at each distinct
// time.
struct RiskSet {
    double denom;
    int evcount;
    double evweight;
    double evrisk;
};

// Adds observation k to one of the two sets of sums, by its status. Cross products are kept for i
// <= j alone, as the matrix is symmetric.
void take_observation(const CoxData &data, CoxWork &work, const double *b, int k,
                      RiskSet &rs, double &loglik)
{
    const int p = data.p;
    double **covar = data.covar;

    double eta = data.offset[k];
    for (int j = 0; j < p; j++)
        eta += b[j] * covar[j][k];
    const double wk = data.weights[k];
    const double risk = std::exp(eta) * wk;

    if (data.status[k] != 0) {
        rs.evcount += 1;
        rs.evweight += wk;
        rs.evrisk += risk;
        loglik += wk * eta;
        for (int j = 0; j < p; j++) {
            const double xr = covar[j][k] * risk;
            work.u[j] += wk * covar[j][k];
            work.evxsum[j] += xr;
            double *col = work.evxxsum[j];
            for (int i = 0; i <= j; i++)
                col[i] += xr * covar[i][k];
        }
    } else {
        rs.denom += risk;
        for (int j = 0; j < p; j++) {
            const double xr = covar[j][k] * risk;
            work.xsum[j] += xr;
            double *col = work.xxsum[j];
            for (int i = 0; i <= j; i++)
                col[i] += xr * covar[i][k];
        }
    }
}

// Adds 1 / share of the event sums to the risk set, then the matching score and information terms.
// The caller must already have raised denom by the same share.
void add_events(const CoxData &data, CoxWork &work, double share, double weight,
                double denom, PassKind kind)
{
    const int p = data.p;
    double *xsum = work.xsum;
    double **xxsum = work.xxsum;
    double **imat = work.imat;
    const double q = weight / denom;
    for (int i = 0; i < p; i++) {
        // Row i needs xsum[j] for j <= i, and those entries have been updated by the time the
        // inner loop reads them. Looping i downwards would mix old and new sums.
        xsum[i] += work.evxsum[i] / share;
        const double xbar = xsum[i] / denom;
        work.u[i] -= weight * xbar;
        for (int j = 0; j <= i; j++) {
            xxsum[i][j] += work.evxxsum[i][j] / share;
            if (kind == PassKind::first)
                imat[j][i] += ((xxsum[i][j] - xsum[j] * xbar) * weight) / denom;
            else
                imat[j][i] += (xxsum[i][j] - xsum[j] * xbar) * q;
        }
    }
}

}

// Returns the log likelihood and adds to u and imat, which the caller must have set up. It returns
// 0 when there are no observations.
double plain_pass(const CoxData &data, CoxWork &work, const double *b, PassKind kind)
{
    const int n = data.n;
    const int p = data.p;
    const double *time = data.time;
    const int *strata = data.strata;
    double loglik = 0.0;
    RiskSet rs;
    rs.denom = 0.0;

    int pos = n - 1;
    while (pos >= 0) {
        // Going backwards, the marked last row of a stratum comes first, so the risk set is
        // emptied here.
        if (pos == n - 1 || strata[pos] == stratum_end) {
            rs.denom = 0.0;
            for (int j = 0; j < p; j++) {
                work.xsum[j] = 0.0;
                for (int i = 0; i <= j; i++)
                    work.xxsum[j][i] = 0.0;
            }
        }

        const double t = time[pos];
        rs.evcount = 0;
        rs.evweight = 0.0;
        rs.evrisk = 0.0;
        int k = pos;
        take_observation(data, work, b, k, rs, loglik);
        while (k - 1 >= 0 && strata[k - 1] != stratum_end && time[k - 1] == t) {
            k--;
            take_observation(data, work, b, k, rs, loglik);
        }
        pos = k - 1;

        if (rs.evcount == 0)
            continue;

        if (data.method == 0) {
            rs.denom += rs.evrisk;
            loglik -= rs.evweight * std::log(rs.denom);
            // A share of 1 brings in the whole event sums in one step.
            add_events(data, work, 1.0, rs.evweight, rs.denom, kind);
        } else {
            const double d = static_cast<double>(rs.evcount);
            const double wbar = rs.evweight / d;
            const double rbar = rs.evrisk / d;
            // With three tied events the denominator grows by a third of their risk per step, and
            // each step takes its own logarithm and mean.
            for (int r = 0; r < rs.evcount; r++) {
                rs.denom += rbar;
                loglik -= wbar * std::log(rs.denom);
                add_events(data, work, d, wbar, rs.denom, kind);
            }
        }

        // Cleared after the last share, since every step above reads the full event sums.
        for (int j = 0; j < p; j++) {
            work.evxsum[j] = 0.0;
            for (int i = 0; i <= j; i++)
                work.evxxsum[j][i] = 0.0;
        }
    }
    return loglik;
}

}
}
