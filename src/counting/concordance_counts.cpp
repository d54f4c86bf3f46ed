#include "../exact_arith.h"
#include "concordance_counts_walk.h"

// The count walk, two lanes wide, or four where the processor has AVX2 and
// POPCNT and the rows are many enough for the larger blocks to pay (asked
// on every call). Small inputs take the narrow walk on every processor, so
// that the tests reach both; the results are the same bits either way.

namespace noralix_counting {
namespace concordance {

namespace {

constexpr int wide_from_ranks = 4096;

}

Totals count_walk(Scratch &scratch, const Rows &rows, double *num, double *den)
{
#if NORALIX_COUNTING_WIDE
    if (rows.ranks >= wide_from_ranks && __builtin_cpu_supports("avx2") &&
        __builtin_cpu_supports("popcnt"))
        return count_walk_wide(scratch, rows, num, den);
#endif
    if (rows.stratum == nullptr)
        return walk<false>(scratch, rows, num, den);
    return walk<true>(scratch, rows, num, den);
}

size_t count_walk_bytes(int ranks, int strata)
{
    const int blocks = RankBits::block_count(ranks);
    return RankBits::bytes(ranks, strata) +
           Scratch::bytes_for<uint64_t>(static_cast<size_t>(blocks) + 1) +
           Scratch::bytes_for<int>(static_cast<size_t>(ranks));
}

}
}
