#include "exact_arith.h"

// The floor four lanes wide, compiled for AVX2 without fused multiply-add
// through a target setting on this file's functions (no machine flags);
// the headers with external functions come first, outside it.
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "floor.h"

#if defined(__x86_64__) || defined(__i386__)
#pragma GCC push_options
#pragma GCC target("avx2")
#define NORALIX_FLOOR_FOUR 1
#include "floor_walk.h"

namespace bench {

double floor_four(const FloorInput &in, const double *b, bool efron, FloorResult &out)
{
    Floor<4> f(in);
    return f.pass(b, efron, out);
}

}

#pragma GCC pop_options
#else
namespace bench {

double floor_four(const FloorInput &in, const double *b, bool efron, FloorResult &out)
{
    return floor_two(in, b, efron, out);
}

}
#endif
