/*
 * Computes a Cox fit of at most one iteration in plain scalar steps. fit() centres and scales the
 * data with prepare(), runs pass() at the starting coefficients, solves for a step with the matrix
 * kernel, and may run pass() again at the trial before unscale() restores the caller's units.
 * pass() walks the groups from groups_of() backwards in time, so the risk sums just grow within a
 * stratum. Results are compared bit for bit, so the order and grouping of the floating-point
 * operations is part of the behaviour.
 */
#include "exact_arith.h"
#include "literal_pass.h"
#include "matrix/matrix.h"

#include <cmath>
#include <utility>

namespace literal {

namespace {

// Rows of one stratum that share a time. The two kinds are kept apart because censored rows join
// the risk sums before the events at that time are handled.
struct Group {
    std::vector<int> censored, events;  // rows, latest first
};

// Strata as row ranges, and each stratum's tied groups, latest time first.
std::vector<std::vector<Group>> groups_of(const Input &in)
{
    // The last row closes a range even without a mark. With n = 5 and marks 0 1 0 0 0 the ranges
    // are 0 to 1 and 2 to 4.
    std::vector<std::pair<int, int>> ranges;
    int start = 0;
    for (int i = 0; i < in.n; i++)
        if (in.strata[i] == 1 || i == in.n - 1) {
            ranges.push_back({start, i});
            start = i + 1;
        }
    std::vector<std::vector<Group>> out;
    // The last stratum comes first. The score and log-likelihood accumulate across strata, so
    // another order could round differently.
    for (int s = static_cast<int>(ranges.size()) - 1; s >= 0; s--) {
        std::vector<Group> groups;
        int i = ranges[s].second;
        while (i >= ranges[s].first) {
            Group g;
            const double t = in.time[i];
            // Ties are found by exact equality between neighbours, so times must be sorted within
            // a stratum. The range check keeps an equal time in the previous stratum out of this
            // group.
            while (i >= ranges[s].first && in.time[i] == t) {
                (in.status[i] != 0 ? g.events : g.censored).push_back(i);
                i--;
            }
            groups.push_back(g);
        }
        out.push_back(groups);
    }
    return out;
}

double element(const std::vector<double> &m, int p, int i, int j)
{
    return m[static_cast<size_t>(i) * p + j];
}

void set(std::vector<double> &m, int p, int i, int j, double v)
{
    // Both halves are written, so callers compute just j <= i and can still read either half.
    m[static_cast<size_t>(i) * p + j] = v;
    m[static_cast<size_t>(j) * p + i] = v;
}

}

Pass pass(const Input &in, const std::vector<double> &x, const std::vector<double> &b,
          bool first)
{
    const int n = in.n, p = in.p;
    auto cov = [&](int row, int j) { return x[static_cast<size_t>(j) * n + row]; };
    std::vector<double> eta(n), risk(n);
    for (int i = 0; i < n; i++) {
        // The sum starts from the offset and adds the terms in column order; starting from 0 and
        // adding the offset last could change the final bits.
        double e = in.offset[i];
        for (int j = 0; j < p; j++)
            e = e + b[j] * cov(i, j);
        eta[i] = e;
        risk[i] = std::exp(e) * in.weights[i];
    }

    Pass out;
    out.u.assign(p, 0.0);
    out.imat.assign(static_cast<size_t>(p) * p, 0.0);
    const size_t pp = static_cast<size_t>(p) * p;
    // (i, j) of a product sum is x[max] * risk * x[min]: the larger index
    // carries the risk.
    auto product = [&](int row, int i, int j) {
        const int hi = i > j ? i : j, lo = i > j ? j : i;
        return (cov(row, hi) * risk[row]) * cov(row, lo);
    };

    for (const std::vector<Group> &stratum : groups_of(in)) {
        // Risk sums start afresh in each stratum, while loglik, u and imat carry on through all of
        // them.
        double s0 = 0.0;
        std::vector<double> s1(p, 0.0), s2(pp, 0.0);
        for (const Group &g : stratum) {
            for (int row : g.censored) {
                s0 = s0 + risk[row];
                for (int j = 0; j < p; j++)
                    s1[j] = s1[j] + cov(row, j) * risk[row];
                for (int i = 0; i < p; i++)
                    for (int j = 0; j <= i; j++)
                        set(s2, p, i, j, element(s2, p, i, j) + product(row, i, j));
            }
            // The censored rows are already in the sums and count for earlier event times, but a
            // group without events adds no term of its own.
            if (g.events.empty())
                continue;
            // The event sums stay out of s0, s1 and s2 until the step loop, which adds them whole
            // or in shares.
            double dw = 0.0, dr = 0.0;
            std::vector<double> d1(p, 0.0), d2(pp, 0.0);
            for (int row : g.events) {
                dw = dw + in.weights[row];
                dr = dr + risk[row];
                out.loglik = out.loglik + in.weights[row] * eta[row];
                for (int j = 0; j < p; j++) {
                    out.u[j] = out.u[j] + in.weights[row] * cov(row, j);
                    d1[j] = d1[j] + cov(row, j) * risk[row];
                }
                for (int i = 0; i < p; i++)
                    for (int j = 0; j <= i; j++)
                        set(d2, p, i, j, element(d2, p, i, j) + product(row, i, j));
            }
            // Breslow adds the event sums once at full weight; Efron adds a
            // 1/d share of them d times, each step at weight dw / d.
            const bool efron = in.method != 0;
            const double d = static_cast<double>(g.events.size());
            const int steps = efron ? static_cast<int>(g.events.size()) : 1;
            // Take two events with weights 1 and 3 and risks 2 and 6. Breslow makes one step with
            // w = 4 and r = 8; Efron makes two with w = 2 and r = 4. Either way s0 has grown by 8
            // when the loop ends, ready for the next earlier group. A single event gives the same
            // step under both methods.
            const double w = efron ? dw / d : dw;
            const double r = efron ? dr / d : dr;
            for (int j = 0; j < p && efron; j++)
                d1[j] = d1[j] / d;
            for (size_t k = 0; k < pp && efron; k++)
                d2[k] = d2[k] / d;
            for (int step = 0; step < steps; step++) {
                s0 = s0 + r;
                out.loglik = out.loglik - w * std::log(s0);
                std::vector<double> mean(p);
                for (int j = 0; j < p; j++) {
                    s1[j] = s1[j] + d1[j];
                    mean[j] = s1[j] / s0;
                    out.u[j] = out.u[j] - w * mean[j];
                }
                for (int i = 0; i < p; i++)
                    for (int j = 0; j <= i; j++) {
                        const double s = element(s2, p, i, j) + element(d2, p, i, j);
                        set(s2, p, i, j, s);
                        // The mean belongs to the larger index i and the plain sum to j. Swapping
                        // them is equal in algebra but not always in bits.
                        const double diff = s - s1[j] * mean[i];
                        // Both forms equal diff * w / s0 but round at different points, hence the
                        // flag for the first pass.
                        const double term = first ? (diff * w) / s0 : diff * (w / s0);
                        double &m = out.imat[static_cast<size_t>(j) * p + i];
                        m = m + term;
                    }
            }
        }
    }
    return out;
}

Prepared prepare(const Input &in, const std::vector<double> &init, bool scaling)
{
    const int n = in.n, p = in.p;
    Prepared out;
    out.x = in.covar;
    out.means.assign(p, 0.0);
    out.scale.assign(p, 1.0);
    out.b = init;
    double total = 0.0;
    for (int i = 0; i < n; i++)
        total = total + in.weights[i];
    for (int j = 0; j < p; j++) {
        double *col = out.x.data() + static_cast<size_t>(j) * n;
        double s = 0.0;
        for (int i = 0; i < n; i++)
            s = s + in.weights[i] * col[i];
        out.means[j] = s / total;
        for (int i = 0; i < n; i++)
            col[i] = col[i] - out.means[j];
        if (!scaling)
            continue;
        double a = 0.0;
        for (int i = 0; i < n; i++)
            a = a + std::fabs(col[i]) * in.weights[i];
        // For values 0 and 4 with unit weights, the centred column is -2 and 2, so a = 4, total =
        // 2 and the factor is 0.5. A constant column that centres to zeros has a = 0 and keeps
        // factor 1.
        out.scale[j] = a > 0.0 ? total / a : 1.0;
        for (int i = 0; i < n; i++)
            col[i] = col[i] * out.scale[j];
        // Dividing here cancels the factor put into the column, so b * x is unchanged: 3 * 2
        // becomes 6 * 1.
        out.b[j] = out.b[j] / out.scale[j];
    }
    return out;
}

namespace {

std::vector<double *> columns(std::vector<double> &m, int p)
{
    std::vector<double *> c(p);
    for (int j = 0; j < p; j++)
        c[j] = m.data() + static_cast<size_t>(j) * p;
    return c;
}

// Back to the caller's scale, the information made symmetric.
void unscale(Fit &f, const Prepared &prep, const std::vector<double> &b, int p)
{
    // The score scales inversely to the coefficients, and the matrix by the product of two
    // factors. With a factor of 0.5, b = 6 returns as 3 and a score of 4 as 8. Off-diagonal values
    // are read from row i of column j, i > j, and written to both halves.
    f.coef.resize(p);
    for (int i = 0; i < p; i++) {
        const double si = prep.scale[i];
        f.coef[i] = b[i] * si;
        f.u[i] = f.u[i] / si;
        for (int j = 0; j < i; j++) {
            const double v = (si * prep.scale[j]) * f.imat[static_cast<size_t>(j) * p + i];
            f.imat[static_cast<size_t>(i) * p + j] = v;
            f.imat[static_cast<size_t>(j) * p + i] = v;
        }
        f.imat[static_cast<size_t>(i) * p + i] = (si * si) * f.imat[static_cast<size_t>(i) * p + i];
    }
}

}

Fit fit(const Input &in, const std::vector<double> &init, bool scaling, int maxiter,
        double eps, double toler)
{
    const int p = in.p;
    Prepared prep = prepare(in, init, scaling);
    Fit f;
    f.means = prep.means;
    Pass start = pass(in, prep.x, prep.b, true);
    // Both entries hold the starting value, so a return without an iteration reports the same
    // log-likelihood twice.
    f.loglik = {start.loglik, start.loglik};
    f.u = start.u;
    f.imat = start.imat;
    std::vector<double *> cols = columns(f.imat, p);
    f.flag = cholesky2(cols.data(), p, toler);
    // The solve overwrites its right-hand side, so it works on a copy; f.u is still needed for the
    // score test, the product of score and step.
    std::vector<double> step = f.u;
    chsolve2(cols.data(), p, step.data());
    for (int i = 0; i < p; i++)
        f.sctest = f.sctest + f.u[i] * step[i];
    std::vector<double> trial(p);
    for (int i = 0; i < p; i++)
        trial[i] = prep.b[i] + step[i];
    // This exit returns the starting coefficients, not the trial, with the score test already set.
    if (maxiter == 0 || !std::isfinite(start.loglik)) {
        chinv2(cols.data(), p);
        unscale(f, prep, prep.b, p);
        return f;
    }
    // One iteration: the pass at the trial, and the limit is reached unless
    // the log-likelihood has converged already.
    Pass next = pass(in, prep.x, trial, false);
    f.u = next.u;
    f.imat = next.imat;
    // The pointers are formed again because assigning f.imat may move its storage.
    cols = columns(f.imat, p);
    f.flag = cholesky2(cols.data(), p, toler);
    // The change is relative: going from -100 to -99 gives about 0.0101. A NaN log-likelihood
    // compares false and so counts as not converged.
    const bool converged = std::fabs(1.0 - start.loglik / next.loglik) <= eps;
    f.iter = 1;
    f.loglik[1] = next.loglik;
    chinv2(cols.data(), p);
    unscale(f, prep, trial, p);
    // This replaces the value cholesky2 returned for the trial's matrix.
    if (!converged)
        f.flag = 1000;
    return f;
}

}
