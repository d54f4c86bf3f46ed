#include "concordance_sums.h"

#include <cstring>

// The walk for unit weights: one pass up the stop times. Every row has a
// rank of its own in predictor order (rows of one value take consecutive
// ranks), so that a rank holds at most one row, and the state of all rows
// is two bits per rank: at risk (entered and not yet left), and an event
// passed. Above the bits, the counts of each block of 64 ranks, two in a
// 64-bit word: the rows at risk in the high half, the events passed in the
// low half, summed in levels. Bits, counts and levels of a million rows
// take under half a megabyte and stay in cache, and one query gives both
// the event's side of its pairs (the rows at risk below its value) and the
// partner's side (the events above).
//
// The counts are exact integers, in any order of additions; the halves
// never carry into each other, since neither count reaches 2^32 (n is at
// most INT_MAX / 2), and a row leaving subtracts 2^32, which the
// arithmetic modulo 2^64 keeps exact because the count it leaves is never
// negative. The per-row sums in doubles are sums of integers and halves
// below 2^52 for up to some 6e7 rows, and so the same in any order: the
// results are those of the walks in doubles over the same rows.
//
// At the events of one time t, the rows at risk are those entered (start
// before t) and not yet left (stop not before t). An event's pairs are the
// rows at risk but for the events at t; a row's pairs as partner are the
// events before t, and at t too when the row is censored, less those at or
// before its start (taken away when it enters). A time with one event
// reads each of its rows once and mends the counts by that event; a time
// with more asks again once the events are out of the rows at risk.

namespace noralix_counting {
namespace concordance {

namespace {

constexpr uint64_t low_half = 0xffffffffu;
constexpr uint64_t one_row = uint64_t{1} << 32;
constexpr uint64_t one_event = 1;
// a row leaving: -2^32, and an event leaving: the same plus one event passed
constexpr uint64_t leaves = ~uint64_t{0} << 32;
constexpr uint64_t event_leaves = leaves + one_event;

inline double rows_of(uint64_t v)
{
    return static_cast<double>(static_cast<uint32_t>(v >> 32));
}

inline double events_of(uint64_t v)
{
    return static_cast<double>(static_cast<uint32_t>(v & low_half));
}

inline uint64_t ones(uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return (x * 0x0101010101010101u) >> 56;
}

// Counts over blocks: the count of each block in 'point', and above it
// levels of counts over 8, 64, 512, ... consecutive blocks, up to a level of
// at most 8 entries. A sum below a block adds at most 7 entries of each
// level, which lie on one 64-byte line, so it reads one line per level
// where a tree of the same blocks jumps across many; an update writes one
// entry per level.
constexpr int count_bits = 3;
constexpr int count_width = 1 << count_bits;
constexpr int max_levels = 11;

// masks[c][a] keeps entry a of a group when a < c, so that the first c of
// 8 entries add without a branch on a count that changes at random.
struct Masks {
    uint64_t keep[count_width][count_width];
    constexpr Masks() : keep()
    {
        for (int c = 0; c < count_width; c++)
            for (int a = 0; a < count_width; a++)
                keep[c][a] = a < c ? ~uint64_t{0} : 0;
    }
};
alignas(64) constexpr Masks masks;

struct BlockCounts {
    uint64_t *point;
    uint64_t *level[max_levels];
    int levels;

    static BlockCounts make(Scratch &scratch, int blocks)
    {
        BlockCounts c;
        // a sum reads whole groups of 8 entries, so every level has room
        // for the last one
        c.point = zeros(scratch, static_cast<size_t>(blocks) + 1 + count_width, 1);
        c.levels = 0;
        for (int size = blocks - 1; c.levels < max_levels;) {
            size >>= count_bits;
            c.level[c.levels++] = zeros(scratch, static_cast<size_t>(size) + 1 + count_width, 0);
            if (size < count_width)
                break;
        }
        return c;
    }

    static size_t bytes(int blocks)
    {
        size_t b = Scratch::bytes_for<uint64_t>(static_cast<size_t>(blocks) + 1 + count_width + lead);
        for (int size = blocks - 1, k = 0; k < max_levels; k++) {
            size >>= count_bits;
            b += Scratch::bytes_for<uint64_t>(static_cast<size_t>(size) + 1 + count_width + lead);
        }
        return b;
    }

