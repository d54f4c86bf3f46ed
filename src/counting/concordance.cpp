#include "../exact_arith.h"
#include "../r_values.h"
#include "counting.h"
#include "radix_order.h"

#include <R.h>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Harrell's concordance with its infinitesimal-jackknife standard error,
// for right-censored and (start, stop] rows, weighted and stratified.
//
// An event row i and a row j form a comparable pair when j is at risk at
// i's time in i's stratum and is not itself an event at that time: for
// right-censored rows, j outlives i or is censored at its time. The pair
// weighs w_i w_j and is concordant when i has the larger predictor; a tie
// on the predictor counts one half.
//
// The rows come as the caller has them. They are put in stop-time order
// here, so that the walks read them in sequence, and the predictor is
// ranked densely stratum by stratum, so that each stratum owns a
// contiguous range of ranks and one structure of sums over all ranks
// serves every stratum: sums are taken within the range.
//   From the event's side, a walk down the stop times keeps the weights of
//   the rows at risk in it (a row enters at its stop time, censored
//   rows of a time before its events, and leaves at the first event time
//   not after its start).
//   From the partner's side, a walk up the times keeps the event weights
//   in a second one; each row takes the events up to its stop (not those
//   at its stop when it is an event itself) less the events up to its start.
// With unit weights the sums are counts, kept as ints, and in one stratum
// in levels of 16 ranks rather than a tree: every count is exact, as the
// same sums in doubles are, so the results are the same bits, from
// structures of half the size. Weighted sums keep the tree and its order
// of additions.

#if defined(__GNUC__) || defined(__clang__)
#define NORALIX_FORCE_INLINE inline __attribute__((always_inline))
#define NORALIX_FORCE_LAMBDA __attribute__((always_inline))
#else
#define NORALIX_FORCE_INLINE inline
#define NORALIX_FORCE_LAMBDA
#endif

namespace {

using noralix_counting::SortBuffers;
using noralix_counting::double_key;
using noralix_counting::int_key;
using noralix_counting::radix_order;
using noralix_counting::rank_order;
using noralix_counting::sort_buffers;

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

template <typename T>
struct RankSums {
    T *point;
    T *block;
    T *total;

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

template <typename T>
T *zeros(size_t count)
{
    T *v = reinterpret_cast<T *>(R_alloc(count > 0 ? count : 1, sizeof(T)));
    for (size_t i = 0; i < count; i++)
        v[i] = 0;
    return v;
}

// Counts over the ranks of one stratum, for unit weights: the count at
// each rank in 'point', and above it levels of counts over 16, 256, 4096,
// ... consecutive ranks, up to a level of at most 16 entries. A sum below
// a rank adds at most 15 entries of each level, which lie together, so it
// reads one line per level where a tree of the same ranks jumps across
// many; an update writes one entry per level. The counts are exact, so
// the sums are those of the tree over the same rows, in any order.
constexpr int count_bits = 4;
constexpr int count_width = 1 << count_bits;
constexpr int max_levels = 8;

struct RankCounts {
    int *point;
    int *level[max_levels];
    int levels;
    int *total;

    static RankCounts make(int ranks)
    {
        RankCounts c;
        // a sum reads whole groups of 16 entries, so every level has room
        // for the last one
        c.point = zeros<int>(static_cast<size_t>(ranks) + 1 + count_width);
        c.levels = 0;
        for (int size = ranks - 1; (size >> count_bits) > 0 || c.levels == 0;) {
            size >>= count_bits;
            c.level[c.levels++] = zeros<int>(static_cast<size_t>(size) + 1 + count_width);
            if (size < count_width)
                break;
        }
        c.total = zeros<int>(2);
        return c;
    }

    // Four lanes of ints (the compilers' vector extension: SSE2 or NEON
    // where there is one), so that the first 'count' of 16 entries add
    // without a branch on a count that changes at random from one sum to
    // the next.
    typedef int lanes __attribute__((vector_size(16)));

    static void masked(lanes &s, const int *p, int count)
    {
        const lanes c = {count, count, count, count};
        for (int j = 0; j < count_width / 4; j++) {
            lanes v;
            std::memcpy(&v, p + 4 * j, sizeof v);
            const lanes at = {4 * j, 4 * j + 1, 4 * j + 2, 4 * j + 3};
            s += v & (at < c);
        }
    }

