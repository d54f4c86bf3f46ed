// The concordance's rows in stop-time order, the sums over predictor ranks
// its walks keep, and the two walks: one in doubles for weighted rows, one
// in exact counts for unit weights.
#ifndef NORALIX_CONCORDANCE_SUMS_H
#define NORALIX_CONCORDANCE_SUMS_H

#include "scratch.h"

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
#define NORALIX_FORCE_INLINE inline __attribute__((always_inline))
#define NORALIX_FORCE_LAMBDA __attribute__((always_inline))
#else
#define NORALIX_FORCE_INLINE inline
#define NORALIX_FORCE_LAMBDA
#endif

namespace noralix_counting {
namespace concordance {

// A row as the walks by start time read it, gathered once into start order.
struct Entry {
    double start;
    double w;
    int rank;
    int lo;      // the ranks of its stratum
    int hi;
    int row;
    int tie_lo;  // count walk: the ranks of its predictor value
    int tie_hi;
    int stratum; // count walk: its stratum, 0 without strata
};

// Where the count walk reads and writes a row's counts: its own rank, the
// ranks of its predictor value, and its stratum (0 without strata).
struct Place {
    int rank;
    int tie_lo;
    int tie_hi;
    int stratum;
};

// The rows in stop-time order, as the walks read them. Ranks are 1-based;
// each stratum owns the contiguous ranks lo to hi. For the weighted walk
// they are dense: rows of one predictor value share a rank, and rank and
// stratum give them. For the count walk every row has a rank of its own, in
// predictor order, and rows of one predictor value in one stratum take the
// ranks tie_lo to tie_hi; places give them, and stratum is only nullptr or
// not.
struct Rows {
    int n;
    int ranks;
    const double *stop;
    const int *status;    // 0 or 1
    const double *w;      // nullptr: every weight 1
    const int *rank;
    const int *stratum;   // nullptr: one stratum; else a row's place in lo and hi
    const int *lo;
    const int *hi;
    int strata;           // the number of strata (1 without)
    const Entry *entries; // nullptr: right-censored rows; else in start order
    const Place *places;  // count walk only
};

struct Totals {
    double concordant;
    double tied;
    double comparable;
};

// Both walks add to num and den (n each, zeroed) each row's concordant and
// comparable weight, from both sides of its pairs, and return the totals.
// The weighted walk reads rows.w; the count walk takes every weight as 1.
Totals weighted_walk(Scratch &scratch, const Rows &rows, double *num, double *den);
Totals count_walk(Scratch &scratch, const Rows &rows, double *num, double *den);

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define NORALIX_COUNTING_WIDE 1
// count_walk for processors with AVX2 and POPCNT only.
Totals count_walk_wide(Scratch &scratch, const Rows &rows, double *num, double *den);
#else
#define NORALIX_COUNTING_WIDE 0
#endif

// A bound on what the walks take from the scratch for 'ranks' ranks.
size_t weighted_walk_bytes(int ranks);
size_t count_walk_bytes(int ranks, int strata);

// Sums over the ranks, one structure per stratum laid side by side: the
// value at each rank in 'point', and a Fenwick tree over blocks of
// block_ranks consecutive ranks of the stratum, whose ranks run from lo to
// hi; the stratum's tree is entries lo to lo + blocks - 1 of 'block', as a
// tree of its own over positions 1 to blocks. total[lo] holds its sum.
// The ranks come in predictor order, so updates land at random places: a
// tree over the ranks themselves would miss the cache at nearly every level,
// where this one touches a single line of 'point' (a sum below a rank adds
// the few points of its block, which lie together) and a block tree small
// enough to stay in cache.
constexpr int block_ranks = 16;

template <typename T>
struct RankSums {
    T *point;
    T *block;
    T *total;

    static RankSums make(Scratch &scratch, int ranks)
    {
        const size_t slots = static_cast<size_t>(ranks) + 1;
        return {zeros(scratch, slots), zeros(scratch, slots), zeros(scratch, slots)};
    }

    static size_t bytes(int ranks)
    {
        return 3 * Scratch::bytes_for<T>(static_cast<size_t>(ranks) + 1);
    }

    void add(int rank, int lo, int hi, T v)
    {
        point[rank] += v;
        total[lo] += v;
        T *t = block + (lo - 1);
        const int blocks = (hi - lo) / block_ranks + 1;
        for (int i = (rank - lo) / block_ranks + 1; i <= blocks; i += i & (-i))
            t[i] += v;
    }

    // the sum over the stratum's ranks below 'rank'
    T below(int rank, int lo) const
    {
        const T *t = block + (lo - 1);
        const int b = (rank - lo) / block_ranks;
        T s = 0;
        for (int i = b; i > 0; i -= i & (-i))
            s += t[i];
        for (int q = lo + b * block_ranks; q < rank; q++)
            s += point[q];
        return s;
    }

    // Asks for the lines that add and below will read at 'rank', so that
    // the walks, which know their ranks ahead, wait for memory once per
    // many rows instead of once per row. Forced inline: a call that only
    // asks for memory looks free of effects to the compiler, which may drop
    // it.
    NORALIX_FORCE_INLINE void fetch(int rank, int lo) const
    {
        __builtin_prefetch(point + lo + (rank - lo) / block_ranks * block_ranks, 1);
        __builtin_prefetch(point + rank, 1);
    }

private:
    static T *zeros(Scratch &scratch, size_t count)
    {
        T *v = scratch.take<T>(count);
        for (size_t i = 0; i < count; i++)
            v[i] = 0;
        return v;
    }
};

struct OneStratum {
    int last;
    explicit OneStratum(const Rows &rows) : last(rows.ranks) {}
    int lo(int) const { return 1; }
    int hi(int) const { return last; }
};

struct ManyStrata {
    const int *stratum;
    const int *lo_of;
    const int *hi_of;
    explicit ManyStrata(const Rows &rows) : stratum(rows.stratum), lo_of(rows.lo), hi_of(rows.hi) {}
    int lo(int i) const { return lo_of[stratum[i]]; }
    int hi(int i) const { return hi_of[stratum[i]]; }
};

// How many rows ahead the walks ask for the lines they will need.
constexpr int ahead = 24;

}
}

#endif
