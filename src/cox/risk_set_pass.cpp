#include "../exact_arith.h"
#include "walk.h"

// The pass chooses its layout by width: the packed layout up to
// max_packed_p covariates, the column layout up to max_fast_p, and the walk
// one observation at a time beyond (pass_plain.cpp), where the p^2 work
// dwarfs everything else anyway.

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

double risk_set_pass(const CoxData &data, CoxWork &work, const double *b, PassKind kind)
{
    if (data.p > detail::max_fast_p)
        return detail::plain_pass(data, work, b, kind);
    if (data.p <= detail::max_packed_p)
        return pass_in<detail::Packed>(data, work, b, kind);
    return pass_in<detail::Columns>(data, work, b, kind);
}

}
