// The honest floor of an iteration pass: all the arithmetic a pass must do
// on the benchmark's data (one stratum, unit weights, no offsets), in the
// order that defines the results, written as fast as this author could
// legally make it, and nothing else. Per row one exp and the risk-weighted
// sums; per event the score, the mean step (p divisions) and the
// information term over the whole triangle; per event group one log (Efron:
// one per share step). What the library's pass does beyond it is the price
// of generality: strata, case weights, offsets, reading the caller's
// column-major covariates block by block, the information's copy in and
// out of the packed layout.
//
// How: covariates staged row-major once, before the timing, each row
// padded with zeros to a whole number of lanes; linear predictors L rows at
// a time across observations from the column-major copy; triangles packed L
// columns side by side; censored rows and single-event groups queued four
// at a time and swept once, by one kernel per queue length and pattern of
// events; an Efron group's shares divided once per group, by the exact
// reciprocal when the group size is a power of two. Multiplications by a
// weight of 1 are left out: they change no bit.
//
// Everything has internal linkage, so that floor_avx2.cpp can compile its
// own four-lane copy for AVX2 (see src/cox/pass_avx2.cpp for why).
#ifndef NORALIX_BENCH_FLOOR_WALK_H
#define NORALIX_BENCH_FLOOR_WALK_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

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
#endif

template <int L>
inline typename Lane<L>::type splat(double x);

template <>
inline Lane<2>::type splat<2>(double x)
{
    Lane<2>::type v = {x, x};
    return v;
}

#if defined(__AVX__) || defined(NORALIX_FLOOR_FOUR)
template <>
inline Lane<4>::type splat<4>(double x)
{
    Lane<4>::type v = {x, x, x, x};
    return v;
}
#endif

