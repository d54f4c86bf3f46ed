#include "../exact_arith.h"
#include "concordance_sums.h"

// The count walk four lanes wide with the bits counted in one instruction,
// compiled for processors with AVX2 and POPCNT through a target setting on
// this file's functions alone, so that the build needs no machine flags;
// count_walk calls it only after asking the processor. Headers with
// functions of external linkage come first, outside the target region, so
// that none of them is compiled for AVX2 here and then picked by the linker
// for code that runs on any processor; the walk's own header has internal
// linkage.
#include <cstring>

#if NORALIX_COUNTING_WIDE

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
#endif

#define NORALIX_WIDE_COUNTS 1
#include "concordance_counts_walk.h"

namespace noralix_counting {
namespace concordance {

Totals count_walk_wide(Scratch &scratch, const Rows &rows, double *num, double *den)
{
    if (rows.stratum == nullptr)
        return walk<false>(scratch, rows, num, den);
    return walk<true>(scratch, rows, num, den);
}

}
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
