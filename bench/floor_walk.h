// The honest floor of an iteration pass: all the arithmetic a pass must do
// on the benchmark's data (one stratum, unit weights, no offsets), in the
// order that defines the results, and nothing else, arranged as fast as
// this author could make it. Per row one exp and the risk-weighted sums;
// per event the score; per event group one log (Efron: one per share step),
// the mean step (p divisions) and the information term over the triangle.
// What the library's pass does beyond it is the price of generality:
// strata, case weights, offsets.
//
// How:
// - Linear predictors a block of observations at a time, L observations
//   side by side, each still adding its terms in ascending covariate order;
//   the same sweep transposes the block's columns into rows of the block
//   buffer (bounded: two buffers of B rows, used in turn).
// - Triangles packed L columns side by side, one L-lane value per row.
// - Censored rows and single-event groups queue four at a time and are
//   swept once, by one kernel per queue length and pattern of events. A
//   single event joins the queue after the censored rows of its group,
//   which is where its addition to the risk-set sums falls anyway. Queued
//   rows are read where they were staged; only a row whose buffer is about
//   to be restaged is copied out first, so no block boundary forces a sweep.
// - A group of several events adds its events to the event triangle four
//   per sweep; the last of them go into the sweep of the group's first
//   (Breslow: only) information term, which takes up to four Efron share
//   steps at once. Efron's division of the event sums by d happens once
//   per group, by the exact reciprocal when d is a power of two.
// - Multiplications by a weight of 1 are left out: they change no bit.
//
// Everything has internal linkage, so that floor_avx2.cpp compiles its own
// four-lane copy for AVX2 (see src/cox/pass_avx2.cpp for why).
#ifndef NORALIX_BENCH_FLOOR_WALK_H
#define NORALIX_BENCH_FLOOR_WALK_H

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "floor.h"

