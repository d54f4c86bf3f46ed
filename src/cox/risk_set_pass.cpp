#include "../exact_arith.h"
#include "walk.h"

// The pass chooses its layout by width: the packed layout up to
// max_packed_p covariates, four lanes wide where the processor running the
// call has AVX2 and two lanes otherwise, the column layout up to
// max_fast_p, and the walk one observation at a time beyond
// (pass_plain.cpp), where the p^2 work dwarfs everything else anyway. The
// processor is asked on every call: nothing is kept between calls, and the
// question costs nanoseconds against a pass.

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define NORALIX_FOUR_LANES 1
#else
#define NORALIX_FOUR_LANES 0
#endif

namespace noralix {

namespace {

template <class Layout>
double pass_in(const CoxData &data, CoxWork &work, const double *b, PassKind kind)
{
    const bool first = kind == PassKind::first;
    if (data.method == 0)
        return first ? detail::walk<Layout, false, true>(data, work, b)
                     : detail::walk<Layout, false, false>(data, work, b);
    return first ? detail::walk<Layout, true, true>(data, work, b)
                 : detail::walk<Layout, true, false>(data, work, b);
}

}

bool four_lanes_available()
{
#if NORALIX_FOUR_LANES
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

double risk_set_pass(const CoxData &data, CoxWork &work, const double *b, PassKind kind,
                     Lanes lanes)
{
    if (data.p > detail::max_fast_p)
        return detail::plain_pass(data, work, b, kind);
    if (data.p <= detail::max_packed_p) {
#if NORALIX_FOUR_LANES
        if (lanes == Lanes::widest && four_lanes_available())
            return detail::four_lane_pass(data, work, b, kind);
#else
        (void)lanes;
#endif
        return pass_in<detail::Packed>(data, work, b, kind);
    }
    return pass_in<detail::Columns>(data, work, b, kind);
}

}