    // block is 1-based
    void add(int block, uint64_t v)
    {
        const int q = block - 1;
        point[block] += v;
        for (int k = 0; k < levels; k++)
            level[k][q >> (count_bits * (k + 1))] += v;
    }

    typedef uint64_t lanes __attribute__((vector_size(16)));
    struct Sum {
        lanes a, b, c, d;
    };

    static NORALIX_FORCE_INLINE void masked(Sum &s, const uint64_t *p, int count)
    {
        const uint64_t *keep = masks.keep[count];
        lanes v;
        lanes m;
        std::memcpy(&v, p, sizeof v);
        std::memcpy(&m, keep, sizeof m);
        s.a += v & m;
        std::memcpy(&v, p + 2, sizeof v);
        std::memcpy(&m, keep + 2, sizeof m);
        s.b += v & m;
        std::memcpy(&v, p + 4, sizeof v);
        std::memcpy(&m, keep + 4, sizeof m);
        s.c += v & m;
        std::memcpy(&v, p + 6, sizeof v);
        std::memcpy(&m, keep + 6, sizeof m);
        s.d += v & m;
    }

    // the sum over the blocks before 'block'
    uint64_t below(int block) const
    {
        int q = block - 1;
        Sum s = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
        masked(s, point + 1 + (q & ~(count_width - 1)), q & (count_width - 1));
        for (int k = 0; k < levels; k++) {
            q >>= count_bits;
            masked(s, level[k] + (q & ~(count_width - 1)), q & (count_width - 1));
        }
        const lanes t = (s.a + s.b) + (s.c + s.d);
        return t[0] + t[1];
    }

    // Every block holds v[b] at the start, v[1] to v[blocks].
    void fill(const uint64_t *v, int blocks)
    {
        for (int b = 1; b <= blocks; b++) {
            const int q = b - 1;
            point[b] = v[b];
            for (int k = 0; k < levels; k++)
                level[k][q >> (count_bits * (k + 1))] += v[b];
        }
    }

private:
    // The scratch starts each take on a line; the groups of 8 entries of
    // 'point' start at entry 1, those of the levels at entry 0.
    static constexpr size_t lead = 64 / sizeof(uint64_t) - 1;

    static uint64_t *zeros(Scratch &scratch, size_t count, int first)
    {
        uint64_t *v = scratch.take<uint64_t>(count + lead) + (first == 1 ? lead : 0);
        for (size_t i = 0; i < count; i++)
            v[i] = 0;
        return v;
    }
};

constexpr int block_bits = 6;

// The two bits of every rank, the counts of their blocks, and the totals of
// each stratum, all packed as the block counts are.
struct RankBits {
    uint64_t *at_risk;
    uint64_t *passed;
    BlockCounts blocks;
    uint64_t *total;

    static int block_count(int ranks) { return ((ranks - 1) >> block_bits) + 1; }

    static RankBits make(Scratch &scratch, int ranks, int strata)
    {
        const size_t words = static_cast<size_t>(block_count(ranks));
        RankBits r;
        r.at_risk = zeros(scratch, words);
        r.passed = zeros(scratch, words);
        r.blocks = BlockCounts::make(scratch, block_count(ranks));
        r.total = zeros(scratch, static_cast<size_t>(strata));
        return r;
    }

    static size_t bytes(int ranks, int strata)
    {
        const size_t words = static_cast<size_t>(block_count(ranks));
        return 2 * Scratch::bytes_for<uint64_t>(words) + BlockCounts::bytes(block_count(ranks)) +
               Scratch::bytes_for<uint64_t>(static_cast<size_t>(strata));
    }

    // the rows at risk and the events passed at the ranks below 'rank'
    uint64_t below(int rank) const
    {
        const int q = rank - 1;
        const int w = q >> block_bits;
        const uint64_t under = (uint64_t{1} << (q & 63)) - 1;
        return blocks.below(w + 1) + (ones(at_risk[w] & under) << 32) + ones(passed[w] & under);
    }

    uint64_t at(int rank) const
    {
        const int q = rank - 1;
        const int w = q >> block_bits;
        const int bit = q & 63;
        return (((at_risk[w] >> bit) & 1) << 32) | ((passed[w] >> bit) & 1);
    }

    void enter(int rank, int stratum)
    {
        const int q = rank - 1;
        at_risk[q >> block_bits] |= uint64_t{1} << (q & 63);
        blocks.add((q >> block_bits) + 1, one_row);
        total[stratum] += one_row;
    }

