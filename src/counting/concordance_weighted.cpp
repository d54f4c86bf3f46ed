#include "../exact_arith.h"
#include "concordance_sums.h"

// The walks for weighted rows: sums of weights in doubles, added in the
// order the rows come, so that the same rows give the same bits.
//   From the event's side, a walk down the stop times keeps the weights of
//   the rows at risk (a row enters at its stop time, censored rows of a
//   time before its events, and leaves at the first event time not after
//   its start).
//   From the partner's side, a walk up the times keeps the event weights
//   in a second structure; each row takes the events up to its stop (not
//   those at its stop when it is an event itself) less the events up to its
//   start.
// A row leaves the first structure by subtracting its weight, which leaves
// in a sum a rounding of about the unit roundoff times the weight that went
// through it. Unit weights, the usual case, are counted exactly instead
// (concordance_counts.cpp).

namespace noralix_counting {
namespace concordance {

namespace {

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
        return {scratch.zeros<T>(slots), scratch.zeros<T>(slots), scratch.zeros<T>(slots)};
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

template <typename S>
Totals walk(Scratch &scratch, const Rows &rows, double *num, double *den)
{
    using Sums = RankSums<double>;
    const double *w = rows.w;
    const S strata(rows);
    const int n = rows.n;
    const double *stop = rows.stop;
    const int *status = rows.status;
    const int *rank = rows.rank;
    const Entry *entries = rows.entries;
    const bool intervals = entries != nullptr;
    Sums at_risk = Sums::make(scratch, rows.ranks);
    Sums events = Sums::make(scratch, rows.ranks);
    Totals sum = {0.0, 0.0, 0.0};

    // Down the stop times: each event against the rows at risk.
    int r = n - 1;
    int k = n - 1;
    int fetched = n;
    int fetched_start = n;
    while (k >= 0) {
        const double t = stop[k];
        int first = k;
        while (first - 1 >= 0 && stop[first - 1] == t)
            first--;
        for (; fetched > 0 && fetched > first - ahead; fetched--)
            at_risk.fetch(rank[fetched - 1], strata.lo(fetched - 1));
        for (int i = first; i <= k; i++) {
            if (status[i] == 0)
                at_risk.add(rank[i], strata.lo(i), strata.hi(i), w[i]);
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
        for (int i = first; i <= k; i++) {
            if (status[i] == 0)
                continue;
            const int lo = strata.lo(i);
            const double before = at_risk.total[lo];
            const double lower = at_risk.below(rank[i], lo);
            const double same = at_risk.point[rank[i]];
            num[i] += lower + same / 2.0;
            den[i] += before;
            sum.concordant += w[i] * lower;
            sum.tied += w[i] * same;
            sum.comparable += w[i] * before;
        }
        for (int i = first; i <= k; i++) {
            if (status[i] != 0)
                at_risk.add(rank[i], strata.lo(i), strata.hi(i), w[i]);
        }
        k = first - 1;
    }

    // Up the times: each row against the events of its risk sets.
    // With no event weight yet in the stratum, every sum is zero (the
    // weights are not negative) and adding them would change nothing:
    // rows that enter before the first event, often half of all, skip the
    // sum.
    auto take = [&](int j, int rank_j, int lo_j, double sign) NORALIX_FORCE_LAMBDA {
        if (events.total[lo_j] == 0)
            return;
        const double after = events.total[lo_j];
        const double same = events.point[rank_j];
        const double higher = after - events.below(rank_j, lo_j) - same;
        num[j] += sign * (higher + same / 2.0);
        den[j] += sign * after;
    };
    auto take_start = [&](int m) NORALIX_FORCE_LAMBDA {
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
        const double t = stop[k];
        int last = k;
        while (last + 1 < n && stop[last + 1] == t)
            last++;
        for (; fetched < n && fetched <= last + ahead; fetched++)
            events.fetch(rank[fetched], strata.lo(fetched));
        if (intervals) {
            while (s < n && entries[s].start < t) {
                take_start(s);
                s++;
            }
        }
        for (int j = k; j <= last; j++) {
            if (status[j] != 0)
                take(j, rank[j], strata.lo(j), 1.0);
        }
        for (int i = k; i <= last; i++) {
            if (status[i] != 0)
                events.add(rank[i], strata.lo(i), strata.hi(i), w[i]);
        }
        for (int j = k; j <= last; j++) {
            if (status[j] == 0)
                take(j, rank[j], strata.lo(j), 1.0);
        }
        k = last + 1;
    }
    if (intervals) {
        while (s < n) {
            take_start(s);
            s++;
        }
    }
    return sum;
}

}

Totals weighted_walk(Scratch &scratch, const Rows &rows, double *num, double *den)
{
    if (rows.stratum == nullptr)
        return walk<OneStratum>(scratch, rows, num, den);
    return walk<ManyStrata>(scratch, rows, num, den);
}

size_t weighted_walk_bytes(int ranks)
{
    return 2 * RankSums<double>::bytes(ranks);
}

}
}
