/*
 * Walks the observations from last to first, growing the risk-set sums and, at each time with
 * events, subtracting that group's terms from the log-likelihood and score and adding its
 * information term. fast_pass works in blocks: block_rows stages linear predictors and covariate
 * rows, and the inner loop then takes one observation at a time. The vectors xsum and u are
 * updated at once, while work on the xxsum and imat triangles waits in a Queue that flush hands to
 * a sweep kernel. Whatever reads, clears or directly updates those triangles, or overwrites the
 * staged rows, must therefore flush first. Groups of several events bypass the queue through
 * triangle_events.
 */
#include "../exact_arith.h"
#include "pass_kernels.h"

#include <cmath>
#include <utility>

// The pass in the column layout of the caller's triangles, for models too
// wide for the packed layout.

namespace noralix {
namespace detail {

namespace {

// xsum += add; xbar = xsum / denom; u -= w * xbar.
inline void mean_step(int p, double *xsum, const double *add, double *xbar, double *u,
                      double w, double denom)
{
    const v2 w2 = lanes::splat(w), d2 = lanes::splat(denom);
    // Pairs are taken while two elements remain and the odd one is done in scalar code: p = 5
    // handles 0-1 and 2-3 as pairs, then 4 alone.
    int i = 0;
    for (; i + 1 < p; i += 2) {
        const v2 xs = lanes::load(xsum + i) + lanes::load(add + i);
        lanes::store(xsum + i, xs);
        const v2 xb = xs / d2;
        lanes::store(xbar + i, xb);
        lanes::store(u + i, lanes::load(u + i) - w2 * xb);
    }
    if (i < p) {
        xsum[i] += add[i];
        xbar[i] = xsum[i] / denom;
        u[i] -= w * xbar[i];
    }
}

// As mean_step, also keeping the updated xsum in xs.
inline void mean_step_keep(int p, double *xsum, const double *add, double *xbar, double *xs,
                           double *u, double w, double denom)
{
    const v2 w2 = lanes::splat(w), d2 = lanes::splat(denom);
    int i = 0;
    for (; i + 1 < p; i += 2) {
        const v2 v = lanes::load(xsum + i) + lanes::load(add + i);
        lanes::store(xsum + i, v);
        // The copy is needed because later censored rows change xsum before the queued slot is
        // swept, and the information term must use the sums of its own event time.
        lanes::store(xs + i, v);
        const v2 xb = v / d2;
        lanes::store(xbar + i, xb);
        lanes::store(u + i, lanes::load(u + i) - w2 * xb);
    }
    if (i < p) {
        xsum[i] += add[i];
        xs[i] = xsum[i];
        xbar[i] = xsum[i] / denom;
        u[i] -= w * xbar[i];
    }
}

// sum[c][a] += xr[a] * x[c] over the triangle a >= c.
inline void triangle_add(int p, double **sum, const double *xr, const double *x)
{
    for (int c = 0; c < p; c++) {
        double *s = sum[c];
        const double xc = x[c];
        const v2 x2 = lanes::splat(xc);
        // Each column starts on the diagonal, so whether it ends in a single element depends on p
        // - c. With p = 3, column 0 does the pair 0-1 and then 2, column 1 the pair 1-2, and
        // column 2 a single element.
        int a = c;
        for (; a + 1 < p; a += 2)
            lanes::store(s + a, lanes::load(s + a) + lanes::load(xr + a) * x2);
        if (a < p)
            s[a] += xr[a] * xc;
    }
}

// Several events: xxsum[c][a] += ev[c][a], then the information term.
template <bool First>
inline void triangle_events(int p, double **xxsum, double **imat, double **ev,
                            const double *xsum, const double *xbar, const Term<First> &term)
{
    for (int c = 0; c < p; c++) {
        double *s = xxsum[c];
        double *m = imat[c];
        const double *e = ev[c];
        // xsum and xbar must already come from the mean step for the same events, since the term
        // subtracts their product from the xxsum element as it stands after ev is added.
        const double xs = xsum[c];
        const v2 xs2 = lanes::splat(xs);
        int a = c;
        for (; a + 1 < p; a += 2) {
            const v2 sv = lanes::load(s + a) + lanes::load(e + a);
            lanes::store(s + a, sv);
            lanes::store(m + a, lanes::load(m + a) + term(sv - xs2 * lanes::load(xbar + a)));
        }
        if (a < p) {
            const double sv = s[a] + e[a];
            s[a] = sv;
            m[a] += term(sv - xs * xbar[a]);
        }
    }
}

// Triangle updates wait in a queue of up to four observations and are then
// applied in one sweep: every element of xxsum and imat is loaded once,
// receives the queued updates in the order the walk made them, and is stored
// once. Each element thus sees exactly the operations of the walk, in the
// same order; only the traffic over the triangle drops. A slot holds either a
// censored observation (xxsum[c][a] += xr[a] * x[c]) or a group with a single
// event (the same, then imat[c][a] += term(xxsum[c][a] - xs[c] * xbar[a])
// with the risk-set sums xs as they stood after that event's mean step).
struct Queue {
    // These point into the row buffers of fast_pass or its saved copy of a first event, so a slot
    // has to be swept before that storage is reused.
    const double *x[queue_len];
    const double *xr[queue_len];
    double xs[queue_len][max_fast_p];
    double xbar[queue_len][max_fast_p];
    double w[queue_len], denom[queue_len], q[queue_len];
    int len;
    unsigned events;  // bit k set: slot k is a single-event group
};

// One slot's update of the element pair (c, a), (c, a + 1).
template <bool First, bool Event>
struct Step {
    v2 x2, xs2, w2, d2, q2;
    const double *xr, *xbar;
    double x, xs, w, denom, q;