    void leave(int rank, int stratum, bool event)
    {
        const int q = rank - 1;
        const uint64_t bit = uint64_t{1} << (q & 63);
        at_risk[q >> block_bits] &= ~bit;
        if (event)
            passed[q >> block_bits] |= bit;
        const uint64_t v = event ? event_leaves : leaves;
        blocks.add((q >> block_bits) + 1, v);
        total[stratum] += v;
    }

    // every rank at risk, each stratum with its rows
    void fill(Scratch &scratch, const Rows &rows)
    {
        const int ranks = rows.ranks;
        const int count = block_count(ranks);
        for (int w = 0; w < count; w++)
            at_risk[w] = ~uint64_t{0};
        if ((ranks & 63) != 0)
            at_risk[count - 1] = (uint64_t{1} << (ranks & 63)) - 1;
        uint64_t *v = scratch.take<uint64_t>(static_cast<size_t>(count) + 1);
        for (int b = 1; b <= count; b++)
            v[b] = static_cast<uint64_t>(64) << 32;
        v[count] = static_cast<uint64_t>(ranks - 64 * (count - 1)) << 32;
        blocks.fill(v, count);
        for (int s = 0; s < rows.strata; s++) {
            const int lo = rows.lo != nullptr ? rows.lo[s] : 1;
            const int hi = rows.hi != nullptr ? rows.hi[s] : ranks;
            total[s] = static_cast<uint64_t>(hi - lo + 1) << 32;
        }
    }