namespace bench {
namespace {

template <int L>
struct Lane;
template <>
struct Lane<2> {
    typedef double type __attribute__((vector_size(16)));
};
#if defined(__AVX__) || defined(NORALIX_FLOOR_FOUR)
template <>
struct Lane<4> {
    typedef double type __attribute__((vector_size(32)));
};
typedef long long mask4 __attribute__((vector_size(32)));
#if defined(__clang__)
#define FLOOR_SHUFFLE4(a, b, i, j, k, l) __builtin_shufflevector(a, b, i, j, k, l)
#else
#define FLOOR_SHUFFLE4(a, b, i, j, k, l) __builtin_shuffle(a, b, mask4{i, j, k, l})
#endif
#endif
typedef long long mask2 __attribute__((vector_size(16)));
#if defined(__clang__)
#define FLOOR_SHUFFLE2(a, b, i, j) __builtin_shufflevector(a, b, i, j)
#else
#define FLOOR_SHUFFLE2(a, b, i, j) __builtin_shuffle(a, b, mask2{i, j})
#endif

#define FLOOR_INLINE inline __attribute__((always_inline))

// One double in every lane, written as an initialiser so that the compiler
// sees a broadcast (one instruction from memory) rather than lane inserts.
template <typename V>
FLOOR_INLINE V splat(double x);

template <>
FLOOR_INLINE Lane<2>::type splat<Lane<2>::type>(double x)
{
    Lane<2>::type v = {x, x};
    return v;
}

#if defined(__AVX__) || defined(NORALIX_FLOOR_FOUR)
template <>
FLOOR_INLINE Lane<4>::type splat<Lane<4>::type>(double x)
{
    Lane<4>::type v = {x, x, x, x};
    return v;
}
#endif

template <typename V>
FLOOR_INLINE V load(const double *p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
FLOOR_INLINE void store(double *p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

// Rows per block at most: 32, or 64 for rows wider than 32 covariates, whose
// column reads stream better in longer runs (measured at p = 50).
constexpr int floor_block = 64;

// How the sweeps read a scaled row or a mean: four lanes broadcast a
// double from memory in one instruction; two lanes without AVX have no
// such load, so their rows and means hold each value in both lanes.
template <int L>
struct CellOf {
    typedef double type;
    typedef typename Lane<L>::type V;
    static FLOOR_INLINE V bcast(double c) { return splat<V>(c); }
    // Values j .. j + L - 1 of a row.
    static FLOOR_INLINE void put(double *row, int j, V v) { store<V>(row + j, v); }
};

template <>
struct CellOf<2> {
    typedef Lane<2>::type V;
    typedef V type;
    static FLOOR_INLINE V bcast(V c) { return c; }
    static FLOOR_INLINE void put(V *row, int j, V v)
    {
        row[j] = splat<V>(v[0]);
        row[j + 1] = splat<V>(v[1]);
    }
};
constexpr int queue_len = 4;

constexpr int triangle_cells(int p, int lanes)
{
    int total = 0;
    for (int c0 = 0; c0 < p; c0 += lanes)
        total += p - c0;
    return total;
}

template <int L>
struct Floor {
    typedef typename Lane<L>::type V;
    typedef CellOf<L> Cells;
    typedef typename Cells::type Cell;
    static constexpr bool split = !std::is_same<Cell, double>::value;
    static constexpr int maxP = floor_max_p + L;
    static constexpr int cells = triangle_cells(floor_max_p, L);
    // A pointer's block tag when its row has been copied out of the
    // block buffers.
    static constexpr int held = -1;

    int n, p, P, total, block;
    const double *time;
    const int *status;
    double *const *covar;

    V sums[cells], info[cells], ev[cells];
    alignas(32) double rows[2][floor_block * maxP];
    // Scaled rows: as doubles (event rows only, when the cells are pairs)
    // and as cells.
    alignas(32) double xrs[2][floor_block * maxP];
    alignas(32) Cell xrc[split ? 2 : 1][split ? floor_block * maxP : 1];
    double eta[floor_block], risk[floor_block];
    alignas(32) double xsum[maxP], u[maxP], evxsum[maxP];

    // Censored rows and single-event groups waiting for a sweep.
    const double *qx[queue_len];
    const Cell *qxr[queue_len];
    int qtag[queue_len];
    alignas(32) double qxs[queue_len][maxP];
    alignas(32) Cell qxbar[queue_len][maxP];
    alignas(32) double qhold_x[queue_len][maxP];
    alignas(32) Cell qhold_xr[queue_len][maxP];
    double qq[queue_len];
    int qn;
    unsigned qevents;

    // Events of the current group not yet in the event triangle.
    const double *ex[queue_len], *exr[queue_len];
    const Cell *exc[queue_len];
    int etag[queue_len];
    alignas(32) double ehold_x[queue_len][maxP], ehold_xr[queue_len][maxP];
    alignas(32) Cell ehold_xc[queue_len][maxP];
    int en;

    // Up to four share steps of an event group.
    alignas(32) double sxs[queue_len][maxP];
    alignas(32) Cell sxbar[queue_len][maxP];
    double sq[queue_len];

    explicit Floor(const FloorInput &in)
        : n(in.n), p(in.p), time(in.time), status(in.status), covar(in.covar)
    {
        P = (p + L - 1) / L * L;
        total = triangle_cells(p, L);
        block = P > 32 ? 64 : 32;
        // Staging writes only the first p columns of a row.
        for (int buf = 0; buf < 2; buf++)
            for (int m = 0; m < floor_block; m++)
                for (int j = p; j < P; j++)
                    rows[buf][m * P + j] = 0.0;
    }

    // Linear predictors and rows of observations lo .. lo + len - 1.
    void stage(int lo, int len, int buf, const double *b)
    {
        double *R = rows[buf];
        // The next block's columns, which come in a burst.
        const int next = lo - block > 0 ? lo - block : 0;
        for (int j = 0; j < p; j++)
            for (int m = lo - 1; m >= next; m -= 8)
                __builtin_prefetch(covar[j] + m);
        for (int m = 0; m < len; m++)
            eta[m] = 0.0;
        const int tail = len % L;
        int j = 0;
        for (; j + L <= p; j += L) {
            const double *c[L];
            for (int l = 0; l < L; l++)
                c[l] = covar[j + l] + lo;
            for (int m = len - tail; m < len; m++)
                for (int l = 0; l < L; l++) {
                    eta[m] = eta[m] + b[j + l] * c[l][m];
                    R[m * P + j + l] = c[l][m];
                }
            transpose_block(c, b + j, len - tail, R + j);
        }
        for (; j < p; j++) {
            const double *c = covar[j] + lo;
            const double bj = b[j];
            for (int m = len - 1; m >= 0; m--) {
                eta[m] = eta[m] + bj * c[m];
                R[m * P + j] = c[m];
            }
        }
        for (int m = 0; m < len; m++)
            risk[m] = std::exp(eta[m]);
    }

    // L columns c of observations 0 .. upto - 1 (upto a multiple of L):
    // eta += b * x column by column, and an L-by-L transpose into rows.
    FLOOR_INLINE void transpose_block(const double *const *c, const double *bj, int upto,
                                      double *R)
    {
        V bl[L];
        for (int l = 0; l < L; l++)
            bl[l] = splat<V>(bj[l]);
        for (int m = upto - L; m >= 0; m -= L) {
            V x[L];
            for (int l = 0; l < L; l++)
                x[l] = load<V>(c[l] + m);
            V e = load<V>(eta + m);
            for (int l = 0; l < L; l++)
                e = e + bl[l] * x[l];
            store<V>(eta + m, e);
            transpose_store(x, R + m * P);
        }
    }

    static FLOOR_INLINE void transpose_store(const typename Lane<2>::type *x, double *R,
                                             int P)
    {
        store(R, FLOOR_SHUFFLE2(x[0], x[1], 0, 2));
        store(R + P, FLOOR_SHUFFLE2(x[0], x[1], 1, 3));
    }
#if defined(__AVX__) || defined(NORALIX_FLOOR_FOUR)
    static FLOOR_INLINE void transpose_store(const typename Lane<4>::type *x, double *R,
                                             int P)
    {
        typedef typename Lane<4>::type V4;
        const V4 t0 = FLOOR_SHUFFLE4(x[0], x[1], 0, 4, 2, 6);
        const V4 t1 = FLOOR_SHUFFLE4(x[0], x[1], 1, 5, 3, 7);
        const V4 t2 = FLOOR_SHUFFLE4(x[2], x[3], 0, 4, 2, 6);
        const V4 t3 = FLOOR_SHUFFLE4(x[2], x[3], 1, 5, 3, 7);
        store(R, FLOOR_SHUFFLE4(t0, t2, 0, 1, 4, 5));
        store(R + P, FLOOR_SHUFFLE4(t1, t3, 0, 1, 4, 5));
        store(R + 2 * P, FLOOR_SHUFFLE4(t0, t2, 2, 3, 6, 7));
        store(R + 3 * P, FLOOR_SHUFFLE4(t1, t3, 2, 3, 6, 7));
    }
#endif
    FLOOR_INLINE void transpose_store(const V *x, double *R) { transpose_store(x, R, P); }

    // Queued rows and the group's pending events whose block buffer is
    // about to be restaged move to their own copies.
    void release(int tag)
    {
        for (int k = 0; k < qn; k++)
            if (qtag[k] != held && qtag[k] <= tag) {
                std::memcpy(qhold_x[k], qx[k], P * sizeof(double));
                std::memcpy(qhold_xr[k], qxr[k], P * sizeof(Cell));
                qx[k] = qhold_x[k];
                qxr[k] = qhold_xr[k];
                qtag[k] = held;
            }
        for (int k = 0; k < en; k++)
            if (etag[k] != held && etag[k] <= tag) {
                std::memcpy(ehold_x[k], ex[k], P * sizeof(double));
                std::memcpy(ehold_xr[k], exr[k], P * sizeof(double));
                std::memcpy(ehold_xc[k], exc[k], P * sizeof(Cell));
                ex[k] = ehold_x[k];
                exr[k] = ehold_xr[k];
                exc[k] = ehold_xc[k];
                etag[k] = held;
            }
    }

    template <unsigned Events, int N>
    static void sweep(Floor &f)
    {
        const int p = f.p;
        const Cell *xr[queue_len], *xbar[queue_len];
        V x[queue_len], xs[queue_len], q[queue_len];
#pragma GCC unroll 4
        for (int k = 0; k < N; k++) {
            xr[k] = f.qxr[k];
            xbar[k] = f.qxbar[k];
            q[k] = splat<V>(f.qq[k]);
        }
        V *sp = f.sums, *mp = f.info;
        for (int c0 = 0; c0 < p; c0 += L) {
#pragma GCC unroll 4
            for (int k = 0; k < N; k++) {
                x[k] = load<V>(f.qx[k] + c0);
                if ((Events >> k) & 1u)
                    xs[k] = load<V>(f.qxs[k] + c0);
            }
            V *s = sp - c0, *m = mp - c0;
            for (int a = c0; a < p; a++) {
                V sv = s[a];
                V mv = Events != 0 ? m[a] : splat<V>(0.0);
#pragma GCC unroll 4
                for (int k = 0; k < N; k++) {
                    sv = sv + Cells::bcast(xr[k][a]) * x[k];
                    if ((Events >> k) & 1u)
                        mv = mv + (sv - xs[k] * Cells::bcast(xbar[k][a])) * q[k];
                }
                s[a] = sv;
                if (Events != 0)
                    m[a] = mv;
            }
            sp += p - c0;
            mp += p - c0;
        }
    }

    template <int N, unsigned... E>
    void sweep_n(std::integer_sequence<unsigned, E...>)
    {
        typedef void (*Kernel)(Floor &);
        static const Kernel kernels[] = {&Floor::template sweep<E, N>...};
        kernels[qevents](*this);
    }

    void flush()
    {
        switch (qn) {
        case 0:
            return;
        case 1:
            sweep_n<1>(std::make_integer_sequence<unsigned, 2>());
            break;
        case 2:
            sweep_n<2>(std::make_integer_sequence<unsigned, 4>());
            break;
        case 3:
            sweep_n<3>(std::make_integer_sequence<unsigned, 8>());
            break;
        default:
            sweep_n<4>(std::make_integer_sequence<unsigned, 16>());
            break;
        }
        qn = 0;
        qevents = 0;
    }

    // One sweep of an event group: NE pending events into the event sums
    // (which start from the event triangle if FromEv, from zero otherwise),
    // the sums divided by d (Div 1: by the reciprocal, 2: dividing), kept
    // in the event triangle if Store, then NS share steps: the sums into
    // the risk-set sums and the information term of each step.
    template <int NE, bool FromEv, int Div, bool Store, int NS>
    void group_sweep(double d)
    {
        const Cell *xr[queue_len], *xbar[queue_len];
        V x[queue_len], xs[queue_len], q[queue_len];
        const V dv = splat<V>(Div == 1 ? 1.0 / d : d);
#pragma GCC unroll 4
        for (int k = 0; k < NE; k++)
            xr[k] = exc[k];
#pragma GCC unroll 4
        for (int r = 0; r < NS; r++) {
            xbar[r] = sxbar[r];
            q[r] = splat<V>(sq[r]);
        }
        V *sp = sums, *mp = info, *ep = ev;
        for (int c0 = 0; c0 < p; c0 += L) {
#pragma GCC unroll 4
            for (int k = 0; k < NE; k++)
                x[k] = load<V>(ex[k] + c0);
#pragma GCC unroll 4
            for (int r = 0; r < NS; r++)
                xs[r] = load<V>(sxs[r] + c0);
            V *s = sp - c0, *m = mp - c0, *e = ep - c0;
            for (int a = c0; a < p; a++) {
                V ev_a = FromEv ? e[a] : splat<V>(0.0);
#pragma GCC unroll 4
                for (int k = 0; k < NE; k++)
                    ev_a = ev_a + Cells::bcast(xr[k][a]) * x[k];
                if (Div == 1)
                    ev_a = ev_a * dv;
                else if (Div == 2)
                    ev_a = ev_a / dv;
                if (Store)
                    e[a] = ev_a;
                if (NS > 0) {
                    V sv = s[a], mv = m[a];
#pragma GCC unroll 4
                    for (int r = 0; r < NS; r++) {
                        sv = sv + ev_a;
                        mv = mv + (sv - xs[r] * Cells::bcast(xbar[r][a])) * q[r];
                    }
                    s[a] = sv;
                    m[a] = mv;
                }
            }
            sp += p - c0;
            mp += p - c0;
            ep += p - c0;
        }
    }

    template <bool FromEv, int Div, bool Store, int NS>
    void group_sweep_ne(int ne, double d)
    {
        switch (ne) {
        case 0:
            group_sweep<0, FromEv, Div, Store, NS>(d);
            break;
        case 1:
            group_sweep<1, FromEv, Div, Store, NS>(d);
            break;
        case 2:
            group_sweep<2, FromEv, Div, Store, NS>(d);
            break;
        case 3:
            group_sweep<3, FromEv, Div, Store, NS>(d);
            break;
        default:
            group_sweep<4, FromEv, Div, Store, NS>(d);
            break;
        }
    }

    // xsum += add; snap = xsum; mean = xsum / denom; u -= w * mean.
    template <bool Unit>
    FLOOR_INLINE void mean_step(const double *add, double w, double denom, double *snap,
                                Cell *mean)
    {
        const V dv = splat<V>(denom), wv = splat<V>(w);
        for (int j = 0; j < P; j += L) {
            const V s = load<V>(xsum + j) + load<V>(add + j);
            store<V>(xsum + j, s);
            store<V>(snap + j, s);
            const V xb = s / dv;
            Cells::put(mean, j, xb);
            store<V>(u + j, Unit ? load<V>(u + j) - xb : load<V>(u + j) - wv * xb);
        }
    }

    void breslow_group(int evcount, double evrisk, double &denom, double &loglik)
    {
        const double evweight = static_cast<double>(evcount);
        denom = denom + evrisk;
        loglik = loglik - evweight * std::log(denom);
        mean_step<false>(evxsum, evweight, denom, sxs[0], sxbar[0]);
        sq[0] = evweight / denom;
        if (evcount > queue_len)
            group_sweep_ne<true, 0, false, 1>(en, 1.0);
        else
            group_sweep_ne<false, 0, false, 1>(en, 1.0);
    }

    // The share steps r0 .. r0 + ns - 1: denominators, logs and mean steps.
    void share_steps(int ns, double rbar, double &denom, double &loglik)
    {
        for (int r = 0; r < ns; r++) {
            denom = denom + rbar;
            loglik = loglik - std::log(denom);
            mean_step<true>(evxsum, 1.0, denom, sxs[r], sxbar[r]);
            sq[r] = 1.0 / denom;
        }
    }

    template <bool FromEv, int Div, bool Store>
    void steps_sweep(int ne, int ns, double d)
    {
        switch (ns) {
        case 1:
            group_sweep_ne<FromEv, Div, Store, 1>(ne, d);
            break;
        case 2:
            group_sweep_ne<FromEv, Div, Store, 2>(ne, d);
            break;
        case 3:
            group_sweep_ne<FromEv, Div, Store, 3>(ne, d);
            break;
        default:
            group_sweep_ne<FromEv, Div, Store, 4>(ne, d);
            break;
        }
    }

    // Efron: every share step weighs 1 (d unit weights over d), so its
    // products by the weight are left out.
    void efron_group(int evcount, double evrisk, double &denom, double &loglik)
    {
        const double d = static_cast<double>(evcount);
        const double rbar = evrisk / d;
        const V dv = splat<V>(d);
        for (int j = 0; j < P; j += L)
            store<V>(evxsum + j, load<V>(evxsum + j) / dv);
        const bool pow2 = (evcount & (evcount - 1)) == 0;
        int ns = evcount < queue_len ? evcount : queue_len;
        share_steps(ns, rbar, denom, loglik);
        if (evcount <= queue_len) {
            if (pow2)
                steps_sweep<false, 1, false>(en, ns, d);
            else
                steps_sweep<false, 2, false>(en, ns, d);
            return;
        }
        if (pow2)
            steps_sweep<true, 1, true>(en, ns, d);
        else
            steps_sweep<true, 2, true>(en, ns, d);
        for (int done = ns; done < evcount; done += ns) {
            ns = evcount - done < queue_len ? evcount - done : queue_len;
            share_steps(ns, rbar, denom, loglik);
            steps_sweep<true, 0, false>(0, ns, d);
        }
    }

    double pass(const double *b, bool efron, FloorResult &out)
    {
        for (int k = 0; k < total; k++) {
            sums[k] = splat<V>(0.0);
            info[k] = splat<V>(0.0);
        }
        for (int j = 0; j < P; j++) {
            xsum[j] = 0.0;
            u[j] = 0.0;
            evxsum[j] = 0.0;
        }
        qn = 0;
        qevents = 0;
        en = 0;
        double loglik = 0.0, denom = 0.0, t = 0.0, evrisk = 0.0;
        bool in_group = false;
        int evcount = 0;
        int tag = 0;
        for (int hi = n - 1; hi >= 0; tag++) {
            const int lo = hi - block + 1 > 0 ? hi - block + 1 : 0;
            const int len = hi - lo + 1;
            const int buf = tag & 1;
            release(tag - 2);
            stage(lo, len, buf, b);
            for (int k = hi; k >= lo; k--) {
                const int m = k - lo;
                const double *x = rows[buf] + m * P;
                double *xr = xrs[buf] + m * P;
                Cell *xc = split ? xrc[buf & (split ? 1 : 0)] + m * P : reinterpret_cast<Cell *>(xr);
                const double r = risk[m];
                const V rv = splat<V>(r);
                if (!in_group) {
                    t = time[k];
                    evcount = 0;
                    evrisk = 0.0;
                    in_group = true;
                }
                if (status[k] != 0) {
                    evcount++;
                    evrisk = evrisk + r;
                    loglik = loglik + eta[m];
                    for (int j = 0; j < P; j += L) {
                        const V xv = load<V>(x + j);
                        store<V>(u + j, load<V>(u + j) + xv);
                        const V v = xv * rv;
                        store<V>(xr + j, v);
                        if (split)
                            Cells::put(xc, j, v);
                    }
                    if (evcount >= 2) {
                        if (evcount == 2)
                            for (int j = 0; j < P; j += L)
                                store<V>(evxsum + j, load<V>(evxsum + j) + load<V>(exr[0] + j));
                        for (int j = 0; j < P; j += L)
                            store<V>(evxsum + j, load<V>(evxsum + j) + load<V>(xr + j));
                    }
                    if (en == queue_len) {
                        if (evcount > queue_len + 1)
                            group_sweep<queue_len, true, 0, true, 0>(1.0);
                        else
                            group_sweep<queue_len, false, 0, true, 0>(1.0);
                        en = 0;
                    }
                    ex[en] = x;
                    exr[en] = xr;
                    exc[en] = xc;
                    etag[en] = tag;
                    en++;
                } else {
                    denom = denom + r;
                    for (int j = 0; j < P; j += L) {
                        const V v = load<V>(x + j) * rv;
                        Cells::put(xc, j, v);
                        store<V>(xsum + j, load<V>(xsum + j) + v);
                    }
                    qx[qn] = x;
                    qxr[qn] = xc;
                    qtag[qn] = tag;
                    if (++qn == queue_len)
                        flush();
                }
                if (k > 0 && time[k - 1] == t)
                    continue;
                in_group = false;
                if (evcount == 0)
                    continue;
                if (evcount == 1) {
                    // 0 + r is r: the risk-set sum never holds -0.
                    denom = denom + evrisk;
                    loglik = loglik - std::log(denom);
                    const int slot = qn;
                    if (etag[0] == held) {
                        std::memcpy(qhold_x[slot], ex[0], P * sizeof(double));
                        std::memcpy(qhold_xr[slot], exc[0], P * sizeof(Cell));
                        qx[slot] = qhold_x[slot];
                        qxr[slot] = qhold_xr[slot];
                    } else {
                        qx[slot] = ex[0];
                        qxr[slot] = exc[0];
                    }
                    qtag[slot] = etag[0];
                    mean_step<true>(exr[0], 1.0, denom, qxs[slot], qxbar[slot]);
                    qq[slot] = 1.0 / denom;
                    qevents |= 1u << slot;
                    en = 0;
                    if (++qn == queue_len)
                        flush();
                    continue;
                }
                flush();
                if (efron)
                    efron_group(evcount, evrisk, denom, loglik);
                else
                    breslow_group(evcount, evrisk, denom, loglik);
                en = 0;
                for (int j = 0; j < P; j++)
                    evxsum[j] = 0.0;
            }
            hi = lo - 1;
        }
        flush();

        out.u.assign(u, u + p);
        out.imat.assign(static_cast<size_t>(p) * p, 0.0);
        const V *from = info;
        for (int c0 = 0; c0 < p; c0 += L)
            for (int a = c0; a < p; a++) {
                const V v = *from++;
                for (int l = 0; l < L; l++)
                    if (c0 + l <= a)
                        out.imat[static_cast<size_t>(c0 + l) * p + a] = v[l];
            }
        out.loglik = loglik;
        return loglik;
    }
};

}
}

#endif
