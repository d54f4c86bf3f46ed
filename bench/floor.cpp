/*
 * Runs the floor two lanes wide and tells callers whether the processor can run the four-lane
 * version.
 */
#include "exact_arith.h"
#include "floor_walk.h"

namespace bench {

double floor_two(const FloorInput &in, const double *b, bool efron, FloorResult &out)
{
    Floor<2> f(in);
    return f.pass(b, efron, out);
}

bool four_lane_floor_available()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

}
