/*
 * Computes a Cox model's log partial likelihood and adds to the score u and the information
 * matrix, walking the observations from last to first. packed_pass stages a block of rows, adds
 * censored rows to the plain sums at once and queues their triangle updates. A lone event takes a
 * slot in the same queue, with snapshots of the sums it needs, and flush applies the queue through
 * a sweep compiled for its length and mix of events. Tied events are gathered apart in evxsum and
 * ev, then go through packed_events. The queue points into the block's rows, so it must be flushed
 * before they are replaced, and before sums is cleared or used for tied events.
 */
#include "../exact_arith.h"
#include "pass_kernels.h"

#include <cmath>
#include <utility>

// Models of up to max_packed_p covariates keep both triangles on the stack
// in a packed layout for the length of the pass: columns 2t and 2t + 1 side
// by side, one two-lane value per row a >= 2t, lane 0 holding (2t, a) and
// lane 1 (2t + 1, a). Row 2t of lane 1, and lane 1 throughout when 2t + 1
// equals p, lie outside the triangle: they receive arithmetic on whatever
// the neighbouring memory holds and are never read back, so every element
// of the triangle still sees exactly the operations of the walk. The
// information is copied into this layout before the walk and back after it,
// so it accumulates from the values the caller left there. Against the
// column layout this removes the odd element at the end of every column and
// halves the number of columns a sweep starts.

namespace noralix {
namespace detail {

namespace {

// Adding p - c0 over the even c0 gives (p / 2) * (p / 2 + 1) for even p: 4 covariates take 4 + 2 =
// 6 cells, which is 2 * 3. A smaller odd p fits as well, 3 taking 3 + 1 = 4. The formula relies on
// max_packed_p being even.
constexpr int packed_size = (max_packed_p / 2) * (max_packed_p / 2 + 1);

// Covariates, xsum snapshots and rows are read two columns at a time, so
// each carries one slack element after the last covariate.
struct PackedQueue {
    const double *x[queue_len];
    const v2 *xr[queue_len];  // xr[a] in both lanes
    // A copy of xsum as it stood right after the event was added. It has to be a copy, because
    // later rows change xsum before the queue is flushed.
    double xs[queue_len][max_packed_p + 1];
    v2 xbar[queue_len][max_packed_p];  // in both lanes
    // These, like xs and xbar, carry meaning just for the slots whose bit is set in events.
    double w[queue_len], denom[queue_len], q[queue_len];
    int len;
    // Bit k is set when slot k is an event. A clear bit means a censored row, which adds to the
    // cross-product sums and leaves the information alone.
    unsigned events;
};

// The work of one queue slot on one triangle cell. Both template flags are fixed at compile time,
// so a censored slot carries no information arithmetic in the inner loop.
template <bool First, bool Event>
struct PackedStep {
    v2 x2, xs2, w2, d2, q2;
    const v2 *xr, *xbar;

