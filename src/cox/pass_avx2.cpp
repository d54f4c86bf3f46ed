#include "../exact_arith.h"

// The packed walk four lanes wide, compiled for processors with AVX2 (and
// without fused multiply-add, which the results must not use) through a
// target setting on this file's functions alone, so that the build needs no
// machine flags; risk_set_pass calls it only after asking the processor.
// Headers with functions of external linkage come first, outside the
// target region, so that no such function is ever compiled for AVX2 here
// and then picked by the linker for code that runs on any processor; the
// walk's own headers have internal linkage.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define NORALIX_FOUR_LANE_LAYOUT 1
#include "walk.h"

namespace noralix {
namespace detail {

double four_lane_pass(const CoxData &data, CoxWork &work, const double *b, PassKind kind)
{
    const bool first = kind == PassKind::first;
    if (data.method == 0)
        return first ? walk<Packed4, false, true>(data, work, b)
                     : walk<Packed4, false, false>(data, work, b);
    return first ? walk<Packed4, true, true>(data, work, b)
                 : walk<Packed4, true, false>(data, work, b);
}

}
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
