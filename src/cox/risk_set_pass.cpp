#include "../exact_arith.h"
#include "cox.h"
#include "lanes.h"

#include <cmath>
#include <utility>

// Every value this pass produces is computed by the same operations, on the
// same operands, in the same order as in the one-observation-at-a-time walk
// (the reference kept with the native tests): the speed comes only from how
// the work is laid out.
//
// - Linear predictors are formed a block of observations at a time, column
//   by column, so that the p-term sums of neighbouring observations run side
//   by side instead of one long dependency chain after another; each sum
//   still adds its terms in ascending covariate order. The same sweep copies
//   the block's covariates into rows, so that every later loop over an
//   observation's covariates reads contiguous memory.
// - Cross-product sums are kept in the orientation of the information
//   matrix (column b holds the rows a >= b), so that the update of a sum
//   and the information term that reads it are one contiguous loop, two
//   elements per instruction.
// - A group of tied times with a single event (by far the most common
//   group) does not go through the event sums: its one event is added to
//   the risk-set sums at the end of the group, together with the
//   information update. Adding v to a sum directly or adding 0 + v gives the
//   same bits, because a sum that starts at +0 can never hold -0.
// - The triangle updates of censored observations and single-event groups
//   are queued and applied a few at a time in one sweep over the triangle
//   (see Queue).
// - Up to 64 covariates, both triangles live on the stack in a packed
//   layout of two columns per vector for the length of the pass (see
//   packed_pass); wider models keep the column layout (fast_pass).
// - Efron's share of the event sums, the same quotient in every share step,
//   is divided once per group instead of once per step.

