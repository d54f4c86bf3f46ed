#include "../exact_arith.h"

// The (start, stop] walk four lanes wide, compiled for processors with AVX2
// (and without fused multiply-add, which the results must not use) through
// a target setting on this file's functions alone, so that the build needs
// no machine flags; interval_pass calls it only after asking the processor.
// Headers with functions of external linkage come first, outside the target
// region, so that none of them is compiled for AVX2 here and then picked by
// the linker for code that runs on any processor; the walk's own header has
// internal linkage.
#include "counting.h"

#if NORALIX_COUNTING_AVX2

#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define NORALIX_FOUR_LANE_LAYOUT 1
#include "interval_walk.h"

namespace noralix_counting {

double interval_pass_avx2(const IntervalData &data, IntervalWork &work, const double *b,
                          double *u, double *imat)
{
    return walk_intervals(data, work, b, u, imat);
}

}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
