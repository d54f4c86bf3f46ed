// The walk for unit weights, included by concordance_counts.cpp and, with
// NORALIX_WIDE_COUNTS set to 1 and the processor features it needs
// switched on for its functions, by concordance_counts_wide.cpp. All of it
// has internal linkage, so that the two builds never meet in the linker.
// NORALIX_WIDE_COUNTS 1: sums four lanes wide (AVX2), bits counted in one
// instruction (POPCNT), blocks of 256 ranks; 0: two lanes, bits counted by
// shifts and masks, blocks of 64 ranks. The counts, and so the results,
// are the same.
#ifndef NORALIX_CONCORDANCE_COUNTS_WALK_H
#define NORALIX_CONCORDANCE_COUNTS_WALK_H

#include "concordance_sums.h"

#include <cstring>

#ifndef NORALIX_WIDE_COUNTS
#define NORALIX_WIDE_COUNTS 0
#endif

// The walk for unit weights: one pass up the stop times. Every row has a
// rank of its own in predictor order (rows of one value take consecutive
// ranks), so that a rank holds at most one row, and the state of all rows
// is two bits per rank: at risk (entered and not yet left), and an event
// passed. Above the bits, the counts of each block of 64 or 256 ranks, two in a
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
// before its start (taken away when it enters). Each row reads the counts
// once: at a time of several rows, the events leave the rows at risk before
// they read theirs, and join the events passed before the censored rows
// read theirs.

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
#if NORALIX_WIDE_COUNTS
    return static_cast<uint64_t>(__builtin_popcountll(x));
#else
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return (x * 0x0101010101010101u) >> 56;
#endif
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
    NORALIX_FORCE_INLINE void add(int block, uint64_t v)
    {
        const int q = block - 1;
        const int count = levels;
        point[block] += v;
#pragma GCC unroll 8
        for (int k = 0; k < count; k++)
            level[k][q >> (count_bits * (k + 1))] += v;
    }

    // The 8 entries of a group in lanes of two (SSE2, NEON) or four
    // (AVX2), in as many sums as lanes fill a line, kept in registers.
#if NORALIX_WIDE_COUNTS
    static constexpr int width = 4;
#else
    static constexpr int width = 2;
#endif
    typedef uint64_t lanes __attribute__((vector_size(8 * width)));
    struct Sum {
        lanes part[count_width / width];
    };

    static NORALIX_FORCE_INLINE void masked(Sum &s, const uint64_t *p, int count)
    {
        const uint64_t *keep = masks.keep[count];
        for (int j = 0; j < count_width / width; j++) {
            lanes v;
            lanes m;
            std::memcpy(&v, p + width * j, sizeof v);
            std::memcpy(&m, keep + width * j, sizeof m);
            s.part[j] += v & m;
        }
    }

    // the sum over the blocks before 'block'
    NORALIX_FORCE_INLINE uint64_t below(int block) const
    {
        int q = block - 1;
        const int count = levels;
        Sum s;
        for (int j = 0; j < count_width / width; j++)
            s.part[j] = lanes{};
        masked(s, point + 1 + (q & ~(count_width - 1)), q & (count_width - 1));
#pragma GCC unroll 8
        for (int k = 0; k < count; k++) {
            q >>= count_bits;
            masked(s, level[k] + (q & ~(count_width - 1)), q & (count_width - 1));
        }
        lanes t = s.part[0];
        for (int j = 1; j < count_width / width; j++)
            t += s.part[j];
        uint64_t total = 0;
        for (int j = 0; j < width; j++)
            total += t[j];
        return total;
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
        return scratch.zeros<uint64_t>(count + lead) + (first == 1 ? lead : 0);
    }
};

// A block of ranks is one word of bits, or four where the processor counts
// bits in one instruction: fewer blocks, and so fewer levels to sum.
#if NORALIX_WIDE_COUNTS
constexpr int word_shift = 2;
#else
constexpr int word_shift = 0;
#endif
constexpr int block_words = 1 << word_shift;
constexpr int block_bits = 6 + word_shift;

// The two bits of every rank, the counts of their blocks, and the totals of
// each stratum, all packed as the block counts are. The bits of a block lie
// together: its words of rows at risk, then its words of events passed (one
// line for a block of four words).
struct RankBits {
    uint64_t *bits;
    BlockCounts blocks;
    uint64_t *total;

    static int block_count(int ranks) { return ((ranks - 1) >> block_bits) + 1; }