template <int L>
inline typename Lane<L>::type load(const double *p)
{
    typename Lane<L>::type v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int L>
inline void store(double *p, typename Lane<L>::type v)
{
    std::memcpy(p, &v, sizeof v);
}

constexpr int qlen = 4;

template <int L>
struct Floor {
    typedef typename Lane<L>::type V;

    int n, p, stride, total;
    const double *time;
    const int *status;
    const double *rows;        // staged, n by stride
    double *const *covar;      // column-major, for the linear predictors
    std::vector<double> &eta, &risk;
    std::vector<double> xsum, xs, xbar, evxsum, u;
    // The three triangles in one block aligned to whole vectors.
    std::vector<double> block;
    V *sums, *info, *ev;
    // The queue: rows and their scaled copies, snapshots for events.
    const double *qx[qlen];
    std::vector<double> qxr, qxs, qxbar;
    double qq[qlen];
    int qn;
    unsigned qevents;

    Floor(const FloorInput &in)
        : n(in.n), p(in.p), stride(in.stride), time(in.time), status(in.status),
          rows(in.rows), covar(in.covar), eta(in.eta), risk(in.risk)
    {
        total = 0;
        for (int c0 = 0; c0 < p; c0 += L)
            total += p - c0;
        xsum.assign(stride, 0.0);
        xs.assign(stride, 0.0);
        xbar.assign(stride, 0.0);
        evxsum.assign(stride, 0.0);
        u.assign(p, 0.0);
        block.assign(static_cast<size_t>(3 * total + 1) * L, 0.0);
        const size_t misalign = reinterpret_cast<std::uintptr_t>(block.data()) % sizeof(V);
        double *base = block.data() + (misalign == 0 ? 0 : (sizeof(V) - misalign) / sizeof(double));
        sums = reinterpret_cast<V *>(base);
        info = sums + total;
        ev = info + total;
        qxr.assign(static_cast<size_t>(qlen) * stride, 0.0);
        qxs.assign(static_cast<size_t>(qlen) * stride, 0.0);
        qxbar.assign(static_cast<size_t>(qlen) * stride, 0.0);
    }

    template <unsigned Events, int N>
    static void sweep(Floor &f)
    {
        const int p = f.p, stride = f.stride;
        const double *xr[qlen], *xbar[qlen], *xsn[qlen];
        V q[qlen];
#pragma GCC unroll 4
        for (int k = 0; k < N; k++) {
            xr[k] = f.qxr.data() + k * stride;
            xbar[k] = f.qxbar.data() + k * stride;
            xsn[k] = f.qxs.data() + k * stride;
            q[k] = splat<L>(f.qq[k]);
        }
        V *sp = f.sums, *mp = f.info;
        for (int c0 = 0; c0 < p; c0 += L) {
            V x[qlen], xs[qlen];
#pragma GCC unroll 4
            for (int k = 0; k < N; k++) {
                x[k] = load<L>(f.qx[k] + c0);
                xs[k] = ((Events >> k) & 1u) ? load<L>(xsn[k] + c0) : x[k];
            }
            V *s = sp - c0, *m = mp - c0;
            for (int a = c0; a < p; a++) {
                V sv = s[a];
                V mv = Events != 0 ? m[a] : splat<L>(0.0);
#pragma GCC unroll 4
                for (int k = 0; k < N; k++) {
                    sv = sv + splat<L>(xr[k][a]) * x[k];
                    if ((Events >> k) & 1u)
                        mv = mv + (sv - xs[k] * splat<L>(xbar[k][a])) * q[k];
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

    // xr = x * r into slot k's scaled row, and x * r into xsum.
    void scaled_row(const double *x, double r, double *xr, bool into_xsum)
    {
        for (int j = 0; j < p; j++) {
            const double v = x[j] * r;
            xr[j] = v;
            if (into_xsum)
                xsum[j] = xsum[j] + v;
        }
    }

    // xsum += add; snapshot; xbar = xsum / denom; u -= w * xbar (w = 1
    // leaves the product out).
    void mean_step(const double *add, double w, double denom, double *snap, double *mean,
                   bool unit)
    {
        for (int j = 0; j < p; j++) {
            const double s = xsum[j] + add[j];
            xsum[j] = s;
            snap[j] = s;
            const double xb = s / denom;
            mean[j] = xb;
            u[j] = u[j] - (unit ? xb : w * xb);
        }
    }

    void events_term(double q)
    {
        V *sp = sums, *mp = info;
        const V *ep = ev;
        const V q4 = splat<L>(q);
        for (int c0 = 0; c0 < p; c0 += L) {
            const V xs4 = load<L>(xs.data() + c0);
            V *s = sp - c0, *m = mp - c0;
            const V *e = ep - c0;
            for (int a = c0; a < p; a++) {
                const V sv = s[a] + e[a];
                s[a] = sv;
                m[a] = m[a] + (sv - xs4 * splat<L>(xbar[a])) * q4;
            }
            sp += p - c0;
            mp += p - c0;
            ep += p - c0;
        }
    }

    double pass(const double *b, bool efron, FloorResult &out)
    {
        // Linear predictors L observations at a time, each in ascending
        // covariate order, then one exp per row.
        int i = 0;
        for (; i + L <= n; i += L) {
            V e = splat<L>(0.0);
            for (int j = 0; j < p; j++)
                e = e + splat<L>(b[j]) * load<L>(covar[j] + i);
            store<L>(eta.data() + i, e);
        }
        for (; i < n; i++) {
            double e = 0.0;
            for (int j = 0; j < p; j++)
                e = e + b[j] * covar[j][i];
            eta[i] = e;
        }
        for (int k = 0; k < n; k++)
            risk[k] = std::exp(eta[k]);

        for (int j = 0; j < p; j++) {
            xsum[j] = 0.0;
            u[j] = 0.0;
            evxsum[j] = 0.0;
        }
        for (int k = 0; k < total; k++) {
            sums[k] = splat<L>(0.0);
            info[k] = splat<L>(0.0);
            ev[k] = splat<L>(0.0);
        }
        qn = 0;
        qevents = 0;
        double loglik = 0.0, denom = 0.0;
        int hi = n - 1;
        while (hi >= 0) {
            int lo = hi;
            while (lo - 1 >= 0 && time[lo - 1] == time[hi])
                lo--;
            int events = 0, first_event = -1;
            for (int k = hi; k >= lo; k--) {
                if (status[k] != 0) {
                    if (events == 0)
                        first_event = k;
                    events++;
                    continue;
                }
                denom = denom + risk[k];
                const double *x = rows + static_cast<size_t>(k) * stride;
                qx[qn] = x;
                scaled_row(x, risk[k], qxr.data() + qn * stride, true);
                if (++qn == qlen)
                    flush();
            }
            if (events == 1) {
                const int k = first_event;
                const double *x = rows + static_cast<size_t>(k) * stride;
                loglik = loglik + eta[k];
                for (int j = 0; j < p; j++)
                    u[j] = u[j] + x[j];
                const double r = 0.0 + risk[k];
                denom = denom + r;
                loglik = loglik - std::log(denom);
                double *xr = qxr.data() + qn * stride;
                scaled_row(x, risk[k], xr, false);
                qx[qn] = x;
                mean_step(xr, 1.0, denom, qxs.data() + qn * stride, qxbar.data() + qn * stride,
                          true);
                qq[qn] = 1.0 / denom;
                qevents |= 1u << qn;
                if (++qn == qlen)
                    flush();
            } else if (events > 1) {
                flush();
                double evweight = 0.0, evrisk = 0.0;
                std::vector<double> &xr = xbar;  // free until the mean step
                for (int k = hi; k >= lo; k--) {
                    if (status[k] == 0)
                        continue;
                    const double *x = rows + static_cast<size_t>(k) * stride;
                    evweight = evweight + 1.0;
                    evrisk = evrisk + risk[k];
                    loglik = loglik + eta[k];
                    for (int j = 0; j < p; j++) {
                        u[j] = u[j] + x[j];
                        xr[j] = x[j] * risk[k];
                        evxsum[j] = evxsum[j] + xr[j];
                    }
                    V *sp = ev;
                    for (int c0 = 0; c0 < p; c0 += L) {
                        const V x4 = load<L>(x + c0);
                        V *s = sp - c0;
                        for (int a = c0; a < p; a++)
                            s[a] = s[a] + splat<L>(xr[a]) * x4;
                        sp += p - c0;
                    }
                }
                if (!efron) {
                    denom = denom + evrisk;
                    loglik = loglik - evweight * std::log(denom);
                    mean_step(evxsum.data(), evweight, denom, xs.data(), xbar.data(), false);
                    events_term(evweight / denom);
                } else {
                    const double d = static_cast<double>(events);
                    const double wbar = evweight / d, rbar = evrisk / d;
                    for (int j = 0; j < p; j++)
                        evxsum[j] = evxsum[j] / d;
                    const bool pow2 = (events & (events - 1)) == 0;
                    const V inv = splat<L>(1.0 / d), d4 = splat<L>(d);
                    for (int k = 0; k < total; k++)
                        ev[k] = pow2 ? ev[k] * inv : ev[k] / d4;
                    for (int r = 0; r < events; r++) {
                        denom = denom + rbar;
                        loglik = loglik - wbar * std::log(denom);
                        mean_step(evxsum.data(), wbar, denom, xs.data(), xbar.data(), false);
                        events_term(wbar / denom);
                    }
                }
                for (int j = 0; j < p; j++)
                    evxsum[j] = 0.0;
                for (int k = 0; k < total; k++)
                    ev[k] = splat<L>(0.0);
            }
            hi = lo - 1;
        }
        flush();

        out.u = u;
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