    NORALIX_INLINE void constants(const PackedQueue &qu, int k)
    {
        xr = qu.xr[k];
        xbar = qu.xbar[k];
        w2 = lanes::splat(qu.w[k]);
        d2 = lanes::splat(qu.denom[k]);
        q2 = lanes::splat(qu.q[k]);
    }
    NORALIX_INLINE void column(const PackedQueue &qu, int k, int c0)
    {
        // When c0 + 1 equals p this reads the slack element, whose product lands in the unused
        // lane.
        x2 = lanes::load(qu.x[k] + c0);
        if (Event)
            xs2 = lanes::load(qu.xs[k] + c0);
    }
    NORALIX_INLINE void update(v2 &s, v2 &m, int a) const
    {
        // The row joins the sum before the information term reads it, so an event counts in its
        // own risk set.
        s = s + xr[a] * x2;
        if (Event) {
            const v2 diff = s - xs2 * xbar[a];
            // The two forms are equal in exact arithmetic but may round differently. The first
            // pass multiplies and then divides, later passes use the ready quotient, and
            // plain_pass makes the same choice by its kind argument.
            m = m + (First ? (diff * w2) / d2 : diff * q2);
        }
    }
};

// Applies N queued slots in one trip over the triangle. Each cell is loaded once, taken through
// the slots in queue order and stored once, so the additions happen in the same order as N
// separate sweeps would give. Events is the queue's bit mask and must have no bit at or above N.
template <bool First, unsigned Events, int N>
void sweep_packed(int p, v2 *sums, v2 *info, const PackedQueue &qu)
{
    PackedStep<First, (Events & 1u) != 0> s0{};
    PackedStep<First, (Events & 2u) != 0> s1{};
    PackedStep<First, (Events & 4u) != 0> s2{};
    PackedStep<First, (Events & 8u) != 0> s3{};
    s0.constants(qu, 0);
    if (N > 1)
        s1.constants(qu, 1);
    if (N > 2)
        s2.constants(qu, 2);
    if (N > 3)
        s3.constants(qu, 3);
    for (int c0 = 0; c0 < p; c0 += 2) {
        s0.column(qu, 0, c0);
        if (N > 1)
            s1.column(qu, 1, c0);
        if (N > 2)
            s2.column(qu, 2, c0);
        if (N > 3)
            s3.column(qu, 3, c0);
        // Element a of this column pair is s[a], m[a].
        v2 *s = sums - c0;
        v2 *m = info - c0;
        for (int a = c0; a < p; a++) {
            v2 sv = s[a];
            // With no event in the queue the information is neither read nor written.
            v2 mv = Events != 0 ? m[a] : lanes::splat(0.0);
            s0.update(sv, mv, a);
            if (N > 1)
                s1.update(sv, mv, a);
            if (N > 2)
                s2.update(sv, mv, a);
            if (N > 3)
                s3.update(sv, mv, a);
            s[a] = sv;
            if (Events != 0)
                m[a] = mv;
        }
        // This column pair held p - c0 cells. For p = 5 the pairs start at cells 0, 5 and 8.
        sums += p - c0;
        info += p - c0;
    }
}

// Turns the run-time event mask into a compile-time one. The sequence runs from 0 to 2^N - 1, so
// entry e of the table is the kernel for mask e: three slots with events in slots 0 and 2 give
// mask 5 and call sweep_packed<First, 5, 3>.
template <bool First, int N, unsigned... E>
void flush_packed_queue(int p, v2 *sums, v2 *info, const PackedQueue &qu,
                        std::integer_sequence<unsigned, E...>)
{
    typedef void (*Kernel)(int, v2 *, v2 *, const PackedQueue &);
    static const Kernel kernels[] = {&sweep_packed<First, E, N>...};
    kernels[qu.events](p, sums, info, qu);
}

// Applies whatever is queued and leaves the queue empty. Calling it on an empty queue does
// nothing, so callers need not check first.
template <bool First>
inline void flush(int p, v2 *sums, v2 *info, PackedQueue &qu)
{
    switch (qu.len) {
    case 0:
        return;
    case 1:
        flush_packed_queue<First, 1>(p, sums, info, qu, std::make_integer_sequence<unsigned, 2>());
        break;
    case 2:
        flush_packed_queue<First, 2>(p, sums, info, qu, std::make_integer_sequence<unsigned, 4>());
        break;
    case 3:
        flush_packed_queue<First, 3>(p, sums, info, qu, std::make_integer_sequence<unsigned, 8>());
        break;
    // Takes a full queue of four. A larger queue_len would need more cases here, since slots past
    // the fourth would be dropped.
    default:
        flush_packed_queue<First, 4>(p, sums, info, qu, std::make_integer_sequence<unsigned, 16>());
        break;
    }
    qu.len = 0;
    // The mask must go back to zero with the length, because new events are or-ed into it and a
    // stale bit would turn a censored slot into an event.
    qu.events = 0;
}

// sum[(c, a)] += xr[a] * x[c] in the packed layout.
inline void packed_add(int p, v2 *sum, const v2 *xr, const double *x)
{
    for (int c0 = 0; c0 < p; c0 += 2) {
        const v2 x2 = lanes::load(x + c0);
        v2 *s = sum - c0;
        for (int a = c0; a < p; a++)
            s[a] = s[a] + xr[a] * x2;
        sum += p - c0;
    }
}

// Several events: sums += ev, then the information term.
template <bool First>
inline void packed_events(int p, v2 *sums, v2 *info, const v2 *ev, const double *xs,
                          const v2 *xbar, const Term<First> &term)
{
    for (int c0 = 0; c0 < p; c0 += 2) {
        const v2 xs2 = lanes::load(xs + c0);
        v2 *s = sums - c0;
        v2 *m = info - c0;
        const v2 *e = ev - c0;
        for (int a = c0; a < p; a++) {
            // The term needs the sum with the events already in it, so the new value is stored and
            // used in the same step.
            const v2 sv = s[a] + e[a];
            s[a] = sv;
            m[a] = m[a] + term(sv - xs2 * xbar[a]);
        }
        sums += p - c0;
        info += p - c0;
        ev += p - c0;
    }
}

inline double added(const double *add, int i)
{
    return add[i];
}

// Both lanes hold the same value, so the low one is enough.
inline double added(const v2 *add, int i)
{
    return lanes::low(add[i]);
}

inline v2 added_pair(const double *add, int i)
{
    return lanes::load(add + i);
}

// Neighbouring values sit in separate cells here, so the pair is put together from two low lanes.
inline v2 added_pair(const v2 *add, int i)
{
    return lanes::pair(lanes::low(add[i]), lanes::low(add[i + 1]));
}

// xsum += add; xbar = xsum / denom (both lanes); u -= w * xbar; xs = xsum.
// The addends come as plain values or, for a single event, as its xr with
// each value in both lanes.
template <typename Add>
inline void packed_mean_step(int p, double *xsum, const Add *add, v2 *xbar, double *xs,
                             double *u, double w, double denom)
{
    const v2 w2 = lanes::splat(w), d2 = lanes::splat(denom);
    int i = 0;
    for (; i + 1 < p; i += 2) {
        const v2 v = lanes::load(xsum + i) + added_pair(add, i);
        lanes::store(xsum + i, v);
        // The snapshot is taken after the addition, so xs and xbar describe the same risk set.
        lanes::store(xs + i, v);
        const v2 xb = v / d2;
        xbar[i] = lanes::splat(lanes::low(xb));
        xbar[i + 1] = lanes::splat(lanes::high(xb));
        lanes::store(u + i, lanes::load(u + i) - w2 * xb);
    }
    // The last covariate of an odd p goes alone, since a two-lane store would also write element p
    // of xsum and u. With p = 5 the loop handles 0 to 3 and this handles 4.
    if (i < p) {
        xsum[i] += added(add, i);
        xs[i] = xsum[i];
        const double xb = xsum[i] / denom;
        xbar[i] = lanes::splat(xb);
        u[i] -= w * xb;
    }
}

// The information between the column-pointer view and the packed layout.
inline void packed_from_view(int p, double **imat, v2 *info)
{
    for (int c0 = 0; c0 < p; c0 += 2) {
        const int c1 = c0 + 1;
        for (int a = c0; a < p; a++) {
            // Lane 1 is outside the triangle at a = c0 and gets zero. When c1 equals p the test is
            // false for every a, so imat[p] is not touched.
            const v2 v = {imat[c0][a], a >= c1 ? imat[c1][a] : 0.0};
            *info++ = v;
        }
    }
}

inline void packed_to_view(int p, const v2 *info, double **imat)
{
    for (int c0 = 0; c0 < p; c0 += 2) {
        const int c1 = c0 + 1;
        for (int a = c0; a < p; a++) {
            const v2 v = *info++;
            imat[c0][a] = lanes::low(v);
            // Drops the lane 1 values outside the triangle, which would otherwise be written to
            // imat[c1][c0] or through imat[p].
            if (a >= c1)
                imat[c1][a] = lanes::high(v);
        }
    }
}

// Cells in use for this p, for example 5 + 3 + 1 = 9 when p is 5.
inline int packed_count(int p)
{
    int total = 0;
    for (int c0 = 0; c0 < p; c0 += 2)
        total += p - c0;
    return total;
}

}

// Needs p no larger than max_packed_p and evxsum all zero on entry; evxsum is zero again on
// return. The score and the information are added to, not reset, so the caller sets their starting
// values. With no observations it returns 0 and writes the information back as it was.
template <bool Efron, bool First>
double packed_pass(const CoxData &data, CoxWork &work, const double *b)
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

