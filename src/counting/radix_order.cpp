#include "radix_order.h"

#include <cstddef>

namespace noralix_counting {

namespace {

// 8-bit digits: eight passes cover a double's key, but each scatters to
// 256 places only, few enough for the processor to keep writing every one
// of them in sequence; with 11-bit digits (six passes to 2048 places) the
// whole sort of 1e6 keys took a third longer here.
constexpr int digit_bits = 8;
constexpr int digit_values = 1 << digit_bits;
constexpr int max_digits = (64 + digit_bits - 1) / digit_bits;

// Scatters the pairs to their places by digit(key), of 'values' possible
// values counted in 'counts' (left as the places after them); a digit on
// which all keys agree leaves the order as it is.
template <typename Digit>
void scatter(SortBuffers &b, int n, unsigned *counts, int values, Digit digit)
{
    if (counts[digit(b.key[0])] == static_cast<unsigned>(n))
        return;
    unsigned place = 0;
    for (int v = 0; v < values; v++) {
        const unsigned here = counts[v];
        counts[v] = place;
        place += here;
    }
    const uint64_t *key = b.key;
    const int *row = b.row;
    uint64_t *key_to = b.key_spare;
    int *row_to = b.row_spare;
    for (int m = 0; m < n; m++) {
        const uint64_t k = key[m];
        const unsigned at = counts[digit(k)]++;
        key_to[at] = k;
        row_to[at] = row[m];
    }
    b.key_spare = b.key;
    b.row_spare = b.row;
    b.key = key_to;
    b.row = row_to;
}

}

void radix_order(SortBuffers &b, int n, int low_bit, int high_bit)
{
    if (n < 2 || high_bit <= low_bit)
        return;
    const int digits = (high_bit - low_bit + digit_bits - 1) / digit_bits;
    // The counts of every digit come from one read of the keys; a digit on
    // which all keys agree puts every key in one place and is skipped.
    unsigned counts[max_digits][digit_values] = {};
    for (int m = 0; m < n; m++) {
        const uint64_t k = b.key[m];
        for (int d = 0; d < digits; d++)
            counts[d][(k >> (low_bit + d * digit_bits)) & (digit_values - 1)]++;
    }
    for (int d = 0; d < digits; d++) {
        const int shift = low_bit + d * digit_bits;
        scatter(b, n, counts[d], digit_values, [shift](uint64_t k) {
            return static_cast<unsigned>((k >> shift) & (digit_values - 1));
        });
    }
}

namespace {

// Runs up to this long are sorted by insertion, longer ones by radix.
constexpr int short_run = 32;

void insertion_order(uint64_t *key, int *row, int n)
{
    for (int m = 1; m < n; m++) {
        const uint64_t k = key[m];
        const int r = row[m];
        int to = m;
        for (; to > 0 && key[to - 1] > k; to--) {
            key[to] = key[to - 1];
            row[to] = row[to - 1];
        }
        key[to] = k;
        row[to] = r;
    }
}

}

namespace {

// The high halves of the keys in order, as radix_order(b, n, 32, 64) puts
// them. When the top 16 bits take at most max_codes values (doubles within
// a few binary orders of magnitude do), the last pass goes by their rank
// among the values present instead of two passes of 8 bits: the same
// stable order, a pass fewer.
constexpr int max_codes = 1024;

void high_half_order(SortBuffers &b, int n, const RankScratch &w)
{
    unsigned low[digit_values] = {};
    unsigned next[digit_values] = {};
    unsigned *top = w.counts;
    for (int v = 0; v < top_values; v++)
        top[v] = 0;
    for (int m = 0; m < n; m++) {
        const uint64_t k = b.key[m];
        low[(k >> 32) & (digit_values - 1)]++;
        next[(k >> 40) & (digit_values - 1)]++;
        top[k >> 48]++;
    }
    scatter(b, n, low, digit_values,
            [](uint64_t k) { return static_cast<unsigned>((k >> 32) & (digit_values - 1)); });
    scatter(b, n, next, digit_values,
            [](uint64_t k) { return static_cast<unsigned>((k >> 40) & (digit_values - 1)); });
    int codes = 0;
    for (int v = 0; v < top_values; v++)
        codes += top[v] != 0;
    if (codes <= max_codes) {
        unsigned counts[max_codes];
        int c = 0;
        for (int v = 0; v < top_values; v++) {
            if (top[v] != 0) {
                w.code[v] = static_cast<uint16_t>(c);
                counts[c++] = top[v];
            }
        }
        const uint16_t *code = w.code;
        scatter(b, n, counts, codes, [code](uint64_t k) { return static_cast<unsigned>(code[k >> 48]); });
    } else {
        unsigned third[digit_values] = {};
        unsigned fourth[digit_values] = {};
        for (int v = 0; v < top_values; v++) {
            third[v & (digit_values - 1)] += top[v];
            fourth[v >> digit_bits] += top[v];
        }
        scatter(b, n, third, digit_values,
                [](uint64_t k) { return static_cast<unsigned>((k >> 48) & (digit_values - 1)); });
        scatter(b, n, fourth, digit_values, [](uint64_t k) { return static_cast<unsigned>(k >> 56); });
    }
}

}

void rank_order(SortBuffers &b, int n, const RankScratch &w)
{
    if (n < 2)
        return;
    high_half_order(b, n, w);
    int first = 0;
    while (first < n) {
        const uint64_t high = b.key[first] >> 32;
        int end = first + 1;
        while (end < n && (b.key[end] >> 32) == high)
            end++;
        const int length = end - first;
        if (length <= short_run) {
            insertion_order(b.key + first, b.row + first, length);
        } else {
            SortBuffers run = {b.key + first, b.row + first, b.key_spare + first,
                               b.row_spare + first};
            radix_order(run, length, 0, 32);
            if (run.key != b.key + first) {
                std::memcpy(b.key + first, run.key, static_cast<size_t>(length) * sizeof(uint64_t));
                std::memcpy(b.row + first, run.row, static_cast<size_t>(length) * sizeof(int));
            }
        }
        first = end;
    }
}

}
