// The risk-set walk, written once over a storage layout (pass_layouts.h).
//
// Every value the walk produces is computed by the same operations, on the
// same operands, in the same order as in a walk one observation at a time
// (pass_plain.cpp): the speed comes only from how the work is laid out.
//
// - Linear predictors are formed a block of observations at a time, column
//   by column, so that the p-term sums of neighbouring observations run side
//   by side instead of one long dependency chain after another; each sum
//   still adds its terms in ascending covariate order. The same sweep copies
//   the block's covariates into rows, so that every later loop over an
//   observation's covariates reads contiguous memory.
// - Cross-product sums are kept in the orientation of the information
//   matrix (column b holds the rows a >= b), so that the update of a sum
//   and the information term that reads it are one contiguous loop.
// - A group of tied times with a single event (by far the most common
//   group) does not go through the event sums: its one event is added to
//   the risk-set sums at the end of the group, together with the
//   information update. Adding v to a sum directly or adding 0 + v gives the
//   same bits, because a sum that starts at +0 can never hold -0; Efron's
//   division of a single event's share by 1 changes nothing either.
// - The triangle updates of censored observations and single-event groups
//   are queued and applied up to four at a time in one sweep over the
//   triangle; so are the rows of a group's events into the event triangle.
// - Efron's share of the event sums, the same quotient in every share step,
//   is divided once per group instead of once per step, and up to four
//   share steps go through the triangle in one sweep: their mean steps
//   touch only the p-vectors, so the triangle may take them later, each
//   element still in the order of the steps. Dividing by a power of two
//   and multiplying by its reciprocal, itself exact, are the same real
//   number and so round to the same double (subnormals, infinities and NaNs
//   included); most tied groups are pairs.
#ifndef NORALIX_COX_WALK_H
#define NORALIX_COX_WALK_H

#include "pass_layouts.h"

#include <cmath>
#include <type_traits>

