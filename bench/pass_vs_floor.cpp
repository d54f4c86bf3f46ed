// The iteration pass against the floor, side by side in one process: for
// each configuration the pass and the floor, each at both lane widths, take
// turns for a number of rounds, so that every kernel meets the same
// machine; the program prints the best and the median time per
// observation and the pass's ratio to the floor of its lane width. Before
// timing, each kernel's result is compared bit for bit with the scalar
// reading; a difference is printed and the configuration skipped.
//
//     pass_vs_floor [rounds [n ...]]     (default: 9 rounds, n = 1e5 and 1e6)
#include "exact_arith.h"
#include "pass_data.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace bench::data;

// The order is shared by kernel_names, the table header and the printed cells; kernels must stay
// last, since it serves as the count that sizes the arrays and ends the loops.
enum Kernel { pass_four, pass_two, floor_four, floor_two, kernels };
const char *const kernel_names[kernels] = {"pass, four lanes", "pass, two lanes",
                                           "floor, four lanes", "floor, two lanes"};

// One kernel's results in a common form, so that the pass and the floor can be checked against the
// same reference.
struct Run {
    double loglik;
    std::vector<double> u, imat;
};

// Runs one kernel and copies its results to out. The timing loop measures this whole call, so a
// pass's time includes clearing s and copying u and imat, and a floor's time includes setting up
// its FloorResult and the same copies.
void run(Kernel k, const CoxData &data, const double *b, Storage &s, Run &out)
{
    const bench::FloorInput in = floor_input(data);
    const bool efron = data.method != 0;
    if (k == pass_four || k == pass_two) {
        // s still holds the results of the pass before it, so they are zeroed first.
        s.clear();
        out.loglik = run_pass(k == pass_four ? Kind::widest : Kind::two, data, s, b);
        out.u = s.u;
        out.imat = s.imat;
        return;
    }
    bench::FloorResult r;
    out.loglik = k == floor_four ? bench::floor_four(in, b, efron, r)
                                 : bench::floor_two(in, b, efron, r);
    out.u = r.u;
    out.imat = r.imat;
}

// Takes a copy because sorting would reorder the caller's samples. v must not be empty, as an even
// size reads v[m - 1]: {4, 1, 3} gives 3, and {1, 2, 3, 4} gives 2.5.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

}

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    std::vector<int> sizes;
    // Read as a floating-point number so that 1e6 means a million; atoi would stop at the e and
    // give 1.
    for (int i = 2; i < argc; i++)
        sizes.push_back(static_cast<int>(std::atof(argv[i])));
    if (sizes.empty())
        sizes = {100000, 1000000};
    // Both the floor and the library must offer four lanes, since the four-lane ratio needs a time
    // from each. Otherwise both kernels are skipped in the check and in the timing, and their
    // cells show a dash.
    const bool four = bench::four_lane_floor_available() && noralix::four_lanes_available();
    std::printf("ns per observation, best (median) of %d rounds taken in turn; ratio = pass / "
                "floor of the same lanes%s\n",
                rounds, four ? "" : "; no AVX2: two lanes only");
    std::printf("%8s %3s %-7s %-10s %16s %16s %16s %16s %7s %7s\n", "n", "p", "ties", "data",
                kernel_names[0], kernel_names[1], kernel_names[2], kernel_names[3], "ratio 4",
                "ratio 2");
    for (int n : sizes)
        for (int p : {5, 10, 20, 50})
            for (int tied = 0; tied < 2; tied++) {
                // Built afresh rather than through the cache of prepared(), so that each data set
                // is freed before the next one is made. Both methods share it, as view only points
                // to it.
                std::unique_ptr<Prepared> pr = make_prepared(n, p, tied != 0);
                for (int method = 0; method < 2; method++) {
                    const CoxData data = view(*pr, method);
                    Storage s(p);
                    bench::FloorResult want;
                    // The reference depends on the method, so it is computed anew for Breslow (0)
                    // and Efron (1).
                    bench::floor_reference(floor_input(data), pr->b.data(), method != 0, want);
                    bool ok = true;
                    // The loop goes on after a difference, so that every kernel that differs is
                    // named before the configuration is dropped.
                    for (int k = 0; k < kernels; k++) {
                        if (!four && (k == pass_four || k == floor_four))
                            continue;
                        Run got;
                        run(static_cast<Kernel>(k), data, pr->b.data(), s, got);
                        if (!same_bits(got.loglik, want.loglik) || !same_bits(got.u, want.u) ||
                            !same_bits(got.imat, want.imat)) {
                            std::printf("n = %d, p = %d: %s differs from the scalar reading\n",
                                        n, p, kernel_names[k]);
                            ok = false;
                        }
                    }
                    if (!ok)
                        continue;
                    std::vector<double> ns[kernels];
                    // Kept across the rounds so that its vectors are allocated once and later
                    // copies reuse their room.
                    Run sink;
                    for (int r = 0; r < rounds; r++)
                        for (int k = 0; k < kernels; k++) {
                            if (!four && (k == pass_four || k == floor_four))
                                continue;
                            // steady_clock never runs backwards, so a change of the system time
                            // cannot distort a sample.
                            const auto t0 = std::chrono::steady_clock::now();
                            run(static_cast<Kernel>(k), data, pr->b.data(), s, sink);
                            const auto t1 = std::chrono::steady_clock::now();
                            // Nanoseconds divided by rows: 5 ms for n = 100000 is recorded as 50.
                            ns[k].push_back(
                                std::chrono::duration<double, std::nano>(t1 - t0).count() / n);
                        }
                    double best[kernels] = {0, 0, 0, 0};
                    char cell[kernels][32];
                    for (int k = 0; k < kernels; k++) {
                        // A kernel that was skipped has no samples, and neither min_element's
                        // result nor median could be used on an empty vector.
                        if (ns[k].empty()) {
                            std::snprintf(cell[k], sizeof cell[k], "-");
                            continue;
                        }
                        best[k] = *std::min_element(ns[k].begin(), ns[k].end());
                        std::snprintf(cell[k], sizeof cell[k], "%.1f (%.1f)", best[k],
                                      median(ns[k]));
                    }
                    char r4[16] = "-";
                    // Without four lanes both best times are still 0, so the quotient is not
                    // formed. With a pass at 30 ns and a floor at 25 ns it prints 1.20.
                    if (four)
                        std::snprintf(r4, sizeof r4, "%.2f", best[pass_four] / best[floor_four]);
                    std::printf("%8d %3d %-7s %-10s %16s %16s %16s %16s %7s %7.2f\n", n, p,
                                method ? "Efron" : "Breslow", tied ? "52 times" : "continuous",
                                cell[0], cell[1], cell[2], cell[3], r4,
                                best[pass_two] / best[floor_two]);
                    // Shows each row as soon as it is measured, even when the output goes to a
                    // pipe or a file, where it would otherwise sit in the buffer.
                    std::fflush(stdout);
                }
            }
    return 0;
}
