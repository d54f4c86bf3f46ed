// What the three layouts of the risk-set pass share: their stack limits, the
// information term, the block of linear predictors and covariate rows, and
// the passes themselves, which risk_set_pass chooses between.
#ifndef NORALIX_COX_PASS_KERNELS_H
#define NORALIX_COX_PASS_KERNELS_H

#include "cox.h"
#include "lanes.h"

namespace noralix {
namespace detail {

using lanes::v2;

// Stack storage of the fast pass: covariate rows of one block, and a few
// p-vectors. Wider models take the plain pass.
constexpr int max_fast_p = 256;
constexpr int row_buffer = 4096;
constexpr int max_block = 32;

// Models up to this width take the packed layout (pass_packed.cpp).
constexpr int max_packed_p = 64;

// Observations a sweep's queue holds (see Queue and PackedQueue).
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
};

template <>
struct Term<false> {
    double q;
    v2 q2;
    Term(double, double, double q_) : q(q_), q2(lanes::splat(q_)) {}
    double operator()(double diff) const { return diff * q; }
    v2 operator()(v2 diff) const { return diff * q2; }
};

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

// The column layout (pass_columns.cpp), the packed layout up to
// max_packed_p covariates (pass_packed.cpp), each instantiated for all four
// <Efron, First> pairs, and the plain walk beyond max_fast_p (pass_plain.cpp).
template <bool Efron, bool First>
double fast_pass(const CoxData &data, CoxWork &work, const double *b);

template <bool Efron, bool First>
double packed_pass(const CoxData &data, CoxWork &work, const double *b);

double plain_pass(const CoxData &data, CoxWork &work, const double *b, PassKind kind);

}
}

#endif