namespace noralix {
namespace detail {
namespace {

template <class Layout, bool Efron, bool First>
double walk(const CoxData &data, CoxWork &work, const double *b)
{
    static_assert(std::is_trivially_destructible<Layout>::value,
                  "a layout lives on the stack of a call that R may leave by long jump");
    typedef typename Layout::Cell Cell;
    const int n = data.n;
    const int p = data.p;
    const double *time = data.time;
    const int *status = data.status;
    const int *strata = data.strata;
    const double *weights = data.weights;
    double *xsum = work.xsum;
    double *evxsum = work.evxsum;
    double *u = work.u;

    Layout lay(data, work);
    const int block = lay.block;
    double *eta = lay.eta;
    double *risk = lay.risk;

    const double *first_row = lay.first_x;
    const Cell *first_xr = lay.first_xr;
    double loglik = 0.0;
    double denom = 0.0;
    bool in_group = false;
    double t = 0.0;
    int evcount = 0;
    double evweight = 0.0, evrisk = 0.0;

    for (int hi = n - 1; hi >= 0;) {
        // The queues and a group's first event point into the rows about
        // to be overwritten.
        flush<Layout, First>(lay);
        flush_events(lay);
        if (in_group && evcount == 1) {
            for (int c = 0; c < p; c++) {
                lay.first_x[c] = first_row[c];
                lay.first_xr[c] = first_xr[c];
            }
            first_row = lay.first_x;
            first_xr = lay.first_xr;
        }
        const int lo = hi - block + 1 > 0 ? hi - block + 1 : 0;
        const int len = hi - lo + 1;

        lay.stage_rows(data.covar, b, data.offset, lo, len);
        lay.begin_rows(len);
        for (int m = 0; m < len; m++)
            risk[m] = std::exp(eta[m]) * weights[lo + m];

        for (int k = hi; k >= lo; k--) {
            const int m = k - lo;
            const double *x = lay.rows + m * p;
            Cell *xr = lay.xr_rows + m * p;

            if (!in_group) {
                if (k == n - 1 || strata[k] == stratum_end) {
                    flush<Layout, First>(lay);
                    denom = 0.0;
                    for (int c = 0; c < p; c++)
                        xsum[c] = 0.0;
                    lay.clear_sums();
                }
                t = time[k];
                evcount = 0;
                evweight = 0.0;
                evrisk = 0.0;
                in_group = true;
            }

            const double rk = risk[m];
            const double wk = weights[k];
            const v2 r2 = lanes::splat(rk);
            if (status[k] != 0) {
                evcount += 1;
                evweight += wk;
                evrisk += rk;
                loglik += wk * eta[m];
                const v2 w2 = lanes::splat(wk);
                int j = 0;
                for (; j + 1 < p; j += 2) {
                    const v2 xv = lanes::load(x + j);
                    lanes::store(u + j, lanes::load(u + j) + w2 * xv);
                    Layout::put_pair(xr, j, xv * r2);
                }
                if (j < p) {
                    u[j] += wk * x[j];
                    Layout::put_one(xr, j, x[j] * rk);
                }
                if (evcount == 1) {
                    first_row = x;
                    first_xr = xr;
                } else {
                    if (evcount == 2) {
                        for (int c = 0; c < p; c++)
                            evxsum[c] += Layout::value(first_xr, c);
                        add_event(lay, first_xr, first_row);
                    }
                    for (int c = 0; c < p; c++)
                        evxsum[c] += Layout::value(xr, c);
                    add_event(lay, xr, x);
                }
            } else {
                denom += rk;
                int j = 0;
                for (; j + 1 < p; j += 2) {
                    const v2 v = lanes::load(x + j) * r2;
                    Layout::put_pair(xr, j, v);
                    lanes::store(xsum + j, lanes::load(xsum + j) + v);
                }
                if (j < p) {
                    const double v = x[j] * rk;
                    xsum[j] += v;
                    Layout::put_one(xr, j, v);
                }
                lay.queue_row(x, xr);
                if (lay.queue_full())
                    flush<Layout, First>(lay);
            }

            // The group goes on while the next row has the same time in the
            // same stratum; rows that leave the risk set before the group's
            // time would be taken out of the sums here, before its events.
            if (k - 1 >= 0 && strata[k - 1] != stratum_end && time[k - 1] == t)
                continue;
            in_group = false;
            if (evcount == 0)
                continue;

            if (evcount == 1) {
                denom += evrisk;
                loglik -= evweight * std::log(denom);
                lay.queue_event(first_row, first_xr, xsum, u, evweight, denom);
                if (lay.queue_full())
                    flush<Layout, First>(lay);
                continue;
            }

            flush<Layout, First>(lay);
            flush_events(lay);
            if (!Efron) {
                denom += evrisk;
                loglik -= evweight * std::log(denom);
                const Term<First> term(evweight, denom, evweight / denom);
                mean_step(p, xsum, evxsum, lay.xbar, lay.xs, u, evweight, denom);
                lay.template events_term<First>(term);
            } else {
                const double d = static_cast<double>(evcount);
                const double wbar = evweight / d;
                const double rbar = evrisk / d;
                for (int c = 0; c < p; c++)
                    evxsum[c] = evxsum[c] / d;
                if ((evcount & (evcount - 1)) == 0)
                    lay.template divide_events<true>(d);
                else
                    lay.template divide_events<false>(d);
                for (int r = 0; r < evcount;) {
                    const int ns = evcount - r < queue_len ? evcount - r : queue_len;
                    for (int i = 0; i < ns; i++) {
                        denom += rbar;
                        loglik -= wbar * std::log(denom);
                        lay.share_step(i, xsum, evxsum, u, wbar, denom);
                    }
                    share_terms<Layout, First>(lay, ns);
                    r += ns;
                }
            }
            for (int c = 0; c < p; c++)
                evxsum[c] = 0.0;
            lay.clear_events();
        }
        hi = lo - 1;
    }
    flush<Layout, First>(lay);
    lay.finish(work);
    return loglik;
}

}
}
}

#endif
