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
