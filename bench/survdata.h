// Seeded benchmark data: n observations, p covariates (two normal columns
// for every binary one), exponential event times with about 30% censoring,
// about 5% of events tied to the time before them, k strata of nearly equal
// size, sorted by stratum and time as the fit expects. The same data feed
// the native benchmarks and, through the file written by gen_data, the R
// benchmarks.
#ifndef NORALIX_BENCH_SURVDATA_H
#define NORALIX_BENCH_SURVDATA_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct SurvData {
    int n = 0, p = 0, k = 1;
    std::vector<double> time;     // n, ascending within each stratum
    std::vector<int> status;      // n, 1 event, 0 censored
    std::vector<int> strata;      // n, 1 on the last observation of a stratum
    std::vector<double> covar;    // n * p, column-major
    std::vector<double> weights;  // n, all 1
    std::vector<double> offset;   // n, all 0
};

SurvData generate(int n, int p, int k, std::uint64_t seed);

// Binary file: int32 n, p, k; then time (n doubles), status (n int32),
// strata (n int32), covar (n * p doubles, column-major), little-endian as
// the machine writes it.
void write_file(const SurvData &d, const std::string &path);

}

#endif
