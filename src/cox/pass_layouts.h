// The storage layouts of the risk-set walk (walk.h). A layout decides how
// the two triangles (risk-set sums xxsum and the information imat), the
// event triangle and the scaled rows xr are stored; the walk does the same
// arithmetic on either. Each layout offers:
//
//   Cell              element type of a scaled row xr
//   put_pair, put_one store two or one scaled values into a row
//   value             a scaled value back out of a row
//   begin_rows        fix up a freshly staged block of covariate rows
//   clear_sums        zero the risk-set triangle (a stratum starts)
//   add_events        add the waiting event rows (queue_event_row) to the
//                     event triangle
//   divide_events     divide the event triangle by a group's event count
//   events_term       the event triangle into the risk-set triangle, then
//                     the information term of every element
//   clear_events      zero the event triangle
//   queue_row, queue_event, flush
//                     triangle updates of censored rows and single-event
//                     groups wait in a queue of up to four and are swept
//                     in one pass over the triangle
//   finish            leave the information where the caller reads it
//
// Packed and Columns use two lanes (lanes.h); Packed4 holds four columns
// side by side in four-lane values, for a file compiled for a processor
// with 256-bit vectors (pass_avx2.cpp). Everything here has internal
// linkage, as in lanes.h.
#ifndef NORALIX_COX_PASS_LAYOUTS_H
#define NORALIX_COX_PASS_LAYOUTS_H

#include "core.h"
#include "lanes.h"

#include <utility>

