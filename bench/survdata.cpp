/*
 * Draws a reproducible survival data set and stores it in a flat binary file. generate first draws
 * rows in arbitrary time order, then sorts an index by stratum and time and gathers every column
 * through it, and last marks the stratum ends and adds ties. All draws come from one generator in
 * a fixed sequence, so adding, removing or moving a draw changes all that follow for the same
 * seed. write_file saves the result without weights and offsets, which are constant.
 */
#include "survdata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <stdexcept>

namespace bench {

SurvData generate(int n, int p, int k, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> unif(0.0, 1.0);
    std::exponential_distribution<double> unit_exp(1.0);

    SurvData d;
    d.n = n;
    d.p = p;
    d.k = k;
    std::vector<double> x(static_cast<size_t>(n) * p);
    for (int j = 0; j < p; j++)
        for (int i = 0; i < n; i++)
            x[static_cast<size_t>(j) * n + i] =
                (j % 3 == 2) ? (unif(rng) < 0.4 ? 1.0 : 0.0) : normal(rng);

    // Modest true effects of alternating sign; the censoring rate is set so
    // that about 30% of the observations end censored.
    std::vector<double> beta(p);
    for (int j = 0; j < p; j++)
        beta[j] = ((j % 2 == 0) ? 0.3 : -0.2) / std::sqrt(1.0 + j / 4.0);
    const double base_rate = 0.1, cens_rate = 0.043;

    std::vector<double> t(n);
    std::vector<int> ev(n), st(n);
    for (int i = 0; i < n; i++) {
        double eta = 0.0;
        for (int j = 0; j < p; j++)
            eta += beta[j] * x[static_cast<size_t>(j) * n + i];
        // A unit exponential divided by a rate has that rate. At eta = 0 the rates are 0.1 and
        // 0.043, so the censoring time comes first with chance 0.043 / 0.143, about 0.30.
        const double te = unit_exp(rng) / (base_rate * std::exp(eta));
        const double tc = unit_exp(rng) / cens_rate;
        t[i] = std::min(te, tc);
        ev[i] = te <= tc ? 1 : 0;
        // Widened before multiplying, as i * k may exceed an int. For n = 10 and k = 3 the strata
        // hold 4, 3 and 3 rows.
        st[i] = static_cast<int>((static_cast<long long>(i) * k) / n);
    }

    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return st[a] != st[b] ? st[a] < st[b] : t[a] < t[b];
    });

    d.time.resize(n);
    d.status.resize(n);
    d.strata.assign(n, 0);
    d.covar.resize(static_cast<size_t>(n) * p);
    for (int r = 0; r < n; r++) {
        // r is the sorted place and i the row as drawn; t, ev, st and x keep the drawn order
        // throughout.
        const int i = order[r];
        d.time[r] = t[i];
        d.status[r] = ev[i];
        for (int j = 0; j < p; j++)
            d.covar[static_cast<size_t>(j) * n + r] = x[static_cast<size_t>(j) * n + i];
    }
    for (int r = 0; r < n; r++)
        if (r == n - 1 || st[order[r]] != st[order[r + 1]])
            d.strata[r] = 1;
    // About one event in twenty shares its time with the observation before
    // it in the same stratum; copying the earlier time keeps the order.
    for (int r = 1; r < n; r++)
        if (d.status[r] != 0 && d.strata[r - 1] != 1 && unif(rng) < 0.05)
            d.time[r] = d.time[r - 1];

    d.weights.assign(n, 1.0);
    d.offset.assign(n, 0.0);
    return d;
}

void write_file(const SurvData &d, const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    const std::int32_t head[3] = {d.n, d.p, d.k};
    bool ok = std::fwrite(head, sizeof head, 1, f) == 1;
    ok = ok && std::fwrite(d.time.data(), sizeof(double), d.n, f) == static_cast<size_t>(d.n);
    ok = ok && std::fwrite(d.status.data(), sizeof(int), d.n, f) == static_cast<size_t>(d.n);
    ok = ok && std::fwrite(d.strata.data(), sizeof(int), d.n, f) == static_cast<size_t>(d.n);
    ok = ok && std::fwrite(d.covar.data(), sizeof(double), d.covar.size(), f) == d.covar.size();
    // fclose stands first so that it runs even after a failed write; it also flushes, so a full
    // disk may show only here.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok)
        throw std::runtime_error("short write to " + path);
}

}
