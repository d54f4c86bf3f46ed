// The data and storage of the pass benchmarks (bench_native,
// pass_vs_floor): seeded data sets centred as the fit centres them, the
// library's working storage, and the calls of the pass and the floor.
#ifndef NORALIX_BENCH_PASS_DATA_H
#define NORALIX_BENCH_PASS_DATA_H

#include "cox/core.h"
#include "floor.h"
#include "survdata.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace bench {
namespace data {

using noralix::CoxData;
using noralix::CoxWork;
using noralix::PassKind;

// A data set, centred as the fit centres it.
struct Prepared {
    // Owns every array; cols and the CoxData built by view only point into it, so a Prepared must
    // outlive them.
    bench::SurvData d;
    std::vector<double *> cols;
    std::vector<double> b;
};

// Heavily tied data keep the same rows with their times rounded up to 52
// distinct values (weeks of a year of follow-up).
inline std::unique_ptr<Prepared> make_prepared(int n, int p, bool tied)
{
    // Held on the heap so that the addresses in cols stay good when the pointer is handed on.
    std::unique_ptr<Prepared> pr(new Prepared);
    // The seed depends on p alone, so the tied and the continuous set of one n and p share
    // covariates and statuses.
    pr->d = bench::generate(n, p, 1, 20240611u + 7u * p);
    // Times are assigned by row index, which keeps the single stratum ascending: with n = 100000,
    // rows 0 to 1923 get time 0, row 1924 gets 1, and the last row gets 51.
    if (tied)
        for (int i = 0; i < n; i++)
            pr->d.time[i] = std::floor(static_cast<double>(i) * 52.0 / n);
    pr->cols.resize(p);
    for (int j = 0; j < p; j++) {
        double *x = pr->d.covar.data() + static_cast<size_t>(j) * n;
        double s = 0.0;
        // The sum must be complete before any value is changed, hence two loops over the column.
        for (int i = 0; i < n; i++)
            s += x[i];
        for (int i = 0; i < n; i++)
            x[i] = x[i] - s / n;
        pr->cols[j] = x;
    }
    pr->b.resize(p);
    // The same formula as the true effects in generate: 0.3, -0.179, 0.245 and so on, so the pass
    // is evaluated at the coefficients that produced the data.
    for (int j = 0; j < p; j++)
        pr->b[j] = ((j % 2 == 0) ? 0.3 : -0.2) / std::sqrt(1.0 + j / 4.0);
    return pr;
}

// The same, built once per process and kept.
inline Prepared &prepared(int n, int p, bool tied = false)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Prepared>> cache;
    // Tied sets are filed under a negative second key, for example -6 for p = 5, so they cannot
    // collide with the continuous set filed under 5.
    auto &slot = cache[{n, tied ? -p - 1 : p}];
    if (!slot)
        slot = make_prepared(n, p, tied);
    return *slot;
}

inline CoxData view(Prepared &pr, int method)
{
    CoxData data;
    data.n = pr.d.n;
    data.p = pr.d.p;
    data.time = pr.d.time.data();
    data.status = pr.d.status.data();
    data.offset = pr.d.offset.data();
    data.weights = pr.d.weights.data();
    data.strata = pr.d.strata.data();
    data.covar = pr.cols.data();
    data.method = method;
    return data;
}

// Buffers for one p, reusable over many passes. work points into the vectors here, so none of them
// may be resized after construction, and a copied Storage would still point to the buffers of its
// source.
struct Storage {
    int p;
    std::vector<double> block, u, imat;
    std::vector<double *> xxsum, evxxsum, imatcols;
    CoxWork work{};

    explicit Storage(int p_) : p(p_)
    {
        const size_t pp = static_cast<size_t>(p) * p;
        block.assign(noralix::Scratch::doubles(p), 0.0);
        u.assign(p, 0.0);
        imat.assign(pp, 0.0);
        xxsum.resize(p);
        evxxsum.resize(p);
        imatcols.resize(p);
        noralix::lay_out_scratch(block.data(), p, xxsum.data(), evxxsum.data(), work);
        // imat is one block in column order, so for p = 5 column 2 starts at element 10.
        for (int j = 0; j < p; j++)
            imatcols[j] = imat.data() + j * static_cast<size_t>(p);
        work.u = u.data();
        work.imat = imatcols.data();
        work.imat_block = imat.data();
    }

    // Zeroes the results but leaves block as it is; callers run it before a pass when they reuse
    // the storage.
    void clear()
    {
        std::fill(u.begin(), u.end(), 0.0);
        std::fill(imat.begin(), imat.end(), 0.0);
    }
};

// Weights, offset, strata and method are not handed over: make_prepared gives unit weights, zero
// offsets and one stratum, and the floor functions take the method as a separate flag.
inline bench::FloorInput floor_input(const CoxData &data)
{
    bench::FloorInput in;
    in.n = data.n;
    in.p = data.p;
    in.time = data.time;
    in.status = data.status;
    in.covar = data.covar;
    return in;
}

// Stricter than ==: 0.0 and -0.0 differ here, while a NaN equals a NaN of the same bits.
inline bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool same_bits(const std::vector<double> &a, const std::vector<double> &b)
{
    // The sizes are compared first, so memcmp never reads past the shorter vector.
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

enum class Kind { widest, two, plain };

// Returns the log likelihood and leaves the other results in s.u and s.imat. Kind::widest takes
// the default branch, which names no lane width and leaves the choice to the library.
inline double run_pass(Kind kind, const CoxData &data, Storage &s, const double *b)
{
    switch (kind) {
    case Kind::plain:
        return noralix::detail::plain_pass(data, s.work, b, PassKind::iteration);
    case Kind::two:
        return noralix::risk_set_pass(data, s.work, b, PassKind::iteration,
                                      noralix::Lanes::two);
    default:
        return noralix::risk_set_pass(data, s.work, b, PassKind::iteration);
    }
}

}
}

#endif
