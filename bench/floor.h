// The honest floor of an iteration pass (floor_walk.h): the arithmetic a
// pass must do on the benchmark's data, as fast as it can legally be done,
// in two lanes (floor.cpp) and, on x86 processors with AVX2, four
// (floor_avx2.cpp). Its results must equal a scalar reading of the same
// arithmetic (floor_reference.cpp) bit for bit, which bench_native checks
// before timing it.
#ifndef NORALIX_BENCH_FLOOR_H
#define NORALIX_BENCH_FLOOR_H

#include <vector>

namespace bench {

// What the floor reads: the pass's data with unit weights, zero offsets
// and one stratum; covar[j][k] is covariate j of observation k, rows
// sorted by ascending time.
struct FloorInput {
    int n, p;
    const double *time;
    const int *status;
    double *const *covar;
};

// The widest model the floor's stack storage holds.
constexpr int floor_max_p = 64;

struct FloorResult {
    double loglik = 0.0;
    std::vector<double> u, imat;  // imat: p by p column-major, (c, a) for a >= c
};

// One iteration pass at b; efron selects the tie method.
double floor_two(const FloorInput &in, const double *b, bool efron, FloorResult &out);

// The same four lanes wide; only where four_lane_floor_available().
double floor_four(const FloorInput &in, const double *b, bool efron, FloorResult &out);
bool four_lane_floor_available();

// The same arithmetic read one observation and one element at a time, in
// the order that defines the results; the floors must give its bits.
double floor_reference(const FloorInput &in, const double *b, bool efron, FloorResult &out);

}

#endif