    void add(int rank, int, int, int v)
    {
        const int q = rank - 1;
        point[rank] += v;
        for (int k = 0; k < levels; k++)
            level[k][q >> (count_bits * (k + 1))] += v;
        total[1] += v;
    }

    int below(int rank, int) const
    {
        int q = rank - 1;
        lanes s = {0, 0, 0, 0};
        masked(s, point + 1 + (q & ~(count_width - 1)), q & (count_width - 1));
        for (int k = 0; k < levels; k++) {
            q >>= count_bits;
            masked(s, level[k] + (q & ~(count_width - 1)), q & (count_width - 1));
        }
        return s[0] + s[1] + s[2] + s[3];
    }

    NORALIX_FORCE_INLINE void fetch(int rank, int) const
    {
        __builtin_prefetch(point + 1 + ((rank - 1) & ~(count_width - 1)), 1);
        __builtin_prefetch(point + rank, 1);
        __builtin_prefetch(level[0] + ((rank - 1) >> count_bits), 1);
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

// The rows in stop-time order, as the walks read them.
struct Rows {
    int n;
    int ranks;
    const double *stop;
    const int *status;
    const double *w;      // nullptr: every weight 1
    const int *rank;
    const int *stratum;   // nullptr: one stratum; else a row's place in lo and hi
    const int *lo;
    const int *hi;
    const Entry *entries; // nullptr: right-censored rows; else in start order
};

// The weights as the sums take them: counts in ints for unit weights.
struct UnitWeights {
    using Sum = int;
    explicit UnitWeights(const Rows &) {}
    int operator()(int) const { return 1; }
    double factor(int) const { return 1.0; }
};

struct CaseWeights {
    using Sum = double;
    const double *w;
    explicit CaseWeights(const Rows &rows) : w(rows.w) {}
    double operator()(int i) const { return w[i]; }
    double factor(int i) const { return w[i]; }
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

// Unit weights in one stratum count with levels; the others sum in trees.
template <typename W, typename S>
struct SumsOf {
    using type = RankSums<typename W::Sum>;
};

template <>
struct SumsOf<UnitWeights, OneStratum> {
    using type = RankCounts;
};

template <typename T>
void make_sums(RankSums<T> &sums, size_t slots)
{
    sums = {zeros<T>(slots), zeros<T>(slots), zeros<T>(slots)};
}

void make_sums(RankCounts &counts, size_t slots)
{
    counts = RankCounts::make(static_cast<int>(slots) - 1);
}

struct Totals {
    double concordant;
    double tied;
    double comparable;
};

// Both walks; num and den (n each, zeroed) get each row's concordant and
// comparable weight, from both sides of its pairs.
template <typename W, typename S>
Totals walk(const Rows &rows, double *num, double *den)
{
    using T = typename W::Sum;
    using Sums = typename SumsOf<W, S>::type;
    const W w(rows);
    const S strata(rows);
    const int n = rows.n;
    const double *stop = rows.stop;
    const int *status = rows.status;
    const int *rank = rows.rank;
    const Entry *entries = rows.entries;
    const bool intervals = entries != nullptr;
    const size_t slots = static_cast<size_t>(rows.ranks) + 1;
    Sums at_risk;
    Sums events;
    make_sums(at_risk, slots);
    make_sums(events, slots);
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
                at_risk.add(rank[i], strata.lo(i), strata.hi(i), w(i));
        }
        if (intervals) {
            while (r >= 0 && entries[r].start >= t) {
                for (; fetched_start > 0 && fetched_start > r - ahead; fetched_start--)
                    at_risk.fetch(entries[fetched_start - 1].rank, entries[fetched_start - 1].lo);
                const Entry &e = entries[r];
                at_risk.add(e.rank, e.lo, e.hi, -static_cast<T>(e.w));
                r--;
            }
        }
        for (int i = first; i <= k; i++) {
            if (status[i] == 0)
                continue;
            const int lo = strata.lo(i);
            const double before = static_cast<double>(at_risk.total[lo]);
            const double lower = static_cast<double>(at_risk.below(rank[i], lo));
            const double same = static_cast<double>(at_risk.point[rank[i]]);
            num[i] += lower + same / 2.0;
            den[i] += before;
            sum.concordant += w.factor(i) * lower;
            sum.tied += w.factor(i) * same;
            sum.comparable += w.factor(i) * before;
        }
        for (int i = first; i <= k; i++) {
            if (status[i] != 0)
                at_risk.add(rank[i], strata.lo(i), strata.hi(i), w(i));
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
        const double after = static_cast<double>(events.total[lo_j]);
        const double same = static_cast<double>(events.point[rank_j]);
        const double higher = after - static_cast<double>(events.below(rank_j, lo_j)) - same;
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
                events.add(rank[i], strata.lo(i), strata.hi(i), w(i));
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

template <typename W, typename S>
void concordance_of(const Rows &rows, double *num, double *den, double *out)
{
    const int n = rows.n;
    for (int j = 0; j < n; j++) {
        num[j] = 0.0;
        den[j] = 0.0;
    }
    const Totals sum = walk<W, S>(rows, num, den);
    const W w(rows);
    const double cindex = (sum.concordant + sum.tied / 2.0) / sum.comparable;
    double ss = 0.0;
    for (int j = 0; j < n; j++) {
        const double infl = w.factor(j) * (num[j] - cindex * den[j]) / sum.comparable;
        ss += infl * infl;
    }
    out[0] = cindex;
    out[1] = std::sqrt(ss);
    out[2] = sum.concordant;
    out[3] = sum.tied;
    out[4] = sum.comparable;
}

void need(bool ok, const char *message, const char *name, SEXP value)
{
    if (!ok)
        Rf_error(message, name, describe_value(value));
}

// The caller's columns, and the same rows gathered into time order.
struct Columns {
    const double *time;
    const double *status;
    const double *weights; // nullptr: all 1
    const double *lp;
    const int *strata;     // nullptr: one stratum
    const double *start;   // nullptr: right-censored rows
    double top;            // the weights are divided by it when rescale is set
    bool rescale;
};

struct Gathered {
    double *stop;
    int *status;
    double *w;             // nullptr without weights
    int *strata;           // nullptr without strata
    double *start;         // nullptr for right-censored rows
    uint64_t *lp_key;
    int *row;              // 0 to n - 1, for the sort by predictor
    bool unit;             // every weight 1 once divided
};

// How many rows ahead the gather asks for the values of the row it will
// read: the rows lie at random places, and asking early lets many of them
// come from memory at once.
constexpr int gather_ahead = 32;

// Gathers the rows by[m] - base into place m. With Check, 'by' is the
// caller's, which is taken only if it is the order the sort gives (stable:
// rows of one time by row number); false for any other.
template <bool Check>
bool gather(const Columns &c, const int *by, int base, int n, Gathered &g)
{
    bool unit = true;
    int previous = -1;
    for (int m = 0; m < n; m++) {
        if (m + gather_ahead < n) {
            const unsigned a = static_cast<unsigned>(by[m + gather_ahead] - base);
            if (a < static_cast<unsigned>(n)) {
                __builtin_prefetch(c.time + a);
                __builtin_prefetch(c.status + a);
                __builtin_prefetch(c.lp + a);
                if (c.weights != nullptr)
                    __builtin_prefetch(c.weights + a);
                if (c.strata != nullptr)
                    __builtin_prefetch(c.strata + a);
                if (c.start != nullptr)
                    __builtin_prefetch(c.start + a);
            }
        }
        const int o = by[m];
        if (Check && (o == NA_INTEGER || o < base || o - base >= n))
            return false;
        const int i = o - base;
        if (Check && m > 0 &&
            !(c.time[previous] < c.time[i] || (c.time[previous] == c.time[i] && previous < i)))
            return false;
        previous = i;
        g.stop[m] = c.time[i];
        g.status[m] = c.status[i] != 0.0;
        if (g.w != nullptr) {
            g.w[m] = c.rescale ? c.weights[i] / c.top : c.weights[i];
            unit = unit && g.w[m] == 1.0;
        }
        if (g.strata != nullptr)
            g.strata[m] = c.strata[i];
        if (g.start != nullptr)
            g.start[m] = c.start[i];
        g.lp_key[m] = double_key(c.lp[i]);
        g.row[m] = m;
    }
    g.unit = unit;
    return true;
}

int *ints(int n)
{
    return reinterpret_cast<int *>(R_alloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(int)));
}

double *doubles(int n)
{
    return reinterpret_cast<double *>(R_alloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(double)));
}

}

extern "C" SEXP interval_concordance(SEXP response2, SEXP weights2, SEXP lp2, SEXP strata2,
                                     SEXP order2)
{
    need(TYPEOF(response2) == REALSXP && Rf_isMatrix(response2) &&
             (Rf_ncols(response2) == 2 || Rf_ncols(response2) == 3) && Rf_nrows(response2) > 0 &&
             Rf_nrows(response2) <= INT_MAX / 2,
         "`%s` must be a double matrix of the columns time and status, or start, stop and status, with at least one row, not %s",
         "response", response2);
    const int n = Rf_nrows(response2);
    const bool intervals = Rf_ncols(response2) == 3;
    need(Rf_isNull(weights2) || (TYPEOF(weights2) == REALSXP && XLENGTH(weights2) == n),
         "`%s` must be NULL or a double vector with one value per row, not %s", "weights",
         weights2);
    need(TYPEOF(lp2) == REALSXP && XLENGTH(lp2) == n,
         "`%s` must be a double vector with one value per row, not %s", "lp", lp2);
    need(Rf_isNull(strata2) || (TYPEOF(strata2) == INTSXP && XLENGTH(strata2) == n),
         "`%s` must be NULL or an integer vector with one value per row, not %s", "strata",
         strata2);
    need(Rf_isNull(order2) || (TYPEOF(order2) == INTSXP && XLENGTH(order2) == n),
         "`%s` must be NULL or an integer vector with one value per row, not %s", "order",
         order2);
    const double *start = REAL(response2);
    const double *time = start + (intervals ? n : 0);
    const double *status = time + n;
    const double *weights = Rf_isNull(weights2) ? nullptr : REAL(weights2);
    const double *lp = REAL(lp2);
    const int *strata = Rf_isNull(strata2) ? nullptr : INTEGER(strata2);
    double top = weights != nullptr ? 0.0 : 1.0;
    for (int i = 0; i < n; i++) {
        if (!std::isfinite(time[i]) || (intervals && !(start[i] < time[i])))
            Rf_error("`response` must hold finite stop times, and start times below them, but row %d does not",
                     i + 1);
        if (!(status[i] == 0.0 || status[i] == 1.0))
            Rf_error("`response` must hold a status of 0 or 1, but row %d has %g", i + 1,
                     status[i]);
        if (std::isnan(lp[i]))
            Rf_error("`lp` must not be NaN or NA, but lp[%d] is", i + 1);
        if (strata != nullptr && strata[i] == NA_INTEGER)
            Rf_error("`strata` must not be NA, but strata[%d] is", i + 1);
        if (weights != nullptr) {
            if (!std::isfinite(weights[i]) || weights[i] < 0.0)
                Rf_error("`weights` must be finite and non-negative, but weights[%d] is %g",
                         i + 1, weights[i]);
            if (weights[i] > top)
                top = weights[i];
        }
    }
    // The index and its standard error do not change when every weight is
    // multiplied by one factor; the largest weight 1 keeps the pair products
    // within range, and the caller maps the counts back by top^2.
    const bool rescale = top > 0.0 && top != 1.0;

    SortBuffers b = sort_buffers(n);
    const Columns columns = {time, status, weights, lp, strata, intervals ? start : nullptr,
                             top, rescale};
    int *status_s = ints(n);
    Gathered g = {doubles(n), status_s, weights != nullptr ? doubles(n) : nullptr,
                  strata != nullptr ? ints(n) : nullptr, intervals ? doubles(n) : nullptr,
                  nullptr, nullptr, true};
    bool gathered = false;
    if (!Rf_isNull(order2)) {
        g.lp_key = b.key;
        g.row = b.row;
        gathered = gather<true>(columns, INTEGER(order2), 1, n, g);
    }
    if (!gathered) {
        for (int i = 0; i < n; i++) {
            b.key[i] = double_key(time[i]);
            b.row[i] = i;
        }
        radix_order(b, n, 0, 64);
        // the order by time stays where the sort left it
        const int *by_time = b.row;
        b.row = ints(n);
        g.lp_key = b.key;
        g.row = b.row;
        gather<false>(columns, by_time, 0, n, g);
    }
    double *stop_s = g.stop;
    double *w_s = g.w;
    int *strata_s = g.strata;
    double *start_s = g.start;
    const bool unit = g.unit;

    // Dense ranks of the predictor over all rows; with strata, the rows
    // then go stably by stratum, so that ranks run on within each.
    rank_order(b, n);
    int *rank_s = ints(n);
    int ranks = 0;
    int *stratum_s = nullptr;
    int *lo_of = nullptr;
    int *hi_of = nullptr;
    if (strata_s == nullptr) {
        for (int m = 0; m < n; m++) {
            if (m == 0 || b.key[m] != b.key[m - 1])
                ranks++;
            rank_s[b.row[m]] = ranks;
        }
    } else {
        int dense = 0;
        uint64_t previous = 0;
        for (int m = 0; m < n; m++) {
            if (m == 0 || b.key[m] != previous)
                dense++;
            previous = b.key[m];
            b.key[m] = (int_key(strata_s[b.row[m]]) << 32) | static_cast<uint64_t>(dense);
        }
        radix_order(b, n, 32, 64);
        stratum_s = strata_s;
        lo_of = ints(n);
        hi_of = ints(n);
        int count = -1;
        for (int m = 0; m < n; m++) {
            const bool new_stratum = m == 0 || (b.key[m] >> 32) != (b.key[m - 1] >> 32);
            if (m == 0 || b.key[m] != b.key[m - 1])
                ranks++;
            if (new_stratum) {
                count++;
                lo_of[count] = ranks;
            }
            hi_of[count] = ranks;
            rank_s[b.row[m]] = ranks;
            stratum_s[b.row[m]] = count;
        }
    }

    Rows rows = {n, ranks, stop_s, status_s, unit ? nullptr : w_s, rank_s, stratum_s, lo_of,
                 hi_of, nullptr};
    if (intervals) {
        for (int m = 0; m < n; m++) {
            b.key[m] = double_key(start_s[m]);
            b.row[m] = m;
        }
        radix_order(b, n, 0, 64);
        Entry *entries = reinterpret_cast<Entry *>(R_alloc(static_cast<size_t>(n), sizeof(Entry)));
        for (int m = 0; m < n; m++) {
            if (m + gather_ahead < n) {
                const int a = b.row[m + gather_ahead];
                __builtin_prefetch(start_s + a);
                __builtin_prefetch(rank_s + a);
                if (!unit)
                    __builtin_prefetch(w_s + a);
            }
            const int j = b.row[m];
            const int lo = stratum_s != nullptr ? lo_of[stratum_s[j]] : 1;
            const int hi = stratum_s != nullptr ? hi_of[stratum_s[j]] : ranks;
            entries[m] = {start_s[j], unit ? 1.0 : w_s[j], rank_s[j], lo, hi, j};
        }
        rows.entries = entries;
    }

    // the keys are spent: their room takes each row's sums, so that no more
    // fresh memory is touched
    static_assert(sizeof(double) == sizeof(uint64_t), "keys and doubles of one size");
    double *num = reinterpret_cast<double *>(b.key);
    double *den = reinterpret_cast<double *>(b.key_spare);
    SEXP result = Rf_allocVector(REALSXP, 6);
    Rf_protect(result);
    double *out = REAL(result);
    if (unit && stratum_s == nullptr)
        concordance_of<UnitWeights, OneStratum>(rows, num, den, out);
    else if (unit)
        concordance_of<UnitWeights, ManyStrata>(rows, num, den, out);
    else if (stratum_s == nullptr)
        concordance_of<CaseWeights, OneStratum>(rows, num, den, out);
    else
        concordance_of<CaseWeights, ManyStrata>(rows, num, den, out);
    out[5] = rescale ? top : 1.0;
    Rf_unprotect(1);
    return result;
}