namespace noralix {
namespace detail {
namespace {

using lanes::v2;

// Stack storage of the layouts: covariate rows of one block and a few
// p-vectors. Wider models take the plain pass.
constexpr int max_fast_p = 256;
constexpr int row_buffer = 4096;
constexpr int max_block = 32;

// Models up to this width take the packed layout.
constexpr int max_packed_p = 64;

// Rows or single-event groups a sweep applies at once.
constexpr int queue_len = 4;

#if defined(__GNUC__) || defined(__clang__)
#define NORALIX_INLINE inline __attribute__((always_inline))
#else
#define NORALIX_INLINE inline
#endif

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
#if NORALIX_HAVE_V4
    template <typename V4>
    V4 operator()(V4 diff) const { return (diff * lanes::splat4(w)) / lanes::splat4(denom); }
#endif
};

template <>
struct Term<false> {
    double q;
    v2 q2;
    Term(double, double, double q_) : q(q_), q2(lanes::splat(q_)) {}
    double operator()(double diff) const { return diff * q; }
    v2 operator()(v2 diff) const { return diff * q2; }
#if NORALIX_HAVE_V4
    template <typename V4>
    V4 operator()(V4 diff) const { return diff * lanes::splat4(q); }
#endif
};

// The one update of an information element: m += term(s - xs * xbar), with
// s the element's risk-set sum after the update, xs the risk-set sum of
// the element's column and xbar the mean of its row.
template <bool First, typename V>
NORALIX_INLINE V information(V m, V s, V xs, V xbar, const Term<First> &term)
{
    return m + term(s - xs * xbar);
}

// One queued slot's update of a triangle element: the row's product into
// the sum and, for a single-event group, the information term.
template <bool First, bool Event, typename V>
NORALIX_INLINE void slot_update(V &s, V &m, V xr, V x, V xs, V xbar, const Term<First> &term)
{
    s = s + xr * x;
    if (Event)
        m = information<First>(m, s, xs, xbar, term);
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

inline void put_mean(double *xbar, int i, v2 xb)
{
    lanes::store(xbar + i, xb);
}

inline void put_mean(v2 *xbar, int i, v2 xb)
{
    xbar[i] = lanes::splat(lanes::low(xb));
    xbar[i + 1] = lanes::splat(lanes::high(xb));
}

inline void put_mean(double *xbar, int i, double xb)
{
    xbar[i] = xb;
}

inline void put_mean(v2 *xbar, int i, double xb)
{
    xbar[i] = lanes::splat(xb);
}

// xsum += add; xs = xsum; xbar = xsum / denom; u -= w * xbar. The addends
// are the event sums or a single event's scaled row in either layout.
template <typename Add, typename Mean>
inline void mean_step(int p, double *xsum, const Add *add, Mean *xbar, double *xs, double *u,
                      double w, double denom)
{
    const v2 w2 = lanes::splat(w), d2 = lanes::splat(denom);
    int i = 0;
    for (; i + 1 < p; i += 2) {
        const v2 v = lanes::load(xsum + i) + added_pair(add, i);
        lanes::store(xsum + i, v);
        lanes::store(xs + i, v);
        const v2 xb = v / d2;
        put_mean(xbar, i, xb);
        lanes::store(u + i, lanes::load(u + i) - w2 * xb);
    }
    if (i < p) {
        xsum[i] += added(add, i);
        xs[i] = xsum[i];
        const double xb = xsum[i] / denom;
        put_mean(xbar, i, xb);
        u[i] -= w * xb;
    }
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

// The queue of triangle updates. Every element of the triangles is loaded
// once per sweep, receives the queued updates in the order the walk made
// them, and is stored once: each element sees exactly the operations of
// the walk, in the same order; only the traffic over the triangle drops. A
// slot holds a censored row (xxsum[c][a] += xr[a] * x[c]) or a group with
// a single event (the same, then the information term with the risk-set
// sums xs as they stood after that event's mean step). Snapshots carry
// slack elements after the last covariate, read by wide loads.
template <typename Cell, typename Mean, int MaxP, int Slack>
struct Queue {
    const double *x[queue_len];
    const Cell *xr[queue_len];
    double xs[queue_len][MaxP + Slack];
    Mean xbar[queue_len][MaxP];
    double w[queue_len], denom[queue_len], q[queue_len];
    int len;
    unsigned events;  // bit k set: slot k is a single-event group
};

// Runs the layout's sweep for the queue's length and pattern of events:
// one kernel per length and pattern, so that each slot's constants stay in
// registers and censored slots skip the information term.
template <class Layout, bool First, int N, unsigned... E>
NORALIX_INLINE void sweep_queue(Layout &lay, std::integer_sequence<unsigned, E...>)
{
    typedef void (*Kernel)(Layout &);
    static const Kernel kernels[] = {&Layout::template sweep<First, E, N>...};
    kernels[lay.queue.events](lay);
}

template <class Layout, bool First>
inline void flush(Layout &lay)
{
    switch (lay.queue.len) {
    case 0:
        return;
    case 1:
        sweep_queue<Layout, First, 1>(lay, std::make_integer_sequence<unsigned, 2>());
        break;
    case 2:
        sweep_queue<Layout, First, 2>(lay, std::make_integer_sequence<unsigned, 4>());
        break;
    case 3:
        sweep_queue<Layout, First, 3>(lay, std::make_integer_sequence<unsigned, 8>());
        break;
    default:
        sweep_queue<Layout, First, 4>(lay, std::make_integer_sequence<unsigned, 16>());
        break;
    }
    lay.queue.len = 0;
    lay.queue.events = 0;
}

// What the layouts share: the queue and the stack buffers of the walk.
// Rows and snapshots are read Slack - 1 elements past their end by the
// widest loads of the layout; those elements only ever meet lanes outside
// the triangle, and are zero where no neighbouring value lies.
template <typename CellT, typename MeanT, int MaxP, int RowCapacity, int Slack = 1>
struct LayoutBase {
    typedef CellT Cell;
    typedef MeanT Mean;
    typedef Queue<CellT, MeanT, MaxP, Slack> QueueType;
    static constexpr int max_p = MaxP;

    int p;
    int block;
    double rows[RowCapacity + Slack];
    Cell xr_rows[RowCapacity];
    double eta[max_block], risk[max_block];
    double first_x[MaxP + Slack];
    Cell first_xr[MaxP];
    Mean xbar[MaxP];
    double xs[MaxP + Slack];
    QueueType queue;
    // Event rows of a group of several events waiting to be added to the
    // event triangle, four per sweep.
    const double *ev_x[queue_len];
    const Cell *ev_xr[queue_len];
    int ev_len;

    explicit LayoutBase(int p_) : p(p_)
    {
        queue.len = 0;
        queue.events = 0;
        ev_len = 0;
        for (int i = p; i < p + Slack; i++) {
            for (int k = 0; k < queue_len; k++)
                queue.xs[k][i] = 0.0;
            first_x[i] = 0.0;
            xs[i] = 0.0;
        }
    }

    // The block's linear predictors and covariate rows (block_rows).
    void stage_rows(double *const *covar, const double *b, const double *offset, int lo,
                    int len)
    {
        block_rows(p, covar, b, offset, lo, len, block, eta, rows);
    }

    void begin_rows(int len)
    {
        for (int i = 0; i < Slack; i++)
            rows[len * p + i] = 0.0;
    }

    void queue_row(const double *x, const Cell *xr)
    {
        queue.x[queue.len] = x;
        queue.xr[queue.len] = xr;
        queue.len++;
    }

    // A single-event group: its mean step, then its slot.
    void queue_event(const double *x, const Cell *xr, double *xsum, double *u, double w,
                     double denom)
    {
        const int slot = queue.len;
        queue.x[slot] = x;
        queue.xr[slot] = xr;
        mean_step(p, xsum, xr, queue.xbar[slot], queue.xs[slot], u, w, denom);
        queue.w[slot] = w;
        queue.denom[slot] = denom;
        queue.q[slot] = w / denom;
        queue.events |= 1u << slot;
        queue.len++;
    }

    bool queue_full() const { return queue.len == queue_len; }

    void queue_event_row(const Cell *xr, const double *x)
    {
        ev_x[ev_len] = x;
        ev_xr[ev_len] = xr;
        ev_len++;
    }

    // Share step i of an Efron group, while the queue is empty: its mean
    // step, with the snapshot, means and term kept in the queue's slot i
    // for the sweep that applies up to four steps at once.
    void share_step(int i, double *xsum, const double *evxsum, double *u, double w,
                    double denom)
    {
        mean_step(p, xsum, evxsum, queue.xbar[i], queue.xs[i], u, w, denom);
        queue.w[i] = w;
        queue.denom[i] = denom;
        queue.q[i] = w / denom;
    }
};

// The terms of share steps 0 .. NS - 1 as share_step left them; a term
// past NS repeats step 0 and is never used.
template <bool First, int NS>
struct StepTerms {
    Term<First> t0, t1, t2, t3;
    template <class Q>
    explicit StepTerms(const Q &qu)
        : t0(qu.w[0], qu.denom[0], qu.q[0]),
          t1(qu.w[NS > 1 ? 1 : 0], qu.denom[NS > 1 ? 1 : 0], qu.q[NS > 1 ? 1 : 0]),
          t2(qu.w[NS > 2 ? 2 : 0], qu.denom[NS > 2 ? 2 : 0], qu.q[NS > 2 ? 2 : 0]),
          t3(qu.w[NS > 3 ? 3 : 0], qu.denom[NS > 3 ? 3 : 0], qu.q[NS > 3 ? 3 : 0]) {}
    NORALIX_INLINE const Term<First> &operator[](int r) const
    {
        return r == 0 ? t0 : r == 1 ? t1 : r == 2 ? t2 : t3;
    }
};

// One share step of an element: the event sum into the risk-set sum, then
// the information term with the step's snapshot and mean.
template <bool First, typename V>
NORALIX_INLINE void share_update(V &s, V &m, V e, V xs, V xbar, const Term<First> &term)
{
    s = s + e;
    m = information<First>(m, s, xs, xbar, term);
}

// The information terms of the ns (1 to 4) share steps staged by
// share_step, in one sweep over the triangle.
template <class Layout, bool First>
inline void share_terms(Layout &lay, int ns)
{
    switch (ns) {
    case 1:
        lay.template share_sweep<First, 1>();
        break;
    case 2:
        lay.template share_sweep<First, 2>();
        break;
    case 3:
        lay.template share_sweep<First, 3>();
        break;
    default:
        lay.template share_sweep<First, 4>();
        break;
    }
}

// Adds the waiting event rows to the event triangle, in the order they
// came: each element takes them one after another in one sweep.
template <class Layout>
inline void flush_events(Layout &lay)
{
    switch (lay.ev_len) {
    case 0:
        return;
    case 1:
        lay.template add_events<1>();
        break;
    case 2:
        lay.template add_events<2>();
        break;
    case 3:
        lay.template add_events<3>();
        break;
    default:
        lay.template add_events<4>();
        break;
    }
    lay.ev_len = 0;
}

// One event row for the event triangle; a full queue of them is swept.
template <class Layout>
inline void add_event(Layout &lay, const typename Layout::Cell *xr, const double *x)
{
    lay.queue_event_row(xr, x);
    if (lay.ev_len == queue_len)
        flush_events(lay);
}

// The column layout: the caller's triangles, column c holding rows a >= c,
// swept two rows at a time with an odd element at the end of a column.
struct Columns : LayoutBase<double, double, max_fast_p, row_buffer> {
    double **xxsum;
    double **evxxsum;
    double **imat;

    Columns(const CoxData &data, CoxWork &work)
        : LayoutBase(data.p), xxsum(work.xxsum), evxxsum(work.evxxsum), imat(work.imat)
    {
        block = p > 0 ? row_buffer / p : max_block;
        if (block > max_block)
            block = max_block;
    }

    static void put_pair(double *xr, int j, v2 v) { lanes::store(xr + j, v); }
    static void put_one(double *xr, int j, double v) { xr[j] = v; }
    static double value(const double *xr, int j) { return xr[j]; }

    void clear_sums()
    {
        for (int c = 0; c < p; c++) {
            double *s = xxsum[c];
            for (int a = c; a < p; a++)
                s[a] = 0.0;
        }
    }

    void clear_events()
    {
        for (int c = 0; c < p; c++) {
            double *e = evxxsum[c];
            for (int a = c; a < p; a++)
                e[a] = 0.0;
        }
    }

    // evxxsum[c][a] += xr[a] * x[c] over the triangle a >= c, for each
    // waiting event row in turn.
    template <int N>
    void add_events()
    {
        for (int c = 0; c < p; c++) {
            double *s = evxxsum[c];
            double xc[queue_len];
            v2 x2[queue_len];
#pragma GCC unroll 4
            for (int k = 0; k < N; k++) {
                xc[k] = ev_x[k][c];
                x2[k] = lanes::splat(xc[k]);
            }
            int a = c;
            for (; a + 1 < p; a += 2) {
                v2 sv = lanes::load(s + a);
#pragma GCC unroll 4
                for (int k = 0; k < N; k++)
                    sv = sv + lanes::load(ev_xr[k] + a) * x2[k];
                lanes::store(s + a, sv);
            }
            if (a < p) {
                double sv = s[a];
#pragma GCC unroll 4
                for (int k = 0; k < N; k++)
                    sv += ev_xr[k][a] * xc[k];
                s[a] = sv;
            }
        }
    }

    template <bool Reciprocal>
    void divide_events(double d)
    {
        const double inv = 1.0 / d;
        for (int c = 0; c < p; c++) {
            double *e = evxxsum[c];
            for (int a = c; a < p; a++)
                e[a] = Reciprocal ? e[a] * inv : e[a] / d;
        }
    }

    template <bool First>
    void events_term(const Term<First> &term)
    {
        for (int c = 0; c < p; c++) {
            double *s = xxsum[c];
            double *m = imat[c];
            const double *e = evxxsum[c];
            const double xs1 = xs[c];
            const v2 xs2 = lanes::splat(xs1);
            int a = c;
            for (; a + 1 < p; a += 2) {
                const v2 sv = lanes::load(s + a) + lanes::load(e + a);
                lanes::store(s + a, sv);
                lanes::store(m + a, information<First>(lanes::load(m + a), sv, xs2,
                                                       lanes::load(xbar + a), term));
            }
            if (a < p) {
                const double sv = s[a] + e[a];
                s[a] = sv;
                m[a] = information<First>(m[a], sv, xs1, xbar[a], term);
            }
        }
    }

    template <bool First, int NS>
    void share_sweep()
    {
        const StepTerms<First, NS> terms(queue);
        for (int c = 0; c < p; c++) {
            double *s = xxsum[c];
            double *m = imat[c];
            const double *e = evxxsum[c];
            double xs1[queue_len];
            v2 xs2[queue_len];
#pragma GCC unroll 4
            for (int r = 0; r < NS; r++) {
                xs1[r] = queue.xs[r][c];
                xs2[r] = lanes::splat(xs1[r]);
            }
            int a = c;
            for (; a + 1 < p; a += 2) {
                const v2 ev = lanes::load(e + a);
                v2 sv = lanes::load(s + a), mv = lanes::load(m + a);
#pragma GCC unroll 4
                for (int r = 0; r < NS; r++)
                    share_update<First>(sv, mv, ev, xs2[r], lanes::load(queue.xbar[r] + a),
                                        terms[r]);
                lanes::store(s + a, sv);
                lanes::store(m + a, mv);
            }
            if (a < p) {
                double sv = s[a], mv = m[a];
#pragma GCC unroll 4
                for (int r = 0; r < NS; r++)
                    share_update<First>(sv, mv, e[a], xs1[r], queue.xbar[r][a], terms[r]);
                s[a] = sv;
                m[a] = mv;
            }
        }
    }

    // One slot's operands for column c.
    template <bool First, bool Event>
    struct Slot {
        const double *xr, *xbar;
        double x, xs;
        v2 x2, xs2;
        Term<First> term;

        Slot(const QueueType &qu, int k)
            : xr(qu.xr[k]), xbar(qu.xbar[k]), x(0.0), xs(0.0),
              term(qu.w[k], qu.denom[k], qu.q[k]) {}
        NORALIX_INLINE void column(const QueueType &qu, int k, int c)
        {
            x = qu.x[k][c];
            x2 = lanes::splat(x);
            if (Event) {
                xs = qu.xs[k][c];
                xs2 = lanes::splat(xs);
            }
        }
        NORALIX_INLINE void pair(v2 &s, v2 &m, int a) const
        {
            slot_update<First, Event>(s, m, lanes::load(xr + a), x2, xs2,
                                      Event ? lanes::load(xbar + a) : x2, term);
        }
        NORALIX_INLINE void single(double &s, double &m, int a) const
        {
            slot_update<First, Event>(s, m, xr[a], x, xs, Event ? xbar[a] : x, term);
        }
    };

    template <bool First, unsigned Events, int N>
    static void sweep(Columns &lay)
    {
        const int p = lay.p;
        const auto &qu = lay.queue;
        Slot<First, (Events & 1u) != 0> s0(qu, 0);
        Slot<First, (Events & 2u) != 0> s1(qu, N > 1 ? 1 : 0);
        Slot<First, (Events & 4u) != 0> s2(qu, N > 2 ? 2 : 0);
        Slot<First, (Events & 8u) != 0> s3(qu, N > 3 ? 3 : 0);
        for (int c = 0; c < p; c++) {
            double *s = lay.xxsum[c];
            double *m = lay.imat[c];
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

    void finish(CoxWork &) {}
};

// The packed layout, for models of up to max_packed_p covariates: both
// triangles live on the stack for the length of the pass, columns 2t and
// 2t + 1 side by side, one two-lane value per row a >= 2t, lane 0 holding
// (2t, a) and lane 1 (2t + 1, a). Row 2t of lane 1, and lane 1 throughout
// when 2t + 1 equals p, lie outside the triangle: they receive arithmetic
// on whatever the neighbouring values are and are never read back, so
// every element of the triangle still sees exactly the operations of the
// walk. The information is copied into this layout before the walk and
// back after it, so it accumulates from the values the caller left there.
// Against the column layout this removes the odd element at the end of
// every column and halves the number of columns a sweep starts. Scaled rows
// hold each value in both lanes.
constexpr int packed_size = (max_packed_p / 2) * (max_packed_p / 2 + 1);

struct Packed : LayoutBase<v2, v2, max_packed_p, max_block * max_packed_p> {
    int total;
    v2 sums[packed_size], info[packed_size], ev[packed_size];

    Packed(const CoxData &data, CoxWork &work) : LayoutBase(data.p)
    {
        block = max_block;
        total = 0;
        for (int c0 = 0; c0 < p; c0 += 2)
            total += p - c0;
        for (int i = 0; i < total; i++)
            ev[i] = lanes::splat(0.0);
        v2 *to = info;
        for (int c0 = 0; c0 < p; c0 += 2) {
            const int c1 = c0 + 1;
            for (int a = c0; a < p; a++) {
                const v2 v = {work.imat[c0][a], a >= c1 ? work.imat[c1][a] : 0.0};
                *to++ = v;
            }
        }
    }

    static void put_pair(v2 *xr, int j, v2 v)
    {
        xr[j] = lanes::splat(lanes::low(v));
        xr[j + 1] = lanes::splat(lanes::high(v));
    }
    static void put_one(v2 *xr, int j, double v) { xr[j] = lanes::splat(v); }
    static double value(const v2 *xr, int j) { return lanes::low(xr[j]); }

    void clear_sums()
    {
        for (int i = 0; i < total; i++)
            sums[i] = lanes::splat(0.0);
    }

    void clear_events()
    {
        for (int i = 0; i < total; i++)
            ev[i] = lanes::splat(0.0);
    }

    template <int N>
    void add_events()
    {
        v2 *sum = ev;
        for (int c0 = 0; c0 < p; c0 += 2) {
            v2 x2[queue_len];
#pragma GCC unroll 4
            for (int k = 0; k < N; k++)
                x2[k] = lanes::load(ev_x[k] + c0);
            v2 *s = sum - c0;
            for (int a = c0; a < p; a++) {
                v2 sv = s[a];
#pragma GCC unroll 4
                for (int k = 0; k < N; k++)
                    sv = sv + ev_xr[k][a] * x2[k];
                s[a] = sv;
            }
            sum += p - c0;
        }
    }

    template <bool Reciprocal>
    void divide_events(double d)
    {
        const v2 inv = lanes::splat(1.0 / d), d2 = lanes::splat(d);
        for (int i = 0; i < total; i++)
            ev[i] = Reciprocal ? ev[i] * inv : ev[i] / d2;
    }

    template <bool First>
    void events_term(const Term<First> &term)
    {
        v2 *sp = sums, *mp = info;
        const v2 *ep = ev;
        for (int c0 = 0; c0 < p; c0 += 2) {
            const v2 xs2 = lanes::load(xs + c0);
            v2 *s = sp - c0;
            v2 *m = mp - c0;
            const v2 *e = ep - c0;
            for (int a = c0; a < p; a++) {
                const v2 sv = s[a] + e[a];
                s[a] = sv;
                m[a] = information<First>(m[a], sv, xs2, xbar[a], term);
            }
            sp += p - c0;
            mp += p - c0;
            ep += p - c0;
        }
    }

    template <bool First, int NS>
    void share_sweep()
    {
        const StepTerms<First, NS> terms(queue);
        v2 *sp = sums, *mp = info;
        const v2 *ep = ev;
        for (int c0 = 0; c0 < p; c0 += 2) {
            v2 xs2[queue_len];
#pragma GCC unroll 4
            for (int r = 0; r < NS; r++)
                xs2[r] = lanes::load(queue.xs[r] + c0);
            v2 *s = sp - c0;
            v2 *m = mp - c0;
            const v2 *e = ep - c0;
            for (int a = c0; a < p; a++) {
                const v2 ev_a = e[a];
                v2 sv = s[a], mv = m[a];
#pragma GCC unroll 4
                for (int r = 0; r < NS; r++)
                    share_update<First>(sv, mv, ev_a, xs2[r], queue.xbar[r][a], terms[r]);
                s[a] = sv;
                m[a] = mv;
            }
            sp += p - c0;
            mp += p - c0;
            ep += p - c0;
        }
    }

    template <bool First, bool Event>
    struct Slot {
        const v2 *xr, *xbar;
        v2 x2, xs2;
        Term<First> term;

        Slot(const QueueType &qu, int k)
            : xr(qu.xr[k]), xbar(qu.xbar[k]), x2(lanes::splat(0.0)), xs2(lanes::splat(0.0)),
              term(qu.w[k], qu.denom[k], qu.q[k]) {}
        NORALIX_INLINE void column(const QueueType &qu, int k, int c0)
        {
            x2 = lanes::load(qu.x[k] + c0);
            if (Event)
                xs2 = lanes::load(qu.xs[k] + c0);
        }
        NORALIX_INLINE void update(v2 &s, v2 &m, int a) const
        {
            slot_update<First, Event>(s, m, xr[a], x2, xs2, Event ? xbar[a] : x2, term);
        }
    };

    template <bool First, unsigned Events, int N>
    static void sweep(Packed &lay)
    {
        const int p = lay.p;
        const auto &qu = lay.queue;
        Slot<First, (Events & 1u) != 0> s0(qu, 0);
        Slot<First, (Events & 2u) != 0> s1(qu, N > 1 ? 1 : 0);
        Slot<First, (Events & 4u) != 0> s2(qu, N > 2 ? 2 : 0);
        Slot<First, (Events & 8u) != 0> s3(qu, N > 3 ? 3 : 0);
        v2 *sums = lay.sums, *info = lay.info;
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

    void finish(CoxWork &work)
    {
        const v2 *from = info;
        for (int c0 = 0; c0 < p; c0 += 2) {
            const int c1 = c0 + 1;
            for (int a = c0; a < p; a++) {
                const v2 v = *from++;
                work.imat[c0][a] = lanes::low(v);
                if (a >= c1)
                    work.imat[c1][a] = lanes::high(v);
            }
        }
    }
};

#if NORALIX_HAVE_V4

using lanes::v4;

// The packed layout four columns wide: columns 4t .. 4t + 3 side by side,
// one four-lane value per row a >= 4t, lane l holding (4t + l, a); lanes
// with 4t + l > a, or 4t + l >= p, lie outside the triangle exactly as lane
// 1 does in Packed. Scaled rows and means are plain values, broadcast to
// four lanes where they are used. Without a target that has 256-bit
// vectors a compiler splits every operation in two, which keeps every bit
// but none of the speed; pass_avx2.cpp is where it is meant to be built.
constexpr int packed4_size = (max_packed_p / 4) * (max_packed_p / 2 + 2);

// block_rows four columns and four observations at a time: a 4-by-4
// transpose stores whole rows of four, and each eta still takes its terms
// in ascending covariate order. Columns left over go two and one at a
// time, observations left over one at a time, after the columns before
// them and before the columns after them.
inline void block_rows4(int p, double *const *covar, const double *b, const double *offset,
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
    const int tail = len % 4;
    int j = 0;
    for (; j + 3 < p; j += 4) {
        const double *c0 = covar[j] + lo, *c1 = covar[j + 1] + lo;
        const double *c2 = covar[j + 2] + lo, *c3 = covar[j + 3] + lo;
        const v4 b0 = lanes::splat4(b[j]), b1 = lanes::splat4(b[j + 1]);
        const v4 b2 = lanes::splat4(b[j + 2]), b3 = lanes::splat4(b[j + 3]);
        for (int m = len - tail; m < len; m++) {
            eta[m] += b[j] * c0[m];
            eta[m] += b[j + 1] * c1[m];
            eta[m] += b[j + 2] * c2[m];
            eta[m] += b[j + 3] * c3[m];
            rows[m * p + j] = c0[m];
            rows[m * p + j + 1] = c1[m];
            rows[m * p + j + 2] = c2[m];
            rows[m * p + j + 3] = c3[m];
        }
        for (int m = len - tail - 4; m >= 0; m -= 4) {
            const v4 x0 = lanes::load4(c0 + m), x1 = lanes::load4(c1 + m);
            const v4 x2 = lanes::load4(c2 + m), x3 = lanes::load4(c3 + m);
            lanes::store4(eta + m, (((lanes::load4(eta + m) + b0 * x0) + b1 * x1) + b2 * x2) +
                                       b3 * x3);
            const v4 t0 = NORALIX_SHUFFLE4(x0, x1, 0, 4, 2, 6);
            const v4 t1 = NORALIX_SHUFFLE4(x0, x1, 1, 5, 3, 7);
            const v4 t2 = NORALIX_SHUFFLE4(x2, x3, 0, 4, 2, 6);
            const v4 t3 = NORALIX_SHUFFLE4(x2, x3, 1, 5, 3, 7);
            lanes::store4(rows + m * p + j, NORALIX_SHUFFLE4(t0, t2, 0, 1, 4, 5));
            lanes::store4(rows + (m + 1) * p + j, NORALIX_SHUFFLE4(t1, t3, 0, 1, 4, 5));
            lanes::store4(rows + (m + 2) * p + j, NORALIX_SHUFFLE4(t0, t2, 2, 3, 6, 7));
            lanes::store4(rows + (m + 3) * p + j, NORALIX_SHUFFLE4(t1, t3, 2, 3, 6, 7));
        }
    }
    for (; j < p; j++) {
        const double *col = covar[j] + lo;
        const double bj = b[j];
        for (int m = 0; m < len; m++) {
            eta[m] += bj * col[m];
            rows[m * p + j] = col[m];
        }
    }
}

struct Packed4 : LayoutBase<double, double, max_packed_p, max_block * max_packed_p, 4> {
    int total;
    v4 sums[packed4_size], info[packed4_size], ev[packed4_size];

    Packed4(const CoxData &data, CoxWork &work) : LayoutBase(data.p)
    {
        block = max_block;
        total = 0;
        for (int c0 = 0; c0 < p; c0 += 4)
            total += p - c0;
        for (int i = 0; i < total; i++)
            ev[i] = lanes::splat4(0.0);
        v4 *to = info;
        for (int c0 = 0; c0 < p; c0 += 4)
            for (int a = c0; a < p; a++) {
                v4 v = lanes::splat4(0.0);
                for (int l = 0; l < 4; l++)
                    if (c0 + l <= a)
                        v[l] = work.imat[c0 + l][a];
                *to++ = v;
            }
    }

    static void put_pair(double *xr, int j, v2 v) { lanes::store(xr + j, v); }
    static void put_one(double *xr, int j, double v) { xr[j] = v; }
    static double value(const double *xr, int j) { return xr[j]; }

    void stage_rows(double *const *covar, const double *b, const double *offset, int lo,
                    int len)
    {
        block_rows4(p, covar, b, offset, lo, len, block, eta, rows);
    }

    void clear_sums()
    {
        for (int i = 0; i < total; i++)
            sums[i] = lanes::splat4(0.0);
    }

    void clear_events()
    {
        for (int i = 0; i < total; i++)
            ev[i] = lanes::splat4(0.0);
    }

    template <int N>
    void add_events()
    {
        v4 *sum = ev;
        for (int c0 = 0; c0 < p; c0 += 4) {
            v4 x4[queue_len];
#pragma GCC unroll 4
            for (int k = 0; k < N; k++)
                x4[k] = lanes::load4(ev_x[k] + c0);
            v4 *s = sum - c0;
            for (int a = c0; a < p; a++) {
                v4 sv = s[a];
#pragma GCC unroll 4
                for (int k = 0; k < N; k++)
                    sv = sv + lanes::splat4(ev_xr[k][a]) * x4[k];
                s[a] = sv;
            }
            sum += p - c0;
        }
    }

    template <bool Reciprocal>
    void divide_events(double d)
    {
        const v4 inv = lanes::splat4(1.0 / d), d4 = lanes::splat4(d);
        for (int i = 0; i < total; i++)
            ev[i] = Reciprocal ? ev[i] * inv : ev[i] / d4;
    }

    template <bool First>
    void events_term(const Term<First> &term)
    {
        v4 *sp = sums, *mp = info;
        const v4 *ep = ev;
        for (int c0 = 0; c0 < p; c0 += 4) {
            const v4 xs4 = lanes::load4(xs + c0);
            v4 *s = sp - c0;
            v4 *m = mp - c0;
            const v4 *e = ep - c0;
            for (int a = c0; a < p; a++) {
                const v4 sv = s[a] + e[a];
                s[a] = sv;
                m[a] = information<First>(m[a], sv, xs4, lanes::splat4(xbar[a]), term);
            }
            sp += p - c0;
            mp += p - c0;
            ep += p - c0;
        }
    }

    template <bool First, int NS>
    void share_sweep()
    {
        const StepTerms<First, NS> terms(queue);
        v4 *sp = sums, *mp = info;
        const v4 *ep = ev;
        for (int c0 = 0; c0 < p; c0 += 4) {
            v4 xs4[queue_len];
#pragma GCC unroll 4
            for (int r = 0; r < NS; r++)
                xs4[r] = lanes::load4(queue.xs[r] + c0);
            v4 *s = sp - c0;
            v4 *m = mp - c0;
            const v4 *e = ep - c0;
            for (int a = c0; a < p; a++) {
                const v4 ev_a = e[a];
                v4 sv = s[a], mv = m[a];
#pragma GCC unroll 4
                for (int r = 0; r < NS; r++)
                    share_update<First>(sv, mv, ev_a, xs4[r], lanes::splat4(queue.xbar[r][a]),
                                        terms[r]);
                s[a] = sv;
                m[a] = mv;
            }
            sp += p - c0;
            mp += p - c0;
            ep += p - c0;
        }
    }

    template <bool First, bool Event>
    struct Slot {
        const double *xr, *xbar;
        v4 x4, xs4;
        Term<First> term;

        Slot(const QueueType &qu, int k)
            : xr(qu.xr[k]), xbar(qu.xbar[k]), x4(lanes::splat4(0.0)),
              xs4(lanes::splat4(0.0)), term(qu.w[k], qu.denom[k], qu.q[k]) {}
        NORALIX_INLINE void column(const QueueType &qu, int k, int c0)
        {
            x4 = lanes::load4(qu.x[k] + c0);
            if (Event)
                xs4 = lanes::load4(qu.xs[k] + c0);
        }
        NORALIX_INLINE void update(v4 &s, v4 &m, int a) const
        {
            const v4 xr4 = lanes::splat4(xr[a]);
            slot_update<First, Event>(s, m, xr4, x4, xs4, Event ? lanes::splat4(xbar[a]) : xr4,
                                      term);
        }
    };

    template <bool First, unsigned Events, int N>
    static void sweep(Packed4 &lay)
    {
        const int p = lay.p;
        const auto &qu = lay.queue;
        Slot<First, (Events & 1u) != 0> s0(qu, 0);
        Slot<First, (Events & 2u) != 0> s1(qu, N > 1 ? 1 : 0);
        Slot<First, (Events & 4u) != 0> s2(qu, N > 2 ? 2 : 0);
        Slot<First, (Events & 8u) != 0> s3(qu, N > 3 ? 3 : 0);
        v4 *sums = lay.sums, *info = lay.info;
        for (int c0 = 0; c0 < p; c0 += 4) {
            s0.column(qu, 0, c0);
            if (N > 1)
                s1.column(qu, 1, c0);
            if (N > 2)
                s2.column(qu, 2, c0);
            if (N > 3)
                s3.column(qu, 3, c0);
            v4 *s = sums - c0;
            v4 *m = info - c0;
            for (int a = c0; a < p; a++) {
                v4 sv = s[a];
                v4 mv = Events != 0 ? m[a] : lanes::splat4(0.0);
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

    void finish(CoxWork &work)
    {
        const v4 *from = info;
        for (int c0 = 0; c0 < p; c0 += 4)
            for (int a = c0; a < p; a++) {
                const v4 v = *from++;
                for (int l = 0; l < 4; l++)
                    if (c0 + l <= a)
                        work.imat[c0 + l][a] = v[l];
            }
    }
};

#endif

}
}
}

#endif
