// The concordance's rows in stop-time order as its walks read them, and the
// two walks: one in doubles for weighted rows, one in exact counts for unit
// weights.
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
    // Count walk of (start, stop] rows: the first 'early' rows in start
    // order start before the first stop time, so are at risk before any
    // event. early_rows lists them (positions in time order) and they have
    // no entry: entries holds the other n - early.
    int early;
    const int *early_rows;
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

// How many rows ahead the walks ask for the lines they will need.
constexpr int ahead = 24;

}
}

#endif
