// Native benchmarks: one iteration pass (optimised, at the widest lanes and
// at two, and plain), the floor at both lane widths over the same data, and
// the matrix kernel. Figures only; the ratios are formed by summarise.R
// from the CSV output (pass_vs_floor forms them with the kernels taking
// turns).
#include "exact_arith.h"
#include "cox/core.h"
#include "matrix/matrix.h"
#include "floor.h"
#include "pass_data.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {

using noralix::CoxData;
using noralix::PassKind;
using namespace bench::data;

// Ties 0 Breslow, 1 Efron; 2 and 3 the same on heavily tied data.
struct Case {
    int method, n, p;
    bool tied;
    explicit Case(const benchmark::State &state)
        : method(static_cast<int>(state.range(0)) % 2), n(static_cast<int>(state.range(1))),
          p(static_cast<int>(state.range(2))), tied(state.range(0) >= 2) {}
};

// The scalar reading of the floor's arithmetic, once per configuration.
const bench::FloorResult &reference(const Case &c, const CoxData &data, const double *b)
{
    static std::map<std::pair<int, int>, std::unique_ptr<bench::FloorResult>> cache;
    auto &slot = cache[{c.n, (c.tied ? -c.p - 1 : c.p) * 2 + c.method}];
    if (!slot) {
        slot.reset(new bench::FloorResult);
        bench::floor_reference(floor_input(data), b, c.method != 0, *slot);
    }
    return *slot;
}

// The pass, after checking once per configuration that it gives the bits
// of the scalar reading: the floor and the pass do the same arithmetic.
template <Kind K>
void BM_Pass(benchmark::State &state)
{
    const Case c(state);
    Prepared &pr = prepared(c.n, c.p, c.tied);
    CoxData data = view(pr, c.method);
    Storage s(c.p);
    {
        const bench::FloorResult &want = reference(c, data, pr.b.data());
        const double l = run_pass(K, data, s, pr.b.data());
        if (!same_bits(l, want.loglik) || !same_bits(s.u, want.u) || !same_bits(s.imat, want.imat)) {
            state.SkipWithError("the pass differs from the scalar reading");
            return;
        }
    }
    for (auto _ : state) {
        s.clear();
        const double l = run_pass(K, data, s, pr.b.data());
        benchmark::DoNotOptimize(l);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * c.n);
}

// The floor at one lane width, checked in the same way.
template <bool Four>
void BM_Floor(benchmark::State &state)
{
    const Case c(state);
    if (Four && !bench::four_lane_floor_available()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    Prepared &pr = prepared(c.n, c.p, c.tied);
    CoxData data = view(pr, c.method);
    const bench::FloorInput in = floor_input(data);
    auto run = [&](bench::FloorResult &r) {
        return Four ? bench::floor_four(in, pr.b.data(), c.method != 0, r)
                    : bench::floor_two(in, pr.b.data(), c.method != 0, r);
    };
    {
        const bench::FloorResult &want = reference(c, data, pr.b.data());
        bench::FloorResult got;
        run(got);
        if (!same_bits(got.loglik, want.loglik) || !same_bits(got.u, want.u) ||
            !same_bits(got.imat, want.imat)) {
            state.SkipWithError("the floor differs from the scalar reading");
            return;
        }
    }
    bench::FloorResult r;
    for (auto _ : state) {
        const double l = run(r);
        benchmark::DoNotOptimize(l);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * c.n);
}

void pass_args(benchmark::internal::Benchmark *b)
{
    for (int n : {100000, 1000000})
        for (int p : {5, 10, 20, 50})
            for (int method : {0, 1, 2, 3})
                b->Args({method, n, p});
}

BENCHMARK(BM_Pass<Kind::widest>)->Name("pass")->Apply(pass_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pass<Kind::two>)->Name("pass_two")->Apply(pass_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pass<Kind::plain>)->Name("plain_pass")->Apply(pass_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor<false>)->Name("floor_two")->Apply(pass_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor<true>)->Name("floor_four")->Apply(pass_args)->Unit(benchmark::kMillisecond);

// A symmetric positive definite p-by-p matrix, X'X / m + I from random X.
std::vector<double> spd(int p)
{
    std::mt19937_64 rng(99u + p);
    std::normal_distribution<double> normal(0.0, 1.0);
    const int m = 2 * p + 5;
    std::vector<double> x(static_cast<size_t>(m) * p), a(static_cast<size_t>(p) * p);
    for (double &v : x)
        v = normal(rng);
    for (int i = 0; i < p; i++)
        for (int j = 0; j < p; j++) {
            double s = 0.0;
            for (int r = 0; r < m; r++)
                s += x[static_cast<size_t>(r) * p + i] * x[static_cast<size_t>(r) * p + j];
            a[static_cast<size_t>(j) * p + i] = s / m + (i == j ? 1.0 : 0.0);
        }
    return a;
}

std::vector<double *> columns(std::vector<double> &a, int p)
{
    std::vector<double *> c(p);
    for (int j = 0; j < p; j++)
        c[j] = a.data() + static_cast<size_t>(j) * p;
    return c;
}

// Both include copying the p*p input into the working matrix (O(p^2)
// against the O(p^3) of the routine).
void BM_Cholesky2(benchmark::State &state)
{
    const int p = static_cast<int>(state.range(0));
    const std::vector<double> a = spd(p);
    std::vector<double> w(a.size());
    std::vector<double *> c = columns(w, p);
    for (auto _ : state) {
        std::copy(a.begin(), a.end(), w.begin());
        benchmark::DoNotOptimize(cholesky2(c.data(), p, 1e-9));
        benchmark::ClobberMemory();
    }
}

void BM_Chinv2(benchmark::State &state)
{
    const int p = static_cast<int>(state.range(0));
    std::vector<double> f = spd(p);
    std::vector<double *> fc = columns(f, p);
    cholesky2(fc.data(), p, 1e-9);
    std::vector<double> w(f.size());
    std::vector<double *> c = columns(w, p);
    for (auto _ : state) {
        std::copy(f.begin(), f.end(), w.begin());
        chinv2(c.data(), p);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_Cholesky2)->Name("cholesky2")->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Chinv2)->Name("chinv2")->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();
