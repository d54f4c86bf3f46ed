/*
 * Walks the rows from the latest time to the earliest, one group of equal times at a time, so that
 * the running sums cover the observations still at risk. Censored rows enter those sums at once,
 * while events gather in sums of their own. Each group with events then moves these into the
 * running sums in one or more steps, and every step updates the log-likelihood, score and
 * information.
 */
#include "exact_arith.h"
#include "floor.h"

#include <cmath>
#include <vector>

// Deliberately naive: full p-by-p triangles, every weight of 1 multiplied
// in, every Efron share divided in every step. Nothing here is shared with
// the floor or the library, so that agreeing with it means doing the same
// arithmetic in the same order.

namespace bench {

double floor_reference(const FloorInput &in, const double *b, bool efron, FloorResult &out)
{
    const int n = in.n, p = in.p;
    const size_t pp = static_cast<size_t>(p) * p;
    std::vector<double> xsum(p, 0.0), evxsum(p, 0.0), u(p, 0.0), x(p), xr(p);
    // (row a, column c), a >= c, at a * p + c.
    std::vector<double> xxsum(pp, 0.0), evxxsum(pp, 0.0), imat(pp, 0.0);
    double loglik = 0.0, denom = 0.0;
    int k = n - 1;
    while (k >= 0) {
        const double t = in.time[k];
        int evcount = 0;
        double evweight = 0.0, evrisk = 0.0;
        for (; k >= 0 && in.time[k] == t; k--) {
            const double w = 1.0;
            double eta = 0.0;
            for (int j = 0; j < p; j++) {
                x[j] = in.covar[j][k];
                eta = eta + b[j] * x[j];
            }
            const double risk = std::exp(eta) * w;
            for (int j = 0; j < p; j++)
                xr[j] = x[j] * risk;
            if (in.status[k] != 0) {
                evcount = evcount + 1;
                evweight = evweight + w;
                evrisk = evrisk + risk;
                loglik = loglik + w * eta;
                for (int a = 0; a < p; a++) {
                    u[a] = u[a] + w * x[a];
                    evxsum[a] = evxsum[a] + xr[a];
                    for (int c = 0; c <= a; c++)
                        evxxsum[a * p + c] = evxxsum[a * p + c] + xr[a] * x[c];
                }
            } else {
                denom = denom + risk;
                for (int a = 0; a < p; a++) {
                    xsum[a] = xsum[a] + xr[a];
                    for (int c = 0; c <= a; c++)
                        xxsum[a * p + c] = xxsum[a * p + c] + xr[a] * x[c];
                }
            }
        }
        if (evcount == 0)
            continue;
        // With 3 tied events of total risk 6 and denom at 4, Efron takes the logs of 6, 8 and 10,
        // each weighing 1; Breslow takes the log of 10 once, weighing 3.
        const double d = efron ? static_cast<double>(evcount) : 1.0;
        const int steps = efron ? evcount : 1;
        const double wstep = evweight / d, rstep = evrisk / d;
        for (int r = 0; r < steps; r++) {
            denom = denom + rstep;
            loglik = loglik - wstep * std::log(denom);
            const double q = wstep / denom;
            for (int a = 0; a < p; a++) {
                xsum[a] = xsum[a] + evxsum[a] / d;
                const double xbar = xsum[a] / denom;
                u[a] = u[a] - wstep * xbar;
                // Columns up to a have already had this step's share added to xsum, so the product
                // pairs sums from the same step.
                for (int c = 0; c <= a; c++) {
                    const size_t e = static_cast<size_t>(a) * p + c;
                    xxsum[e] = xxsum[e] + evxxsum[e] / d;
                    imat[e] = imat[e] + (xxsum[e] - xsum[c] * xbar) * q;
                }
            }
        }
        // Only the event sums restart, because the group's rows stay at risk at all earlier times.
        for (int a = 0; a < p; a++) {
            evxsum[a] = 0.0;
            for (int c = 0; c <= a; c++)
                evxxsum[a * p + c] = 0.0;
        }
    }
    out.loglik = loglik;
    out.u = u;
    out.imat.assign(pp, 0.0);
    // Row-major to column-major: with p = 3, entry (2, 0) moves from index 6 to index 2.
    for (int a = 0; a < p; a++)
        for (int c = 0; c <= a; c++)
            out.imat[static_cast<size_t>(c) * p + a] = imat[static_cast<size_t>(a) * p + c];
    return loglik;
}

}