    constexpr int block = max_block;
    double rows[block * max_packed_p + 1];
    v2 xr_rows[block * max_packed_p];
    double eta[block], risk[block];
    double first_x[max_packed_p + 1];
    v2 first_xr_copy[max_packed_p];
    v2 xbar[max_packed_p];
    double xs[max_packed_p + 1];
    // sums gets its first values when the walk reaches observation n - 1, which clears it like the
    // start of any stratum.
    v2 sums[packed_size], info[packed_size], ev[packed_size];
    PackedQueue queue;
    queue.len = 0;
    queue.events = 0;
    // The mean step writes elements 0 to p - 1, so the slack elements set here keep their zeros
    // for the whole pass.
    for (int k = 0; k < queue_len; k++)
        queue.xs[k][p] = 0.0;
    first_x[p] = 0.0;
    xs[p] = 0.0;
    const int total = packed_count(p);
    for (int i = 0; i < total; i++)
        ev[i] = lanes::splat(0.0);
    packed_from_view(p, work.imat, info);

    const double *first_row = first_x;
    const v2 *first_xr = first_xr_copy;
    double loglik = 0.0;
    double denom = 0.0;
    bool in_group = false;
    double t = 0.0;
    int evcount = 0;
    double evweight = 0.0, evrisk = 0.0;