namespace noralix {

namespace {

using lanes::v2;

// Stack storage of the fast pass: covariate rows of one block, and a few
// p-vectors. Wider models take the plain pass.
constexpr int max_fast_p = 256;
constexpr int row_buffer = 4096;
constexpr int max_block = 32;

inline void prefetch(const double *p)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// The information term of the update at weight w: the first pass divides
// every element by denom, an iteration pass multiplies by q = w / denom.
template <bool First>
struct Term;

template <>
struct Term<true> {
    double w, denom;
    v2 w2, d2;
    Term(double w_, double denom_, double)
        : w(w_), denom(denom_), w2(lanes::splat(w_)), d2(lanes::splat(denom_)) {}
    double operator()(double diff) const { return (diff * w) / denom; }
    v2 operator()(v2 diff) const { return (diff * w2) / d2; }
};

template <>
struct Term<false> {
    double q;
    v2 q2;
    Term(double, double, double q_) : q(q_), q2(lanes::splat(q_)) {}
    double operator()(double diff) const { return diff * q; }
    v2 operator()(v2 diff) const { return diff * q2; }
};

// xsum += add; xbar = xsum / denom; u -= w * xbar.
inline void mean_step(int p, double *xsum, const double *add, double *xbar, double *u,
                      double w, double denom)
{
    const v2 w2 = lanes::splat(w), d2 = lanes::splat(denom);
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
constexpr int queue_len = 4;

struct Queue {
    const double *x[queue_len];
    const double *xr[queue_len];
    double xs[queue_len][max_fast_p];
    double xbar[queue_len][max_fast_p];
    double w[queue_len], denom[queue_len], q[queue_len];
    int len;
    unsigned events;  // bit k set: slot k is a single-event group
};

#if defined(__GNUC__) || defined(__clang__)
#define NORALIX_INLINE inline __attribute__((always_inline))
#else
#define NORALIX_INLINE inline
#endif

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
    constexpr bool e0 = (Events & 1u) != 0, e1 = (Events & 2u) != 0;
    constexpr bool e2 = (Events & 4u) != 0, e3 = (Events & 8u) != 0;
    Step<First, e0> s0{};
    Step<First, e1> s1{};
    Step<First, e2> s2{};
    Step<First, e3> s3{};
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
    static const Kernel kernels[] = {&sweep<First, E, N>...};
    kernels[qu.events](p, xxsum, imat, qu);
}

template <bool First>
inline void flush(int p, double **xxsum, double **imat, Queue &qu)
{
#ifdef NOSWEEP
    qu.len = 0; qu.events = 0; return;
#endif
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
    qu.events = 0;
}

// Linear predictors of observations lo..lo + len - 1 (slot m is lo + m),
// and their covariates as rows of p. Columns are read downwards, the
// direction of the walk, so that each column is one descending stream to
// the hardware prefetchers; the next block is also prefetched explicitly,
// since a block's loads come in a burst. Two columns go at a time where
// possible, a 2-by-2 transpose storing whole pairs into the rows; each eta
// still takes its terms in ascending covariate order.
inline void block_rows(int p, double *const *covar, const double *b, const double *offset,
                       int lo, int len, int block, double *eta, double *rows)
{
    if (lo > 0) {
        const int next = lo - block > 0 ? lo - block : 0;
        for (int j = 0; j < p; j++)
            for (int m = lo - 1; m >= next; m -= 8)
                prefetch(covar[j] + m);
    }
    for (int m = 0; m < len; m++)
        eta[m] = offset[lo + m];
    int j = 0;
    for (; j + 1 < p; j += 2) {
        const double *col0 = covar[j] + lo;
        const double *col1 = covar[j + 1] + lo;
        const double b0 = b[j], b1 = b[j + 1];
        const v2 b02 = lanes::splat(b0), b12 = lanes::splat(b1);
        if (len % 2 != 0) {
            const int m = len - 1;
            eta[m] += b0 * col0[m];
            eta[m] += b1 * col1[m];
            rows[m * p + j] = col0[m];
            rows[m * p + j + 1] = col1[m];
        }
        for (int m = (len & ~1) - 2; m >= 0; m -= 2) {
            const v2 x0 = lanes::load(col0 + m);
            const v2 x1 = lanes::load(col1 + m);
            lanes::store(eta + m, (lanes::load(eta + m) + b02 * x0) + b12 * x1);
            lanes::store(rows + m * p + j, lanes::pair(lanes::low(x0), lanes::low(x1)));
            lanes::store(rows + (m + 1) * p + j,
                         lanes::pair(lanes::high(x0), lanes::high(x1)));
        }
    }
    if (j < p) {
        const double *col = covar[j] + lo;
        const double bj = b[j];
        const v2 b2 = lanes::splat(bj);
        if (len % 2 != 0) {
            eta[len - 1] += bj * col[len - 1];
            rows[(len - 1) * p + j] = col[len - 1];
        }
        for (int m = (len & ~1) - 2; m >= 0; m -= 2) {
            const v2 xv = lanes::load(col + m);
            lanes::store(eta + m, lanes::load(eta + m) + b2 * xv);
            lanes::scatter(rows + m * p + j, rows + (m + 1) * p + j, xv);
        }
    }
}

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
    int block = p > 0 ? row_buffer / p : max_block;
    if (block > max_block)
        block = max_block;

    const double *first_row = first_x;
    const double *first_xr = first_xr_copy;
    double loglik = 0.0;
    double denom = 0.0;
    bool in_group = false;
    double t = 0.0;
    int evcount = 0;
    double evweight = 0.0, evrisk = 0.0;

