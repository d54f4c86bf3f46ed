#include "../exact_arith.h"
#include "counting.h"

#include <R.h>
#include <climits>
#include <cmath>
#include <cstddef>

// Harrell's concordance with its infinitesimal-jackknife standard error,
// for right-censored and (start, stop] rows, weighted and stratified.
//
// An event row i and a row j form a comparable pair when j is at risk at
// i's time in i's stratum and is not itself an event at that time: for
// right-censored rows, j outlives i or is censored at its time. The pair
// weighs w_i w_j and is concordant when i has the larger predictor; a tie
// on the predictor counts one half.
//
// The predictor ranks come in dense and stratum by stratum, so that each
// stratum owns a contiguous range of ranks and one structure of sums over
// all ranks serves every stratum: sums are taken within the range.
//   From the event's side, a walk down the stop times keeps the weights of
//   the rows at risk in it (a row enters at its stop time, censored
//   rows of a time before its events, and leaves at the first event time
//   not after its start).
//   From the partner's side, a walk up the times keeps the event weights
//   in a second one; each row takes the events up to its stop (not those
//   at its stop when it is an event itself) less the events up to its start.

#if defined(__GNUC__) || defined(__clang__)
#define NORALIX_FORCE_INLINE inline __attribute__((always_inline))
#else
#define NORALIX_FORCE_INLINE inline
#endif

namespace {

// Sums of weights over the ranks, one structure per stratum laid side by
// side: the weight at each rank in 'point', and a Fenwick tree over blocks
// of block_ranks consecutive ranks of the stratum, whose ranks run from lo to
// hi; the stratum's tree is entries lo to lo + blocks - 1 of 'block', as a
// tree of its own over positions 1 to blocks. total[lo] holds its sum.
// The ranks come in predictor order, so updates land at random places: a
// tree over the ranks themselves would miss the cache at nearly every level,
// where this one touches a single line of 'point' (a sum below a rank adds
// the few points of its block, which lie together) and a block tree small
// enough to stay in cache.
constexpr int block_ranks = 16;

struct RankSums {
    double *point;
    double *block;
    double *total;

    void add(int rank, int lo, int hi, double v)
    {
        point[rank] += v;
        total[lo] += v;
        double *t = block + (lo - 1);
        const int blocks = (hi - lo) / block_ranks + 1;
        for (int i = (rank - lo) / block_ranks + 1; i <= blocks; i += i & (-i))
            t[i] += v;
    }