    // The words run to rank ranks + 1, which a sum up to the last value
    // reads (with none of its bits).
    static size_t word_count(int ranks)
    {
        return 2 * static_cast<size_t>(block_count(ranks + 1)) * block_words;
    }

    static RankBits make(Scratch &scratch, int ranks, int strata)
    {
        RankBits r;
        r.bits = scratch.zeros<uint64_t>(word_count(ranks));
        r.blocks = BlockCounts::make(scratch, block_count(ranks));
        r.total = scratch.zeros<uint64_t>(static_cast<size_t>(strata));
        return r;
    }

    static size_t bytes(int ranks, int strata)
    {
        return Scratch::bytes_for<uint64_t>(word_count(ranks)) +
               BlockCounts::bytes(block_count(ranks)) +
               Scratch::bytes_for<uint64_t>(static_cast<size_t>(strata));
    }

    // the words of the rank whose 0-based number is q: at risk, and passed
    // at block_words further on
    static size_t at_risk_word(int q)
    {
        const int w = q >> 6;
        return static_cast<size_t>(w >> word_shift) * (2 * block_words) + (w & (block_words - 1));
    }

    // the rows at risk and the events passed at the ranks below 'rank'
    NORALIX_FORCE_INLINE uint64_t below(int rank) const
    {
        const int q = rank - 1;
        const uint64_t under = (uint64_t{1} << (q & 63)) - 1;
        const size_t own = at_risk_word(q);
        uint64_t rows = ones(bits[own] & under);
        uint64_t events = ones(bits[own + block_words] & under);
        // the whole words of the block below the rank's own
        const size_t first = own & ~static_cast<size_t>(2 * block_words - 1);
        for (int j = 0; j < block_words - 1; j++) {
            const uint64_t keep = first + j < own ? ~uint64_t{0} : 0;
            rows += ones(bits[first + j] & keep);
            events += ones(bits[first + block_words + j] & keep);
        }
        return blocks.below((q >> block_bits) + 1) + (rows << 32) + events;
    }

    NORALIX_FORCE_INLINE uint64_t at(int rank) const
    {
        const int q = rank - 1;
        const size_t own = at_risk_word(q);
        const int bit = q & 63;
        return (((bits[own] >> bit) & 1) << 32) | ((bits[own + block_words] >> bit) & 1);
    }

    NORALIX_FORCE_INLINE void enter(int rank, int stratum)
    {
        const int q = rank - 1;
        bits[at_risk_word(q)] |= uint64_t{1} << (q & 63);
        blocks.add((q >> block_bits) + 1, one_row);
        total[stratum] += one_row;
    }

    NORALIX_FORCE_INLINE void leave(int rank, int stratum, bool event)
    {
        const int q = rank - 1;
        const uint64_t bit = uint64_t{1} << (q & 63);
        const size_t own = at_risk_word(q);
        bits[own] &= ~bit;
        if (event)
            bits[own + block_words] |= bit;
        const uint64_t v = event ? event_leaves : leaves;
        blocks.add((q >> block_bits) + 1, v);
        total[stratum] += v;
    }

    // an event that has left the rows at risk joins the events passed
    NORALIX_FORCE_INLINE void pass(int rank, int stratum)
    {
        const int q = rank - 1;
        bits[at_risk_word(q) + block_words] |= uint64_t{1} << (q & 63);
        blocks.add((q >> block_bits) + 1, one_event);
        total[stratum] += one_event;
    }

    // every rank at risk, each stratum with its rows
    void fill(Scratch &scratch, const Rows &rows)
    {
        const int ranks = rows.ranks;
        for (int q = 0; q < ranks; q += 64) {
            const int left = ranks - q;
            bits[at_risk_word(q)] = left >= 64 ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
        }
        const int count = block_count(ranks);
        const int per_block = 64 * block_words;
        uint64_t *v = scratch.take<uint64_t>(static_cast<size_t>(count) + 1);
        for (int b = 1; b <= count; b++)
            v[b] = static_cast<uint64_t>(per_block) << 32;
        v[count] = static_cast<uint64_t>(ranks - per_block * (count - 1)) << 32;
        blocks.fill(v, count);
        for (int s = 0; s < rows.strata; s++) {
            const int lo = rows.lo != nullptr ? rows.lo[s] : 1;
            const int hi = rows.hi != nullptr ? rows.hi[s] : ranks;
            total[s] = static_cast<uint64_t>(hi - lo + 1) << 32;
        }
    }

