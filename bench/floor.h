// The honest floor of an iteration pass (floor_walk.h): the arithmetic a
// pass must do on the benchmark's data, as fast as it can legally be done,
// in two lanes (floor.cpp) and, on x86 processors with AVX2, four
// (floor_avx2.cpp). Its results must equal the library's plain walk bit for
// bit, which bench_native checks before timing it.
#ifndef NORALIX_BENCH_FLOOR_H
#define NORALIX_BENCH_FLOOR_H

#include <vector>

#include "cox/core.h"

namespace bench {

// The data as the floor reads it: the pass's data with unit weights, zero
// offsets and one stratum, plus the covariates staged row-major (row k at
// rows + k * stride, zero past column p).
struct FloorInput {
    int n, p, stride;
    const double *time;
    const int *status;
    double *const *covar;
    std::vector<double> staged;
    const double *rows;
    // Scratch of n linear predictors and risks, allocated once here so
    // that the timing sees no fresh memory.
    mutable std::vector<double> eta, risk;
};

FloorInput stage(const noralix::CoxData &data);

struct FloorResult {
    double loglik = 0.0;
    std::vector<double> u, imat;  // imat: p by p column-major, (c, a) for a >= c
};

// One iteration pass at b; efron selects the tie method.
double floor_two(const FloorInput &in, const double *b, bool efron, FloorResult &out);

// The same four lanes wide; only where four_lane_floor_available().
double floor_four(const FloorInput &in, const double *b, bool efron, FloorResult &out);
bool four_lane_floor_available();

}

#endif
