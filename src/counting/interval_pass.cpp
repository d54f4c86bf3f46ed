#include "../exact_arith.h"
#include "interval_walk.h"

// The walk two lanes wide, or four where the processor running the call has
// AVX2 (asked on every call: nothing is kept between calls, and the question
// costs nanoseconds against a walk). The results are the same bits either
// way.

namespace noralix_counting {

double interval_pass(const IntervalData &data, IntervalWork &work, const double *b,
                     double *u, double *imat)
{
#if NORALIX_COUNTING_AVX2
    if (__builtin_cpu_supports("avx2"))
        return interval_pass_avx2(data, work, b, u, imat);
#endif
    return walk_intervals(data, work, b, u, imat);
}

}