    NORALIX_FORCE_INLINE void fetch(int rank) const
    {
        const int q = rank - 1;
        __builtin_prefetch(bits + (at_risk_word(q) & ~static_cast<size_t>(2 * block_words - 1)), 1);
        __builtin_prefetch(blocks.point + 1 + ((q >> block_bits) & ~(count_width - 1)), 1);
    }

};

// A row's place, with the first rank of its stratum.
struct Where {
    Place place;
    int lo;
};

// The counts a row needs, within its stratum: at the ranks below its value
// (L), up to its value (U), and in all of the stratum (T).
struct Query {
    uint64_t lower;
    uint64_t upto;
    uint64_t total;
};

template <bool Many>
NORALIX_FORCE_INLINE Query query(const RankBits &bits, const Where &w)
{
    const Place &p = w.place;
    const uint64_t base = Many ? bits.below(w.lo) : 0;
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
    const Place *places = rows.places;
    const Entry *entries = rows.entries;
    const bool intervals = entries != nullptr;
    RankBits bits = RankBits::make(scratch, rows.ranks, rows.strata);
    // the rows of one time, by status (only the pages of the largest such
    // group are ever touched)
    int *tied = scratch.take<int>(static_cast<size_t>(n));
    if (!intervals)
        bits.fill(scratch, rows);
    for (int a = 0; a < rows.early; a++) {
        if (a + ahead < rows.early)
            __builtin_prefetch(places + rows.early_rows[a + ahead]);
        const Place &p = places[rows.early_rows[a]];
        bits.enter(p.rank, p.stratum);
    }
    const int entry_count = intervals ? n - rows.early : 0;
    Totals sum = {0.0, 0.0, 0.0};

    auto where = [&](int j) NORALIX_FORCE_LAMBDA {
        return Where{places[j], Many ? rows.lo[places[j].stratum] : 1};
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
            bits.fetch(places[fetched].rank);
        if (intervals) {
            while (s < entry_count && entries[s].start < t) {
                for (; fetched_start < entry_count && fetched_start <= s + ahead;
                     fetched_start++) {
                    const Entry &e = entries[fetched_start];
                    bits.fetch(e.rank);
                    __builtin_prefetch(num + e.row, 1);
                    __builtin_prefetch(den + e.row, 1);
                }
                const Entry &e = entries[s];
                const Where w = {{e.rank, e.tie_lo, e.tie_hi, e.stratum}, e.lo};
                if ((bits.total[e.stratum] & low_half) != 0)
                    partner(e.row, query<Many>(bits, w), -1.0);
                bits.enter(e.rank, e.stratum);
                s++;
            }
        }
        if (last == k) {
            // one row at this time, the usual case of continuous times
            const Where w = where(k);
            const Query q = query<Many>(bits, w);
            if (events != 0)
                event_side(k, rows_of(q.lower), rows_of(q.upto - q.lower) - 1.0,
                           rows_of(q.total) - 1.0);
            partner(k, q, 1.0);
            bits.leave(w.place.rank, w.place.stratum, events != 0);
        } else {
            // The rows of the time listed once, the events from the front
            // and the censored rows from the back, so that the steps below
            // each take theirs without a branch on a status that changes at
            // random. The counts are exact, so their order does not matter.
            const int size = last - k + 1;
            int ev = 0;
            for (int j = k; j <= last; j++) {
                const int e = status[j] != 0;
                const int back = size - 1 - (j - k - ev);
                // the place picked by arithmetic, which the compiler turned
                // back into a branch when written as a choice
                tied[back + e * (ev - back)] = j;
                ev += e;
            }
            // The events leave the rows at risk before their own counts are
            // read, which so give the rows at risk but for them and the
            // events before t; they join the events passed before the
            // censored rows read theirs, which count the events at t.
            for (int a = 0; a < ev; a++)
                bits.leave(places[tied[a]].rank, places[tied[a]].stratum, false);
            for (int a = 0; a < ev; a++) {
                const int j = tied[a];
                const Query q = query<Many>(bits, where(j));
                event_side(j, rows_of(q.lower), rows_of(q.upto - q.lower), rows_of(q.total));
                partner(j, q, 1.0);
            }
            for (int a = 0; a < ev; a++)
                bits.pass(places[tied[a]].rank, places[tied[a]].stratum);
            for (int a = ev; a < size; a++) {
                const int j = tied[a];
                partner(j, query<Many>(bits, where(j)), 1.0);
                bits.leave(places[j].rank, places[j].stratum, false);
            }
        }
        k = last + 1;
    }
    return sum;
}

}

}
}

#endif
