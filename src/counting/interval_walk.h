// The (start, stop] walk, included by interval_pass.cpp and, compiled for
// AVX2, by interval_pass_avx2.cpp; everything here has internal linkage, so
// that each file keeps its own copy.
//
// One walk over (start, stop] rows, stratum by stratum, from the last stop
// time down. A row joins the running sums at its stop time and leaves them
// at the first event time not after its start. Removing a row subtracts
// exactly the products that adding it put in, but a sum that has shrunk by
// orders of magnitude still carries the rounding of the large values it
// once held; so whenever the mass removed since the sums were last built
// exceeds a few times the mass still at risk, the sums are rebuilt from the
// rows at risk. That keeps the error within a small factor of a walk that
// only ever adds, at an amortised cost of a small fraction of a row update.
//
// The cross-product sums and the information are kept as packed lower
// triangles by rows, so that every update of row i of a triangle is one
// contiguous loop over j <= i; the loops go four, two or one elements at a
// time, and each element is computed by the same operations on the same
// operands as one at a time, so the width never changes a bit. The
// information is gathered in its own triangle during the walk and added
// into the caller's matrix at the end.
#ifndef NORALIX_COUNTING_INTERVAL_WALK_H
#define NORALIX_COUNTING_INTERVAL_WALK_H

#include "counting.h"
#include "../cox/lanes.h"

#include <cmath>
#include <cstddef>