    NORALIX_FORCE_INLINE void fetch(int rank) const
    {
        const int w = (rank - 1) >> block_bits;
        __builtin_prefetch(at_risk + w, 1);
        __builtin_prefetch(passed + w, 1);
        __builtin_prefetch(blocks.point + 1 + (w & ~(count_width - 1)), 1);
    }

private:
    static uint64_t *zeros(Scratch &scratch, size_t count)
    {
        uint64_t *v = scratch.take<uint64_t>(count);
        for (size_t i = 0; i < count; i++)
            v[i] = 0;
        return v;
    }
};

// Where a row's counts are read: its rank, the ranks of its predictor
// value, its stratum and the first rank of the stratum.
struct Place {
    int rank;
    int tie_lo;
    int tie_hi;
    int stratum;
    int lo;
    int hi;
};

// The counts a row needs, within its stratum: at the ranks below its value
// (L), up to its value (U), and in all of the stratum (T).
struct Query {
    uint64_t lower;
    uint64_t upto;
    uint64_t total;
};

template <bool Many>
NORALIX_FORCE_INLINE Query query(const RankBits &bits, const Place &p)
{
    const uint64_t base = Many ? bits.below(p.lo) : 0;
    const uint64_t lower = bits.below(p.tie_lo) - base;
    const uint64_t upto = p.tie_lo == p.tie_hi ? lower + bits.at(p.tie_lo)
                                               : bits.below(p.tie_hi + 1) - base;
    return {lower, upto, bits.total[p.stratum]};
}

template <bool Many>
Totals walk(Scratch &scratch, const Rows &rows, double *num, double *den)
{
    const int n = rows.n;
    const double *stop = rows.stop;
    const int *status = rows.status;
    const int *rank = rows.rank;
    const int *tie_lo = rows.tie_lo;
    const int *tie_hi = rows.tie_hi;
    const Entry *entries = rows.entries;
    const bool intervals = entries != nullptr;
    RankBits bits = RankBits::make(scratch, rows.ranks, rows.strata);
    if (!intervals)
        bits.fill(scratch, rows);
    Totals sum = {0.0, 0.0, 0.0};

    auto place = [&](int j) NORALIX_FORCE_LAMBDA {
        const int s = Many ? rows.stratum[j] : 0;
        return Place{rank[j], tie_lo[j], tie_hi[j], s, Many ? rows.lo[s] : 1,
                     Many ? rows.hi[s] : rows.ranks};
    };
    // the event's side, from the rows at risk less the events of its time
    auto event_side = [&](int i, double lower, double same, double before) NORALIX_FORCE_LAMBDA {
        num[i] += lower + same / 2.0;
        den[i] += before;
        sum.concordant += lower;
        sum.tied += same;
        sum.comparable += before;
    };
    // the partner's side, from the events passed: 'sign' -1 takes away the
    // events up to its start
    auto partner_side = [&](int j, double after, double upto, double same, double sign)
        NORALIX_FORCE_LAMBDA {
        num[j] += sign * ((after - upto) + same / 2.0);
        den[j] += sign * after;
    };
    auto partner = [&](int j, const Query &q, double sign) NORALIX_FORCE_LAMBDA {
        partner_side(j, events_of(q.total), events_of(q.upto), events_of(q.upto - q.lower), sign);
    };

    int s = 0;
    int k = 0;
    int fetched = 0;
    int fetched_start = 0;
    while (k < n) {
        const double t = stop[k];
        int last = k;
        int events = status[k];
        int event = status[k] != 0 ? k : -1;
        while (last + 1 < n && stop[last + 1] == t) {
            last++;
            if (status[last] != 0) {
                events++;
                event = last;
            }
        }
        for (; fetched < n && fetched <= last + ahead; fetched++)
            bits.fetch(rank[fetched]);
        if (intervals) {
            while (s < n && entries[s].start < t) {
                for (; fetched_start < n && fetched_start <= s + ahead; fetched_start++) {
                    const Entry &e = entries[fetched_start];
                    bits.fetch(e.rank);
                    __builtin_prefetch(num + e.row, 1);
                    __builtin_prefetch(den + e.row, 1);
                }
                const Entry &e = entries[s];
                const Place p = {e.rank, e.tie_lo, e.tie_hi, e.stratum, e.lo, e.hi};
                if ((bits.total[p.stratum] & low_half) != 0)
                    partner(e.row, query<Many>(bits, p), -1.0);
                bits.enter(e.rank, e.stratum);
                s++;
            }
        }
        if (events <= 1) {
            const Place pe = event >= 0 ? place(event) : Place{0, 0, 0, 0, 0, 0};
            for (int j = k; j <= last; j++) {
                const Place p = place(j);
                const Query q = query<Many>(bits, p);
                if (j == event) {
                    // the event is at risk itself, at its own rank
                    event_side(j, rows_of(q.lower), rows_of(q.upto - q.lower) - 1.0,
                               rows_of(q.total) - 1.0);
                    partner(j, q, 1.0);
                } else {
                    // a censored row: the event of its time counts too
                    const bool in = event >= 0 && pe.stratum == p.stratum;
                    const double after = events_of(q.total) + (in ? 1.0 : 0.0);
                    const double upto = events_of(q.upto) + (in && pe.rank <= p.tie_hi ? 1.0 : 0.0);
                    const double same = events_of(q.upto - q.lower) +
                                        (in && pe.rank >= p.tie_lo && pe.rank <= p.tie_hi ? 1.0 : 0.0);
                    partner_side(j, after, upto, same, 1.0);
                }
            }
            for (int j = k; j <= last; j++)
                bits.leave(rank[j], Many ? rows.stratum[j] : 0, status[j] != 0);
        } else {
            for (int j = k; j <= last; j++) {
                if (status[j] != 0)
                    partner(j, query<Many>(bits, place(j)), 1.0);
            }
            for (int j = k; j <= last; j++) {
                if (status[j] != 0)
                    bits.leave(rank[j], Many ? rows.stratum[j] : 0, true);
            }
            for (int j = k; j <= last; j++) {
                const Query q = query<Many>(bits, place(j));
                if (status[j] != 0)
                    event_side(j, rows_of(q.lower), rows_of(q.upto - q.lower), rows_of(q.total));
                else
                    partner(j, q, 1.0);
            }
            for (int j = k; j <= last; j++) {
                if (status[j] == 0)
                    bits.leave(rank[j], Many ? rows.stratum[j] : 0, false);
            }
        }
        k = last + 1;
    }
    return sum;
}

}

Totals count_walk(Scratch &scratch, const Rows &rows, double *num, double *den)
{
    if (rows.stratum == nullptr)
        return walk<false>(scratch, rows, num, den);
    return walk<true>(scratch, rows, num, den);
}

size_t count_walk_bytes(int ranks, int strata)
{
    const int blocks = RankBits::block_count(ranks);
    return RankBits::bytes(ranks, strata) +
           Scratch::bytes_for<uint64_t>(static_cast<size_t>(blocks) + 1);
}

}
}