    for (int hi = n - 1; hi >= 0;) {
        // The queue and a group's first event point into the rows about to
        // be overwritten.
        flush<First>(p, xxsum, imat, queue);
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
        for (int m = 0; m < len; m++)
            risk[m] = std::exp(eta[m]) * weights[lo + m];

        for (int k = hi; k >= lo; k--) {
            const int m = k - lo;
            const double *x = rows + m * p;
            double *xr = xr_rows + m * p;

            if (!in_group) {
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
                if (evcount == 1) {
                    first_row = x;
                    first_xr = xr;
                } else {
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

            if (k - 1 >= 0 && strata[k - 1] != 1 && time[k - 1] == t)
                continue;
            in_group = false;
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
                #ifdef NOLOG
                loglik -= w * denom;
#else
                loglik -= w * std::log(denom);
#endif
                const int slot = queue.len;
                queue.x[slot] = first_row;
                queue.xr[slot] = first_xr;
                mean_step_keep(p, xsum, first_xr, queue.xbar[slot], queue.xs[slot], u, w, denom);
                queue.w[slot] = w;
                queue.denom[slot] = denom;
                queue.q[slot] = w / denom;
                queue.events |= 1u << slot;
                if (++queue.len == queue_len)
                    flush<First>(p, xxsum, imat, queue);
                continue;
            }

            flush<First>(p, xxsum, imat, queue);
            if (!Efron) {
                denom += evrisk;
                loglik -= evweight * std::log(denom);
                const Term<First> term(evweight, denom, evweight / denom);
                mean_step(p, xsum, evxsum, xbar, u, evweight, denom);
                triangle_events<First>(p, xxsum, imat, evxxsum, xsum, xbar, term);
            } else {
                const double d = static_cast<double>(evcount);
                const double wbar = evweight / d;
                const double rbar = evrisk / d;
                for (int c = 0; c < p; c++) {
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
            for (int c = 0; c < p; c++) {
                evxsum[c] = 0.0;
                double *e = evxxsum[c];
                for (int a = c; a < p; a++)
                    e[a] = 0.0;
            }
        }
        hi = lo - 1;
    }
    flush<First>(p, xxsum, imat, queue);
    return loglik;
}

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
constexpr int max_packed_p = 64;
constexpr int packed_size = (max_packed_p / 2) * (max_packed_p / 2 + 1);

// Covariates, xsum snapshots and rows are read two columns at a time, so
// each carries one slack element after the last covariate.
struct PackedQueue {
    const double *x[queue_len];
    const v2 *xr[queue_len];  // xr[a] in both lanes
    double xs[queue_len][max_packed_p + 1];
    v2 xbar[queue_len][max_packed_p];  // in both lanes
    double w[queue_len], denom[queue_len], q[queue_len];
    int len;
    unsigned events;
};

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
        x2 = lanes::load(qu.x[k] + c0);
        if (Event)
            xs2 = lanes::load(qu.xs[k] + c0);
    }
    NORALIX_INLINE void update(v2 &s, v2 &m, int a) const
    {
        s = s + xr[a] * x2;
        if (Event) {
            const v2 diff = s - xs2 * xbar[a];
            m = m + (First ? (diff * w2) / d2 : diff * q2);
        }
    }
};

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
        sums += p - c0;
        info += p - c0;
    }
}

template <bool First, int N, unsigned... E>
void flush_packed_queue(int p, v2 *sums, v2 *info, const PackedQueue &qu,
                        std::integer_sequence<unsigned, E...>)
{
    typedef void (*Kernel)(int, v2 *, v2 *, const PackedQueue &);
    static const Kernel kernels[] = {&sweep_packed<First, E, N>...};
    kernels[qu.events](p, sums, info, qu);
}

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
    default:
        flush_packed_queue<First, 4>(p, sums, info, qu, std::make_integer_sequence<unsigned, 16>());
        break;
    }
    qu.len = 0;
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

inline double added(const v2 *add, int i)
{
    return lanes::low(add[i]);
}

inline v2 added_pair(const double *add, int i)
{
    return lanes::load(add + i);
}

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
        lanes::store(xs + i, v);
        const v2 xb = v / d2;
        xbar[i] = lanes::splat(lanes::low(xb));
        xbar[i + 1] = lanes::splat(lanes::high(xb));
        lanes::store(u + i, lanes::load(u + i) - w2 * xb);
    }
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
            if (a >= c1)
                imat[c1][a] = lanes::high(v);
        }
    }
}