namespace noralix_counting {

namespace {

namespace lanes = noralix::lanes;

// row[j] += xr * z[j], or -= with Sign -1, for j < len
template <int Sign>
inline void row_update(double *row, const double *z, double xr, int len)
{
    int j = 0;
#if defined(NORALIX_HAVE_V4)
    const lanes::v4 x4 = lanes::splat4(xr);
    for (; j + 4 <= len; j += 4) {
        const lanes::v4 v = x4 * lanes::load4(z + j);
        lanes::store4(row + j, Sign > 0 ? lanes::load4(row + j) + v : lanes::load4(row + j) - v);
    }
#endif
    const lanes::v2 x2 = lanes::splat(xr);
    for (; j + 2 <= len; j += 2) {
        const lanes::v2 v = x2 * lanes::load(z + j);
        lanes::store(row + j, Sign > 0 ? lanes::load(row + j) + v : lanes::load(row + j) - v);
    }
    for (; j < len; j++) {
        if (Sign > 0)
            row[j] += xr * z[j];
        else
            row[j] -= xr * z[j];
    }
}

// a[j] += b[j], for j < len
inline void add_to(double *a, const double *b, size_t len)
{
    size_t j = 0;
#if defined(NORALIX_HAVE_V4)
    for (; j + 4 <= len; j += 4)
        lanes::store4(a + j, lanes::load4(a + j) + lanes::load4(b + j));
#endif
    for (; j + 2 <= len; j += 2)
        lanes::store(a + j, lanes::load(a + j) + lanes::load(b + j));
    for (; j < len; j++)
        a[j] += b[j];
}

// info[j] += (row[j] - tx[j] * xbar) * q, for j < len
inline void info_update(double *info, const double *row, const double *tx, double xbar,
                        double q, int len)
{
    int j = 0;
#if defined(NORALIX_HAVE_V4)
    const lanes::v4 b4 = lanes::splat4(xbar);
    const lanes::v4 q4 = lanes::splat4(q);
    for (; j + 4 <= len; j += 4)
        lanes::store4(info + j, lanes::load4(info + j) +
                                    (lanes::load4(row + j) - lanes::load4(tx + j) * b4) * q4);
#endif
    const lanes::v2 b2 = lanes::splat(xbar);
    const lanes::v2 q2 = lanes::splat(q);
    for (; j + 2 <= len; j += 2)
        lanes::store(info + j, lanes::load(info + j) +
                                   (lanes::load(row + j) - lanes::load(tx + j) * b2) * q2);
    for (; j < len; j++)
        info[j] += (row[j] - tx[j] * xbar) * q;
}

// A single event's row of the triangle: row[j] += xr * z[j] and, with the
// new value, info[j] += (row[j] - tx[j] * xbar) * q, for j < len.
inline void event_row_update(double *row, double *info, const double *z, const double *tx,
                             double xr, double xbar, double q, int len)
{
    int j = 0;
#if defined(NORALIX_HAVE_V4)
    const lanes::v4 x4 = lanes::splat4(xr);
    const lanes::v4 b4 = lanes::splat4(xbar);
    const lanes::v4 q4 = lanes::splat4(q);
    for (; j + 4 <= len; j += 4) {
        const lanes::v4 xx = lanes::load4(row + j) + x4 * lanes::load4(z + j);
        lanes::store4(info + j, lanes::load4(info + j) + (xx - lanes::load4(tx + j) * b4) * q4);
        lanes::store4(row + j, xx);
    }
#endif
    const lanes::v2 x2 = lanes::splat(xr);
    const lanes::v2 b2 = lanes::splat(xbar);
    const lanes::v2 q2 = lanes::splat(q);
    for (; j + 2 <= len; j += 2) {
        const lanes::v2 xx = lanes::load(row + j) + x2 * lanes::load(z + j);
        lanes::store(info + j, lanes::load(info + j) + (xx - lanes::load(tx + j) * b2) * q2);
        lanes::store(row + j, xx);
    }
    for (; j < len; j++) {
        const double xx = row[j] + xr * z[j];
        info[j] += (xx - tx[j] * xbar) * q;
        row[j] = xx;
    }
}

// Rebuild once the removed risk exceeds this multiple of the risk at risk.
constexpr double rebuild_ratio = 16.0;

struct Sums {
    double denom;
    double removed;
    int count;   // rows at risk
    int listed;  // rows in work.members: those at risk and those that left
};

// The risk of a row that has left the risk set. A true risk is a weight
// times an exponential: never negative, at worst NaN, so never this value.
constexpr double left_mark = -1.0;

inline size_t packed(int i)
{
    return static_cast<size_t>(i) * static_cast<size_t>(i + 1) / 2;
}

void add_row(const IntervalData &data, IntervalWork &work, Sums &s, int k)
{
    const int p = data.p;
    const double r = work.risk[k];
    const double *zk = data.z + static_cast<size_t>(k) * static_cast<size_t>(p);
    s.denom += r;
    for (int i = 0; i < p; i++) {
        const double xr = zk[i] * r;
        work.xsum[i] += xr;
        row_update<1>(work.xxsum + packed(i), zk, xr, i + 1);
    }
}

void remove_row(const IntervalData &data, IntervalWork &work, Sums &s, int k)
{
    const int p = data.p;
    const double r = work.risk[k];
    const double *zk = data.z + static_cast<size_t>(k) * static_cast<size_t>(p);
    s.denom -= r;
    s.removed += r;
    for (int i = 0; i < p; i++) {
        const double xr = zk[i] * r;
        work.xsum[i] -= xr;
        row_update<-1>(work.xxsum + packed(i), zk, xr, i + 1);
    }
}

void enter(const IntervalData &data, IntervalWork &work, Sums &s, int k)
{
    add_row(data, work, s, k);
    work.members[s.listed] = k;
    s.listed += 1;
    s.count += 1;
}

// A row that leaves is only marked: it stays in members until the next
// rebuild, so that leaving writes nothing beyond the row's own risk.
void leave(const IntervalData &data, IntervalWork &work, Sums &s, int k)
{
    remove_row(data, work, s, k);
    work.risk[k] = left_mark;
    s.count -= 1;
}

// How many rows ahead, in start order, the walk asks for the memory of the
// rows it will take out: they lie at random places, and asking early lets
// the loads of many of them overlap instead of each stalling the walk.
constexpr int leave_ahead = 32;

// Takes out the rows, from r down, whose start is not before t; returns the
// next row to take out.
int leave_until(const IntervalData &data, IntervalWork &work, Sums &s, int r, int lo, double t)
{
    const int *by_start = data.by_start;
    while (r >= lo && data.start[by_start[r]] >= t) {
        // written out here rather than in a function of their own, which
        // the compiler would find free of effects and drop
        if (r - leave_ahead >= lo) {
            const int k = by_start[r - leave_ahead];
            const double *zk = data.z + static_cast<size_t>(k) * static_cast<size_t>(data.p);
            __builtin_prefetch(zk, 1);
            __builtin_prefetch(zk + (data.p - 1), 1);
            __builtin_prefetch(work.risk + k, 1);
            __builtin_prefetch(data.start + k);
        }
        leave(data, work, s, by_start[r]);
        r--;
    }
    return r;
}

void clear_sums(int p, IntervalWork &work, Sums &s)
{
    s.denom = 0.0;
    for (int i = 0; i < p; i++)
        work.xsum[i] = 0.0;
    const size_t np = packed(p);
    for (size_t i = 0; i < np; i++)
        work.xxsum[i] = 0.0;
}

// The sums again from the rows at risk, in the order they joined; the rows
// that left go from members.
void rebuild(const IntervalData &data, IntervalWork &work, Sums &s)
{
    clear_sums(data.p, work, s);
    int kept = 0;
    for (int m = 0; m < s.listed; m++) {
        const int k = work.members[m];
        if (work.risk[k] == left_mark)
            continue;
        add_row(data, work, s, k);
        work.members[kept] = k;
        kept += 1;
    }
    s.listed = kept;
    s.removed = 0.0;
}

// Kept inline: called out of line, as the compiler chose once the offset
// could be absent, it made the walk over continuous times a third slower.
__attribute__((always_inline)) inline double linear_predictor(const IntervalData &data,
                                                              const double *b, int k)
{
    const double *zk = data.z + static_cast<size_t>(k) * static_cast<size_t>(data.p);
    double eta = data.offset ? data.offset[k] : 0.0;
    for (int j = 0; j < data.p; j++)
        eta += b[j] * zk[j];
    return eta;
}

// How many rows ahead the walk down the rows asks for their covariates: the
// hardware's own guesses lose the stream among the rows that leave.
constexpr int walk_ahead = 16;

// Sets the risk of row k at b; returns its linear predictor.
__attribute__((always_inline)) inline double set_risk(const IntervalData &data,
                                                      IntervalWork &work, const double *b,
                                                      int k)
{
    if (k >= walk_ahead) {
        const double *ahead =
            data.z + static_cast<size_t>(k - walk_ahead) * static_cast<size_t>(data.p);
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + (data.p - 1));
    }
    const double eta = linear_predictor(data, b, k);
    work.risk[k] = data.weights ? std::exp(eta) * data.weights[k] : std::exp(eta);
    return eta;
}

// The contribution of an event time with the single event row k, of linear
// predictor eta, which then joins the running sums: the information's
// triangle, the row's cross products and the running sums are updated in
// one sweep.
double single_event(const IntervalData &data, IntervalWork &work, Sums &s, double eta, int k,
                    double *u, double *info)
{
    const int p = data.p;
    const double rk = work.risk[k];
    const double wk = data.weights ? data.weights[k] : 1.0;
    const double *zk = data.z + static_cast<size_t>(k) * static_cast<size_t>(p);
    const double den = s.denom + rk;
    const double q = wk / den;
    double *tx = work.tx;
    for (int i = 0; i < p; i++) {
        tx[i] = work.xsum[i] + zk[i] * rk;
        u[i] += wk * zk[i];
    }
    for (int i = 0; i < p; i++) {
        const double xbar = tx[i] / den;
        u[i] -= wk * xbar;
        const double xr = zk[i] * rk;
        event_row_update(work.xxsum + packed(i), info + packed(i), zk, tx, xr, xbar, q, i + 1);
        work.xsum[i] = tx[i];
    }
    s.denom = den;
    work.members[s.listed] = k;
    s.listed += 1;
    s.count += 1;
    return wk * eta - wk * std::log(den);
}

// Adds one risk-set step: denominator den, sums tx and txx over the rows it
// weighs, events of total weight wt.
void add_step(int p, double wt, double den, const double *tx, const double *txx, double *u,
              double *info)
{
    const double q = wt / den;
    for (int i = 0; i < p; i++) {
        const double xbar = tx[i] / den;
        u[i] -= wt * xbar;
        info_update(info + packed(i), txx + packed(i), tx, xbar, q, i + 1);
    }
}

// The walk itself: log partial likelihood at b, the score added into u and
// the information into imat, as interval_pass.
double walk_intervals(const IntervalData &data, IntervalWork &work, const double *b,
                      double *u, double *imat)
{
    const int n = data.n;
    const int p = data.p;
    const size_t np = packed(p);
    const size_t sp = static_cast<size_t>(p);
    double *info = work.info;
    for (int i = 0; i < p; i++)
        for (int j = 0; j <= i; j++)
            info[packed(i) + static_cast<size_t>(j)] = imat[static_cast<size_t>(j) * sp + i];
    const double *stop = data.stop;
    const int *status = data.status;

    double loglik = 0.0;
    Sums s;
    int lo = 0;
    while (lo < n) {
        int hi = lo;
        while (hi < n - 1 && (!data.marks || data.marks[hi] != 1))
            hi++;
        hi++;

        clear_sums(p, work, s);
        s.removed = 0.0;
        s.count = 0;
        s.listed = 0;
        int a = hi - 1;
        int r = hi - 1;
        while (a >= lo) {
            const double t = stop[a];
            int first = a;
            int evcount = 0;
            while (first - 1 >= lo && stop[first - 1] == t)
                first--;
            // each row's risk is set here, as its time comes, before it
            // joins the sums or leaves them
            double event_eta = 0.0;
            for (int k = first; k <= a; k++) {
                const double eta = set_risk(data, work, b, k);
                if (status[k] != 0) {
                    evcount += 1;
                    event_eta = eta;
                }
            }
            if (evcount == 0) {
                for (int k = a; k >= first; k--)
                    enter(data, work, s, k);
                a = first - 1;
                continue;
            }

            // One event, and nothing to record: the common case of
            // untied times, done in one sweep of the triangle.
            if (evcount == 1 && work.record == nullptr) {
                int event = a;
                for (int k = a; k >= first; k--) {
                    if (status[k] == 0)
                        enter(data, work, s, k);
                    else
                        event = k;
                }
                r = leave_until(data, work, s, r, lo, t);
                if (s.removed > rebuild_ratio * s.denom)
                    rebuild(data, work, s);
                loglik += single_event(data, work, s, event_eta, event, u, info);
                a = first - 1;
                continue;
            }

            double evweight = 0.0;
            double evrisk = 0.0;
            for (int i = 0; i < p; i++)
                work.evx[i] = 0.0;
            for (size_t i = 0; i < np; i++)
                work.evxx[i] = 0.0;
            for (int k = a; k >= first; k--) {
                if (status[k] == 0) {
                    enter(data, work, s, k);
                    continue;
                }
                const double wk = data.weights ? data.weights[k] : 1.0;
                const double rk = work.risk[k];
                const double *zk = data.z + static_cast<size_t>(k) * static_cast<size_t>(p);
                evweight += wk;
                evrisk += rk;
                loglik += wk * linear_predictor(data, b, k);
                for (int i = 0; i < p; i++) {
                    u[i] += wk * zk[i];
                    const double xr = zk[i] * rk;
                    work.evx[i] += xr;
                    row_update<1>(work.evxx + packed(i), zk, xr, i + 1);
                }
            }

            r = leave_until(data, work, s, r, lo, t);
            if (s.removed > rebuild_ratio * s.denom)
                rebuild(data, work, s);
            if (work.record != nullptr) {
                const size_t width = record_fixed + 2 * static_cast<size_t>(p) +
                                     (work.record_squares ? 2 * np : 0);
                double *rec = work.record + static_cast<size_t>(work.recorded) * width;
                rec[0] = a + 1;
                rec[1] = evcount;
                rec[2] = evweight;
                rec[3] = evrisk;
                rec[4] = s.denom;
                rec[5] = s.count + evcount;
                for (int i = 0; i < p; i++) {
                    rec[record_fixed + i] = work.xsum[i];
                    rec[record_fixed + p + i] = work.evx[i];
                }
                if (work.record_squares) {
                    double *sq = rec + record_fixed + 2 * static_cast<size_t>(p);
                    for (size_t i = 0; i < np; i++) {
                        sq[i] = work.xxsum[i];
                        sq[np + i] = work.evxx[i];
                    }
                }
                work.recorded += 1;
            }

            if (data.method == 0) {
                const double den = s.denom + evrisk;
                loglik -= evweight * std::log(den);
                for (int i = 0; i < p; i++)
                    work.tx[i] = work.xsum[i] + work.evx[i];
                for (size_t i = 0; i < np; i++)
                    work.txx[i] = work.xxsum[i] + work.evxx[i];
                add_step(p, evweight, den, work.tx, work.txx, u, info);
            } else {
                const double d = static_cast<double>(evcount);
                const double wbar = evweight / d;
                const double rbar = evrisk / d;
                double den = s.denom;
                for (int i = 0; i < p; i++)
                    work.tx[i] = work.xsum[i];
                for (size_t i = 0; i < np; i++)
                    work.txx[i] = work.xxsum[i];
                // every step adds the same share of the event sums: divided
                // once here, the quotients are those each step would form
                for (int i = 0; i < p; i++)
                    work.evx[i] = work.evx[i] / d;
                for (size_t i = 0; i < np; i++)
                    work.evxx[i] = work.evxx[i] / d;
                for (int step = 0; step < evcount; step++) {
                    den += rbar;
                    loglik -= wbar * std::log(den);
                    add_to(work.tx, work.evx, static_cast<size_t>(p));
                    add_to(work.txx, work.evxx, np);
                    add_step(p, wbar, den, work.tx, work.txx, u, info);
                }
            }

            for (int k = a; k >= first; k--) {
                if (status[k] != 0)
                    enter(data, work, s, k);
            }
            a = first - 1;
        }
        lo = hi;
    }
    for (int i = 0; i < p; i++)
        for (int j = 0; j <= i; j++)
            imat[static_cast<size_t>(j) * sp + i] = info[packed(i) + static_cast<size_t>(j)];
    return loglik;
}

}

}

#endif