    // the sum over the stratum's ranks below 'rank'
    double below(int rank, int lo) const
    {
        const double *t = block + (lo - 1);
        const int b = (rank - lo) / block_ranks;
        double s = 0.0;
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
};

// How many rows ahead the walks ask for the lines they will need.
constexpr int ahead = 24;

// A row as the walks by start time read it, gathered once into start order.
struct Entry {
    double start;
    double w;
    int rank;
    int lo;
    int hi;
    int row;
};

double *zeros(size_t count)
{
    double *v = reinterpret_cast<double *>(R_alloc(count > 0 ? count : 1, sizeof(double)));
    for (size_t i = 0; i < count; i++)
        v[i] = 0.0;
    return v;
}

void need(bool ok, const char *message, const char *name)
{
    if (!ok)
        Rf_error(message, name);
}

}

extern "C" SEXP interval_concordance(SEXP start2, SEXP stop2, SEXP status2, SEXP weights2,
                                     SEXP rank2, SEXP range2, SEXP by_stop2, SEXP by_start2)
{
    need(TYPEOF(stop2) == REALSXP && XLENGTH(stop2) > 0 && XLENGTH(stop2) <= INT_MAX / 2,
         "`%s` must be a non-empty double vector", "stop");
    const int n = static_cast<int>(XLENGTH(stop2));
    need(TYPEOF(start2) == REALSXP && (XLENGTH(start2) == 0 || XLENGTH(start2) == n),
         "`%s` must be a double vector of length 0 or one value per row", "start");
    const bool intervals = XLENGTH(start2) > 0;
    need(TYPEOF(status2) == INTSXP && XLENGTH(status2) == n,
         "`%s` must be an integer vector with one value per row", "status");
    need(TYPEOF(weights2) == REALSXP && XLENGTH(weights2) == n,
         "`%s` must be a double vector with one value per row", "weights");
    need(TYPEOF(rank2) == INTSXP && XLENGTH(rank2) == n,
         "`%s` must be an integer vector with one value per row", "rank");
    need(TYPEOF(range2) == INTSXP && XLENGTH(range2) == 2 * static_cast<R_xlen_t>(n),
         "`%s` must be an integer matrix of two columns with one row per row", "range");
    need(TYPEOF(by_stop2) == INTSXP && XLENGTH(by_stop2) == n,
         "`%s` must be an integer vector with one value per row", "by_stop");
    need(TYPEOF(by_start2) == INTSXP && XLENGTH(by_start2) == (intervals ? n : 0),
         "`%s` must be an integer vector with one value per row, or empty without start",
         "by_start");
    const double *stop = REAL(stop2);
    const double *start = REAL(start2);
    const int *status = INTEGER(status2);
    const double *w = REAL(weights2);
    const int *rank = INTEGER(rank2);
    const int *lo = INTEGER(range2);
    const int *hi = lo + n;
    const int *by_stop = INTEGER(by_stop2);
    const int *by_start = INTEGER(by_start2);
    int ranks = 0;
    for (int i = 0; i < n; i++) {
        if (rank[i] == NA_INTEGER || rank[i] < 1 || rank[i] > n || lo[i] == NA_INTEGER ||
            hi[i] == NA_INTEGER || lo[i] < 1 || lo[i] > rank[i] || hi[i] < rank[i] ||
            hi[i] > n)
            Rf_error("`rank` and `range` must give ranks from 1 to %d within each row's range, but row %d does not",
                     n, i + 1);
        if (by_stop[i] == NA_INTEGER || by_stop[i] < 1 || by_stop[i] > n)
            Rf_error("`by_stop` must hold row numbers from 1 to %d", n);
        if (intervals && (by_start[i] == NA_INTEGER || by_start[i] < 1 || by_start[i] > n))
            Rf_error("`by_start` must hold row numbers from 1 to %d", n);
        if (!std::isfinite(stop[i]) || (intervals && !(start[i] < stop[i])))
            Rf_error("`start` and `stop` must be finite with start below stop, but row %d is not",
                     i + 1);
        if (!std::isfinite(w[i]) || w[i] < 0.0)
            Rf_error("`weights` must be finite and non-negative, but weights[%d] is %g", i + 1,
                     w[i]);
        // the sums are laid out over whole ranges, which may reach past the
        // largest rank given
        if (hi[i] > ranks)
            ranks = hi[i];
    }
    for (int i = 1; i < n; i++) {
        if (stop[by_stop[i] - 1] < stop[by_stop[i - 1] - 1])
            Rf_error("`by_stop` must order the rows by stop time");
        if (intervals && start[by_start[i] - 1] < start[by_start[i - 1] - 1])
            Rf_error("`by_start` must order the rows by start time");
    }

    const size_t slots = static_cast<size_t>(ranks) + 1;
    RankSums at_risk = {zeros(slots), zeros(slots), zeros(slots)};
    RankSums events = {zeros(slots), zeros(slots), zeros(slots)};
    double *num = zeros(static_cast<size_t>(n));
    double *den = zeros(static_cast<size_t>(n));
    double concordant = 0.0;
    double tied = 0.0;
    double comparable = 0.0;

    Entry *entries = reinterpret_cast<Entry *>(
        R_alloc(intervals ? static_cast<size_t>(n) : 1, sizeof(Entry)));
    if (intervals) {
        for (int m = 0; m < n; m++) {
            const int j = by_start[m] - 1;
            entries[m] = {start[j], w[j], rank[j], lo[j], hi[j], j};
        }
    }

    // Down the stop times: each event against the rows at risk.
    int r = n - 1;
    int k = n - 1;
    int fetched = n;
    int fetched_start = n;
    while (k >= 0) {
        const double t = stop[by_stop[k] - 1];
        int first = k;
        while (first - 1 >= 0 && stop[by_stop[first - 1] - 1] == t)
            first--;
        for (; fetched > 0 && fetched > first - ahead; fetched--) {
            const int i = by_stop[fetched - 1] - 1;
            at_risk.fetch(rank[i], lo[i]);
        }
        for (int m = first; m <= k; m++) {
            const int i = by_stop[m] - 1;
            if (status[i] == 0)
                at_risk.add(rank[i], lo[i], hi[i], w[i]);
        }
        if (intervals) {
            while (r >= 0 && entries[r].start >= t) {
                for (; fetched_start > 0 && fetched_start > r - ahead; fetched_start--)
                    at_risk.fetch(entries[fetched_start - 1].rank, entries[fetched_start - 1].lo);
                const Entry &e = entries[r];
                at_risk.add(e.rank, e.lo, e.hi, -e.w);
                r--;
            }
        }
        for (int m = first; m <= k; m++) {
            const int i = by_stop[m] - 1;
            if (status[i] == 0)
                continue;
            const double before = at_risk.total[lo[i]];
            const double lower = at_risk.below(rank[i], lo[i]);
            const double same = at_risk.point[rank[i]];
            num[i] += lower + same / 2.0;
            den[i] += before;
            concordant += w[i] * lower;
            tied += w[i] * same;
            comparable += w[i] * before;
        }
        for (int m = first; m <= k; m++) {
            const int i = by_stop[m] - 1;
            if (status[i] != 0)
                at_risk.add(rank[i], lo[i], hi[i], w[i]);
        }
        k = first - 1;
    }

    // Up the times: each row against the events of its risk sets.
    auto take = [&](int j, int rank_j, int lo_j, double sign) {
        const double after = events.total[lo_j];
        const double same = events.point[rank_j];
        const double higher = after - events.below(rank_j, lo_j) - same;
        num[j] += sign * (higher + same / 2.0);
        den[j] += sign * after;
    };
    auto take_start = [&](int m) {
        if (m + ahead < n) {
            const Entry &e = entries[m + ahead];
            events.fetch(e.rank, e.lo);
            __builtin_prefetch(num + e.row, 1);
            __builtin_prefetch(den + e.row, 1);
        }
        const Entry &e = entries[m];
        take(e.row, e.rank, e.lo, -1.0);
    };
    int s = 0;
    k = 0;
    fetched = 0;
    while (k < n) {
        const double t = stop[by_stop[k] - 1];
        int last = k;
        while (last + 1 < n && stop[by_stop[last + 1] - 1] == t)
            last++;
        for (; fetched < n && fetched <= last + ahead; fetched++) {
            const int i = by_stop[fetched] - 1;
            events.fetch(rank[i], lo[i]);
        }
        if (intervals) {
            while (s < n && entries[s].start < t) {
                take_start(s);
                s++;
            }
        }
        for (int m = k; m <= last; m++) {
            const int j = by_stop[m] - 1;
            if (status[j] != 0)
                take(j, rank[j], lo[j], 1.0);
        }
        for (int m = k; m <= last; m++) {
            const int i = by_stop[m] - 1;
            if (status[i] != 0)
                events.add(rank[i], lo[i], hi[i], w[i]);
        }
        for (int m = k; m <= last; m++) {
            const int j = by_stop[m] - 1;
            if (status[j] == 0)
                take(j, rank[j], lo[j], 1.0);
        }
        k = last + 1;
    }
    if (intervals) {
        while (s < n) {
            take_start(s);
            s++;
        }
    }

    const double cindex = (concordant + tied / 2.0) / comparable;
    double ss = 0.0;
    for (int j = 0; j < n; j++) {
        const double infl = w[j] * (num[j] - cindex * den[j]) / comparable;
        ss += infl * infl;
    }
    SEXP result = Rf_allocVector(REALSXP, 5);
    Rf_protect(result);
    double *out = REAL(result);
    out[0] = cindex;
    out[1] = std::sqrt(ss);
    out[2] = concordant;
    out[3] = tied;
    out[4] = comparable;
    Rf_unprotect(1);
    return result;
}