    // Blocks are taken from the end: ten observations in blocks of four would go 6 to 9, 2 to 5,
    // then 0 to 1. The group state lives outside this loop, so tied times may run across a block
    // boundary.
    for (int hi = n - 1; hi >= 0;) {
        // The queue and a group's first event point into the rows about to
        // be overwritten.
        flush<First>(p, sums, info, queue);
        // With no event yet there is nothing to keep, and from the second event on the first one
        // is already in evxsum and ev. Just a single pending event still depends on its row.
        if (in_group && evcount == 1) {
            for (int c = 0; c < p; c++) {
                first_x[c] = first_row[c];
                first_xr_copy[c] = first_xr[c];
            }
            first_row = first_x;
            first_xr = first_xr_copy;
        }
        const int lo = hi - block + 1 > 0 ? hi - block + 1 : 0;
        const int len = hi - lo + 1;

        block_rows(p, covar, b, offset, lo, len, block, eta, rows);
        // Gives the block's last row its slack element. For the other rows the slack is the first
        // value of the row after it.
        rows[len * p] = 0.0;
        for (int m = 0; m < len; m++)
            risk[m] = std::exp(eta[m]) * weights[lo + m];

        for (int k = hi; k >= lo; k--) {
            const int m = k - lo;
            const double *x = rows + m * p;
            v2 *xr = xr_rows + m * p;

            if (!in_group) {
                // A strata value of 1 marks the last observation of a stratum, which a backward
                // walk meets first.
                if (k == n - 1 || strata[k] == 1) {
                    // Queued rows belong to the stratum just finished, so they must reach its sums
                    // and information before the sums are cleared.
                    flush<First>(p, sums, info, queue);
                    denom = 0.0;
                    for (int c = 0; c < p; c++)
                        xsum[c] = 0.0;
                    for (int i = 0; i < total; i++)
                        sums[i] = lanes::splat(0.0);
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
            // An event enters the score and log likelihood now, but its risk waits in evrisk until
            // the whole group is read, because how it joins the denominator depends on the number
            // of ties.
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
                    const v2 v = xv * r2;
                    xr[j] = lanes::splat(lanes::low(v));
                    xr[j + 1] = lanes::splat(lanes::high(v));
                }
                if (j < p) {
                    u[j] += wk * x[j];
                    xr[j] = lanes::splat(x[j] * rk);
                }
                if (evcount == 1) {
                    first_row = x;
                    first_xr = xr;
                } else {
                    // The first event was held back in case it stayed alone. A second one shows a
                    // tie, so the first is added now, ahead of the second.
                    if (evcount == 2) {
                        for (int c = 0; c < p; c++)
                            evxsum[c] += lanes::low(first_xr[c]);
                        packed_add(p, ev, first_xr, first_row);
                    }
                    for (int c = 0; c < p; c++)
                        evxsum[c] += lanes::low(xr[c]);
                    packed_add(p, ev, xr, x);
                }
            } else {
                // Censored rows join the risk set at once, even when they share the time of
                // events. They therefore count in the denominator of that time.
                denom += rk;
                int j = 0;
                for (; j + 1 < p; j += 2) {
                    const v2 v = lanes::load(x + j) * r2;
                    lanes::store(xsum + j, lanes::load(xsum + j) + v);
                    xr[j] = lanes::splat(lanes::low(v));
                    xr[j + 1] = lanes::splat(lanes::high(v));
                }
                if (j < p) {
                    const double v = x[j] * rk;
                    xsum[j] += v;
                    xr[j] = lanes::splat(v);
                }
                queue.x[queue.len] = x;
                queue.xr[queue.len] = xr;
                if (++queue.len == queue_len)
                    flush<First>(p, sums, info, queue);
            }

            if (k - 1 >= 0 && strata[k - 1] != 1 && time[k - 1] == t)
                continue;
            in_group = false;
            // Nothing to add at a time without events, as the censored rows are already in the
            // sums.
            if (evcount == 0)
                continue;

            if (evcount == 1) {
                double w = evweight, r = evrisk;
                if (Efron) {
                    const double d = 1.0;
                    w = evweight / d;
                    r = evrisk / d;
                }
                // The event belongs to its own risk set, so its risk goes in before the logarithm
                // is taken.
                denom += r;
                loglik -= w * std::log(denom);
                const int slot = queue.len;
                queue.x[slot] = first_row;
                queue.xr[slot] = first_xr;
                // The p-vectors are brought up to date now and the triangle later. The slot's own
                // xbar and xs let the delayed sweep work with the sums of this moment.
                packed_mean_step(p, xsum, first_xr, queue.xbar[slot], queue.xs[slot], u, w,
                                 denom);
                queue.w[slot] = w;
                queue.denom[slot] = denom;
                queue.q[slot] = w / denom;
                queue.events |= 1u << slot;
                if (++queue.len == queue_len)
                    flush<First>(p, sums, info, queue);
                continue;
            }

            // The tied-event terms read sums directly, so the queued censored rows and earlier
            // events must be in it first.
            flush<First>(p, sums, info, queue);
            // Without Efron's method all tied events join the denominator together and share one
            // logarithm.
            if (!Efron) {
                denom += evrisk;
                loglik -= evweight * std::log(denom);
                const Term<First> term(evweight, denom, evweight / denom);
                packed_mean_step(p, xsum, evxsum, xbar, xs, u, evweight, denom);
                packed_events<First>(p, sums, info, ev, xs, xbar, term);
            } else {
                // Efron's method lets the events in by equal shares. With two events of weight 1
                // and risks 2 and 4 on a denominator of 10, rbar is 3 and the logarithms are of 13
                // and 16, where the branch above takes that of 16 with weight 2.
                const double d = static_cast<double>(evcount);
                const double wbar = evweight / d;
                const double rbar = evrisk / d;
                for (int c = 0; c < p; c++)
                    evxsum[c] = evxsum[c] / d;
                // Dividing by a power of two and multiplying by its
                // reciprocal, itself exact, are the same real number and so
                // round to the same double (subnormals, infinities and
                // NaNs included); most tied groups are pairs.
                if ((evcount & (evcount - 1)) == 0) {
                    const v2 inv = lanes::splat(1.0 / d);
                    for (int i = 0; i < total; i++)
                        ev[i] = ev[i] * inv;
                } else {
                    const v2 d2 = lanes::splat(d);
                    for (int i = 0; i < total; i++)
                        ev[i] = ev[i] / d2;
                }
                for (int r = 0; r < evcount; r++) {
                    denom += rbar;
                    loglik -= wbar * std::log(denom);
                    const Term<First> term(wbar, denom, wbar / denom);
                    packed_mean_step(p, xsum, evxsum, xbar, xs, u, wbar, denom);
                    // ev already holds one share, so each step adds it to sums once and the full
                    // event total is in after evcount steps.
                    packed_events<First>(p, sums, info, ev, xs, xbar, term);
                }
            }
            // The next tied group adds to these from zero.
            for (int c = 0; c < p; c++)
                evxsum[c] = 0.0;
            for (int i = 0; i < total; i++)
                ev[i] = lanes::splat(0.0);
        }
        hi = lo - 1;
    }
    // Rows queued since the last flush, events among them, would otherwise be missing from the
    // information.
    flush<First>(p, sums, info, queue);
    packed_to_view(p, info, work.imat);
    return loglik;
}

// The template body lives in this file, so callers elsewhere link to these four instances.
template double packed_pass<false, true>(const CoxData &, CoxWork &, const double *);
template double packed_pass<false, false>(const CoxData &, CoxWork &, const double *);
template double packed_pass<true, true>(const CoxData &, CoxWork &, const double *);
template double packed_pass<true, false>(const CoxData &, CoxWork &, const double *);

}
}
