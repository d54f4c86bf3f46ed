#include "../exact_arith.h"
#include "cox.h"
#include "pass_kernels.h"

// Every value this pass produces is computed by the same operations, on the
// same operands, in the same order as in the one-observation-at-a-time walk
// (the reference kept with the native tests): the speed comes only from how
// the work is laid out.
//
// - Linear predictors are formed a block of observations at a time, column
//   by column, so that the p-term sums of neighbouring observations run side
//   by side instead of one long dependency chain after another; each sum
//   still adds its terms in ascending covariate order. The same sweep copies
//   the block's covariates into rows, so that every later loop over an
//   observation's covariates reads contiguous memory.
// - Cross-product sums are kept in the orientation of the information
//   matrix (column b holds the rows a >= b), so that the update of a sum
//   and the information term that reads it are one contiguous loop, two
//   elements per instruction.
// - A group of tied times with a single event (by far the most common
//   group) does not go through the event sums: its one event is added to
//   the risk-set sums at the end of the group, together with the
//   information update. Adding v to a sum directly or adding 0 + v gives the
//   same bits, because a sum that starts at +0 can never hold -0.
// - The triangle updates of censored observations and single-event groups
//   are queued and applied a few at a time in one sweep over the triangle
//   (see Queue).
// - Up to 64 covariates, both triangles live on the stack in a packed
//   layout of two columns per vector for the length of the pass (see
//   packed_pass); wider models keep the column layout (fast_pass).
// - Efron's share of the event sums, the same quotient in every share step,
//   is divided once per group instead of once per step.
//
// The layouts live in pass_columns.cpp (fast_pass), pass_packed.cpp
// (packed_pass) and pass_plain.cpp (plain_pass); pass_kernels.h holds what
// they share.

namespace noralix {

double risk_set_pass(const CoxData &data, CoxWork &work, const double *b, PassKind kind)
{
    if (data.p > detail::max_fast_p)
        return detail::plain_pass(data, work, b, kind);
    const bool first = kind == PassKind::first;
    if (data.p <= detail::max_packed_p) {
        if (data.method == 0)
            return first ? detail::packed_pass<false, true>(data, work, b)
                         : detail::packed_pass<false, false>(data, work, b);
        return first ? detail::packed_pass<true, true>(data, work, b)
                     : detail::packed_pass<true, false>(data, work, b);
    }
    if (data.method == 0)
        return first ? detail::fast_pass<false, true>(data, work, b)
                     : detail::fast_pass<false, false>(data, work, b);
    return first ? detail::fast_pass<true, true>(data, work, b)
                 : detail::fast_pass<true, false>(data, work, b);
}

}