inline int packed_count(int p)
{
    int total = 0;
    for (int c0 = 0; c0 < p; c0 += 2)
        total += p - c0;
    return total;
}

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
    v2 sums[packed_size], info[packed_size], ev[packed_size];
    PackedQueue queue;
    queue.len = 0;
    queue.events = 0;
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

    for (int hi = n - 1; hi >= 0;) {
        // The queue and a group's first event point into the rows about to
        // be overwritten.
        flush<First>(p, sums, info, queue);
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
        rows[len * p] = 0.0;
        for (int m = 0; m < len; m++)
            risk[m] = std::exp(eta[m]) * weights[lo + m];

        for (int k = hi; k >= lo; k--) {
            const int m = k - lo;
            const double *x = rows + m * p;
            v2 *xr = xr_rows + m * p;

            if (!in_group) {
                if (k == n - 1 || strata[k] == 1) {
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

            flush<First>(p, sums, info, queue);
            if (!Efron) {
                denom += evrisk;
                loglik -= evweight * std::log(denom);
                const Term<First> term(evweight, denom, evweight / denom);
                packed_mean_step(p, xsum, evxsum, xbar, xs, u, evweight, denom);
                packed_events<First>(p, sums, info, ev, xs, xbar, term);
            } else {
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
                    packed_events<First>(p, sums, info, ev, xs, xbar, term);
                }
            }
            for (int c = 0; c < p; c++)
                evxsum[c] = 0.0;
            for (int i = 0; i < total; i++)
                ev[i] = lanes::splat(0.0);
        }
        hi = lo - 1;
    }
    flush<First>(p, sums, info, queue);
    packed_to_view(p, info, work.imat);
    return loglik;
}

// The walk one observation at a time, for models too wide for the fast
// pass's stack storage; there the p^2 work dwarfs everything else anyway.
struct RiskSet {
    double denom;
    int evcount;
    double evweight;
    double evrisk;
};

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

void add_events(const CoxData &data, CoxWork &work, double share, double weight,
                double denom, PassKind kind)
{
    const int p = data.p;
    double *xsum = work.xsum;
    double **xxsum = work.xxsum;
    double **imat = work.imat;
    const double q = weight / denom;
    for (int i = 0; i < p; i++) {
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
        if (pos == n - 1 || strata[pos] == 1) {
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
        while (k - 1 >= 0 && strata[k - 1] != 1 && time[k - 1] == t) {
            k--;
            take_observation(data, work, b, k, rs, loglik);
        }
        pos = k - 1;

        if (rs.evcount == 0)
            continue;

        if (data.method == 0) {
            rs.denom += rs.evrisk;
            loglik -= rs.evweight * std::log(rs.denom);
            add_events(data, work, 1.0, rs.evweight, rs.denom, kind);
        } else {
            const double d = static_cast<double>(rs.evcount);
            const double wbar = rs.evweight / d;
            const double rbar = rs.evrisk / d;
            for (int r = 0; r < rs.evcount; r++) {
                rs.denom += rbar;
                loglik -= wbar * std::log(rs.denom);
                add_events(data, work, d, wbar, rs.denom, kind);
            }
        }

        for (int j = 0; j < p; j++) {
            work.evxsum[j] = 0.0;
            for (int i = 0; i <= j; i++)
                work.evxxsum[j][i] = 0.0;
        }
    }
    return loglik;
}

}

double risk_set_pass(const CoxData &data, CoxWork &work, const double *b, PassKind kind)
{
    if (data.p > max_fast_p)
        return plain_pass(data, work, b, kind);
    const bool first = kind == PassKind::first;
    if (data.p <= max_packed_p) {
        if (data.method == 0)
            return first ? packed_pass<false, true>(data, work, b)
                         : packed_pass<false, false>(data, work, b);
        return first ? packed_pass<true, true>(data, work, b)
                     : packed_pass<true, false>(data, work, b);
    }
    if (data.method == 0)
        return first ? fast_pass<false, true>(data, work, b)
                     : fast_pass<false, false>(data, work, b);
    return first ? fast_pass<true, true>(data, work, b) : fast_pass<true, false>(data, work, b);
}

}