    NORALIX_INLINE void column(const Queue &qu, int k, int c)
    {
        xr = qu.xr[k];
        x = qu.x[k][c];
        x2 = lanes::splat(x);
        if (Event) {
            xbar = qu.xbar[k];
            xs = qu.xs[k][c];
            xs2 = lanes::splat(xs);
        }
    }
    NORALIX_INLINE void constants(const Queue &qu, int k)
    {
        w = qu.w[k];
        denom = qu.denom[k];
        q = qu.q[k];
        w2 = lanes::splat(w);
        d2 = lanes::splat(denom);
        q2 = lanes::splat(q);
    }
    NORALIX_INLINE v2 term(v2 diff) const
    {
        // The two forms may round differently: dividing last is not the same in floating point as
        // multiplying by a rounded w / denom, so they cannot be swapped without changing result
        // bits.
        if (First)
            return (diff * w2) / d2;
        return diff * q2;
    }
    NORALIX_INLINE double term(double diff) const
    {
        if (First)
            return (diff * w) / denom;
        return diff * q;
    }
    NORALIX_INLINE void pair(v2 &s, v2 &m, int a) const
    {
        // The sum is advanced before the term is taken, so an event's own product is part of the
        // value its information term sees.
        s = s + lanes::load(xr + a) * x2;
        if (Event)
            m = m + term(s - xs2 * lanes::load(xbar + a));
    }
    NORALIX_INLINE void single(double &s, double &m, int a) const
    {
        s = s + xr[a] * x;
        if (Event)
            m = m + term(s - xs * xbar[a]);
    }
};

// The slots are separate locals rather than an array so that their
// constants stay in registers.
template <bool First, unsigned Events, int N>
void sweep(int p, double **xxsum, double **imat, const Queue &qu)
{
    // Bit k of Events says whether slot k carries an information term: Events = 5 makes slots 0
    // and 2 events and slots 1 and 3 censored rows.
    constexpr bool e0 = (Events & 1u) != 0, e1 = (Events & 2u) != 0;
    constexpr bool e2 = (Events & 4u) != 0, e3 = (Events & 8u) != 0;
    Step<First, e0> s0{};
    Step<First, e1> s1{};
    Step<First, e2> s2{};
    Step<First, e3> s3{};
    // Slot 0 needs no test on N because flush returns before reaching a sweep when the queue is
    // empty.
    s0.constants(qu, 0);
    if (N > 1)
        s1.constants(qu, 1);
    if (N > 2)
        s2.constants(qu, 2);
    if (N > 3)
        s3.constants(qu, 3);
    for (int c = 0; c < p; c++) {
        double *s = xxsum[c];
        double *m = imat[c];
        s0.column(qu, 0, c);
        if (N > 1)
            s1.column(qu, 1, c);
        if (N > 2)
            s2.column(qu, 2, c);
        if (N > 3)
            s3.column(qu, 3, c);
        int a = c;
        for (; a + 1 < p; a += 2) {
            v2 sv = lanes::load(s + a);
            // With no event in the queue imat is neither loaded nor stored, and the zero merely
            // fills the argument.
            v2 mv = Events != 0 ? lanes::load(m + a) : lanes::splat(0.0);
            s0.pair(sv, mv, a);
            if (N > 1)
                s1.pair(sv, mv, a);
            if (N > 2)
                s2.pair(sv, mv, a);
            if (N > 3)
                s3.pair(sv, mv, a);
            lanes::store(s + a, sv);
            if (Events != 0)
                lanes::store(m + a, mv);
        }
        if (a < p) {
            double sv = s[a];
            double mv = Events != 0 ? m[a] : 0.0;
            s0.single(sv, mv, a);
            if (N > 1)
                s1.single(sv, mv, a);
            if (N > 2)
                s2.single(sv, mv, a);
            if (N > 3)
                s3.single(sv, mv, a);
            s[a] = sv;
            if (Events != 0)
                m[a] = mv;
        }
    }
}

template <bool First, int N, unsigned... E>
void flush_queue(int p, double **xxsum, double **imat, Queue &qu,
                 std::integer_sequence<unsigned, E...>)
{
    typedef void (*Kernel)(int, double **, double **, const Queue &);
    // Entry i is the kernel for event pattern i, so the table needs 2^N entries in ascending
    // order. Bits are set only for filled slots, which keeps the index in range: three slots with
    // events in 0 and 2 give index 5 of 8.
    static const Kernel kernels[] = {&sweep<First, E, N>...};
    kernels[qu.events](p, xxsum, imat, qu);
}

template <bool First>
inline void flush(int p, double **xxsum, double **imat, Queue &qu)
{
    switch (qu.len) {
    case 0:
        return;
    case 1:
        flush_queue<First, 1>(p, xxsum, imat, qu, std::make_integer_sequence<unsigned, 2>());
        break;
    case 2:
        flush_queue<First, 2>(p, xxsum, imat, qu, std::make_integer_sequence<unsigned, 4>());
        break;
    case 3:
        flush_queue<First, 3>(p, xxsum, imat, qu, std::make_integer_sequence<unsigned, 8>());
        break;
    default:
        flush_queue<First, 4>(p, xxsum, imat, qu, std::make_integer_sequence<unsigned, 16>());
        break;
    }
    qu.len = 0;
    // Slots set their bit by OR and censored rows never clear one, so a leftover bit would turn a
    // later censored row into an event.
    qu.events = 0;
}

}

// Requires p <= max_fast_p for the stack vectors. u and imat are accumulated onto what the caller
// left there, and evxsum and the evxxsum triangle must be zero on entry, because they are cleared
// only after a group that used them.
template <bool Efron, bool First>
double fast_pass(const CoxData &data, CoxWork &work, const double *b)
{
    const int n = data.n;
    const int p = data.p;
    const double *time = data.time;
    const int *status = data.status;
    const int *strata = data.strata;
    const double *weights = data.weights;
    const double *offset = data.offset;
    double **covar = data.covar;
    double *xsum = work.xsum;
    double *evxsum = work.evxsum;
    double *u = work.u;
    double **xxsum = work.xxsum;
    double **evxxsum = work.evxxsum;
    double **imat = work.imat;

    double rows[row_buffer], xr_rows[row_buffer];
    double eta[max_block], risk[max_block];
    double first_x[max_fast_p], first_xr_copy[max_fast_p], xbar[max_fast_p];
    Queue queue;
    queue.len = 0;
    queue.events = 0;
    // As many rows as fit the buffer, at most max_block: p = 200 gives 4096 / 200 = 20 rows, p =
    // 10 is capped at 32. The test on p avoids dividing by zero.
    int block = p > 0 ? row_buffer / p : max_block;
    if (block > max_block)
        block = max_block;

    const double *first_row = first_x;
    const double *first_xr = first_xr_copy;
    double loglik = 0.0;
    double denom = 0.0;
    // The group state lives outside the block loop because tied times may straddle two blocks.
    bool in_group = false;
    double t = 0.0;
    int evcount = 0;
    double evweight = 0.0, evrisk = 0.0;

    for (int hi = n - 1; hi >= 0;) {
        // The queue and a group's first event point into the rows about to
        // be overwritten.
        flush<First>(p, xxsum, imat, queue);
        // Only a lone first event still depends on its row. With two or more events it has already
        // been added to evxsum and evxxsum. If the group spans a further block the copy is onto
        // itself, which changes nothing.
        if (in_group && evcount == 1) {
            for (int c = 0; c < p; c++) {
                first_x[c] = first_row[c];
                first_xr_copy[c] = first_xr[c];
            }
            first_row = first_x;
            first_xr = first_xr_copy;
        }
        // With n = 70 and a block of 32 the blocks are 38..69, 6..37 and 0..5.
        const int lo = hi - block + 1 > 0 ? hi - block + 1 : 0;
        const int len = hi - lo + 1;

        block_rows(p, covar, b, offset, lo, len, block, eta, rows);
        for (int m = 0; m < len; m++)
            risk[m] = std::exp(eta[m]) * weights[lo + m];

        for (int k = hi; k >= lo; k--) {
            const int m = k - lo;
            const double *x = rows + m * p;
            double *xr = xr_rows + m * p;

            if (!in_group) {
                // A stratum mark of 1 sits on the stratum's last observation, the first one this
                // backward walk meets. The flush comes before zeroing because queued events of the
                // previous stratum still owe their terms to imat.
                if (k == n - 1 || strata[k] == 1) {
                    flush<First>(p, xxsum, imat, queue);
                    denom = 0.0;
                    for (int c = 0; c < p; c++) {
                        xsum[c] = 0.0;
                        double *s = xxsum[c];
                        for (int a = c; a < p; a++)
                            s[a] = 0.0;
                    }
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
            // Events are gathered apart from the risk-set sums until the whole tied group is read,
            // while censored rows enter at once. A censored observation tied with an event thus
            // counts in its risk set whatever their order.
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
                    lanes::store(xr + j, xv * r2);
                }
                if (j < p) {
                    u[j] += wk * x[j];
                    xr[j] = x[j] * rk;
                }
                // The first event is only remembered, so that a group that ends with one event can
                // go through the queue and leave evxsum and evxxsum untouched.
                if (evcount == 1) {
                    first_row = x;
                    first_xr = xr;
                } else {
                    // A second event shows the group needs the event sums, so the postponed first
                    // one is added before it, keeping the order of the walk.
                    if (evcount == 2) {
                        for (int c = 0; c < p; c++)
                            evxsum[c] += first_xr[c];
                        triangle_add(p, evxxsum, first_xr, first_row);
                    }
                    for (int c = 0; c < p; c++)
                        evxsum[c] += xr[c];
                    triangle_add(p, evxxsum, xr, x);
                }
            } else {
                denom += rk;
                int j = 0;
                for (; j + 1 < p; j += 2) {
                    const v2 v = lanes::load(x + j) * r2;
                    lanes::store(xr + j, v);
                    lanes::store(xsum + j, lanes::load(xsum + j) + v);
                }
                if (j < p) {
                    xr[j] = x[j] * rk;
                    xsum[j] += xr[j];
                }
                queue.x[queue.len] = x;
                queue.xr[queue.len] = xr;
                if (++queue.len == queue_len)
                    flush<First>(p, xxsum, imat, queue);
            }

            // The group goes on while the next observation down has exactly the same time and does
            // not close another stratum. Testing k - 1 >= 0 first keeps the reads inside the
            // arrays.
            if (k - 1 >= 0 && strata[k - 1] != 1 && time[k - 1] == t)
                continue;
            in_group = false;
            // A time without events adds no likelihood term; its rows are already in the sums or
            // the queue.
            if (evcount == 0)
                continue;

            if (evcount == 1) {
                double w = evweight, r = evrisk;
                if (Efron) {
                    const double d = 1.0;
                    w = evweight / d;
                    r = evrisk / d;
                }
                denom += r;
                loglik -= w * std::log(denom);
                const int slot = queue.len;
                queue.x[slot] = first_row;
                queue.xr[slot] = first_xr;
                // The mean step cannot wait as the triangles do, because later observations add to
                // xsum. The slot keeps the resulting sums and means for the sweep.
                mean_step_keep(p, xsum, first_xr, queue.xbar[slot], queue.xs[slot], u, w, denom);
                queue.w[slot] = w;
                queue.denom[slot] = denom;
                queue.q[slot] = w / denom;
                queue.events |= 1u << slot;
                if (++queue.len == queue_len)
                    flush<First>(p, xxsum, imat, queue);
                continue;
            }

            // triangle_events works on xxsum and imat directly, so earlier queued updates must
            // land first.
            flush<First>(p, xxsum, imat, queue);
            if (!Efron) {
                // Without Efron's method all tied events share one denominator holding their full
                // risk.
                denom += evrisk;
                loglik -= evweight * std::log(denom);
                const Term<First> term(evweight, denom, evweight / denom);
                mean_step(p, xsum, evxsum, xbar, u, evweight, denom);
                triangle_events<First>(p, xxsum, imat, evxxsum, xsum, xbar, term);
            } else {
                // Efron's method lets the events in by equal shares, one per step. With denom = 10
                // and two events of risk 2 and 4, rbar is 3 and the steps use 13 and then 16,
                // which leaves the full event risk in denom for earlier times.
                const double d = static_cast<double>(evcount);
                const double wbar = evweight / d;
                const double rbar = evrisk / d;
                for (int c = 0; c < p; c++) {
                    // The sums are divided once here, so that each of the evcount steps below adds
                    // one share and together they add the whole.
                    evxsum[c] = evxsum[c] / d;
                    double *e = evxxsum[c];
                    for (int a = c; a < p; a++)
                        e[a] = e[a] / d;
                }
                for (int r = 0; r < evcount; r++) {
                    denom += rbar;
                    loglik -= wbar * std::log(denom);
                    const Term<First> term(wbar, denom, wbar / denom);
                    mean_step(p, xsum, evxsum, xbar, u, wbar, denom);
                    triangle_events<First>(p, xxsum, imat, evxxsum, xsum, xbar, term);
                }
            }
            // Only groups of several events reach this point, and the next such group relies on
            // finding the event sums at zero.
            for (int c = 0; c < p; c++) {
                evxsum[c] = 0.0;
                double *e = evxxsum[c];
                for (int a = c; a < p; a++)
                    e[a] = 0.0;
            }
        }
        hi = lo - 1;
    }
    // Up to three slots may still wait after the last observation, and any event among them has
    // yet to reach imat.
    flush<First>(p, xxsum, imat, queue);
    return loglik;
}

// The template body is visible only in this source file, so the four combinations declared for
// other callers are instantiated here.
template double fast_pass<false, true>(const CoxData &, CoxWork &, const double *);
template double fast_pass<false, false>(const CoxData &, CoxWork &, const double *);
template double fast_pass<true, true>(const CoxData &, CoxWork &, const double *);
template double fast_pass<true, false>(const CoxData &, CoxWork &, const double *);

}
}
