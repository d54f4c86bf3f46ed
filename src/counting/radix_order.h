// A stable least-significant-digit radix sort of 64-bit keys carrying row
// numbers, for the orders of the fit's rows and the concordance's orders by time
// and by predictor.
#ifndef NORALIX_RADIX_ORDER_H
#define NORALIX_RADIX_ORDER_H

#include <cstdint>
#include <cstring>

namespace noralix_counting {

// A key that orders as the double does: the sign bit flipped for
// positive values, every bit flipped for negative ones, so that unsigned
// comparison of keys is the numeric comparison. -0 gets the key of 0,
// since the two compare equal. Not for NaN, which callers reject.
inline uint64_t double_key(double v)
{
    if (v == 0.0)
        v = 0.0;
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return (u >> 63) != 0 ? ~u : (u | (uint64_t{1} << 63));
}

inline uint64_t int_key(int v)
{
    return static_cast<uint32_t>(v) ^ uint32_t{0x80000000u};
}

// Two arrays of n keys and n row numbers and their spares of the same
// size. radix_order sorts the pairs (key[m], row[m]) by key, rows of equal
// keys in the order they came, and leaves the result in key and row (the
// pointers are swapped with the spares as the passes go back and forth).
struct SortBuffers {
    uint64_t *key;
    int *row;
    uint64_t *key_spare;
    int *row_spare;
};

// The digits sorted on start at bit low_bit and stop at the first one that
// reaches high_bit, which the keys must not exceed: keys of ints need 32
// bits, and keys already in order on their low bits only their high ones.
void radix_order(SortBuffers &b, int n, int low_bit, int high_bit);

// Working memory of rank_order: counts and codes of the top 16 bits.
constexpr int top_values = 1 << 16;
struct RankScratch {
    unsigned *counts;  // top_values
    uint16_t *code;    // top_values
};

// Puts equal keys together and the keys in increasing order, but rows of
// equal keys in no particular order: all that ranking needs. The high 32
// bits are sorted as radix_order does, which leaves few keys (for doubles,
// values within about one part in a million) with the same high half; each
// such run is then sorted on the low half alone.
void rank_order(SortBuffers &b, int n, const RankScratch &w);

}

#endif
