// libFuzzer harness over the matrix kernel: cholesky2, chsolve2 and chinv2
// on symmetric matrices built from the input bytes (arbitrary entries,
// rank-deficient Gram matrices, indefinite and diagonal ones, with NaN and
// infinities mixed in), at every tolerance including NaN and negative ones.
//
// Both builds of the kernel run on every input: Noralix's own and, when
// NORALIX_FUZZ_COMPANION is defined, the companion library's hidden copies,
// which tools/fuzz-kernel.sh compiles from the companion's sources with the
// routines renamed companion_*. Each must pass every check on its own, and
// the two must agree bit for bit, since a fit gives the same numbers in
// either library.
//
// The order x order block and the pointer array each live in a heap buffer
// of exactly their size, so AddressSanitizer stops any access outside them;
// the checks below catch writes inside the block where none may happen.
#include "matrix/matrix.h"
#include "support.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using support::same_bits;

class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte()
    {
        return pos_ < size_ ? data_[pos_++] : 0;
    }
    double raw()
    {
        uint8_t b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 8; i++)
            b[i] = byte();
        double d;
        std::memcpy(&d, b, sizeof d);
        return d;
    }
    // Small integers make exact singularities and exact ties between
    // pivots; the rest are the values that break arithmetic.
    double value()
    {
        const uint8_t s = byte();
        if (s < 96)
            return static_cast<double>(static_cast<int>(s % 16) - 4);
        switch (s % 12) {
        case 0: return 0.0;
        case 1: return -0.0;
        case 2: return std::numeric_limits<double>::quiet_NaN();
        case 3: return std::numeric_limits<double>::infinity();
        case 4: return -std::numeric_limits<double>::infinity();
        case 5: return 1e308;
        case 6: return -1e308;
        case 7: return 5e-324;
        case 8: return 1e-300;
        case 9: return 1e-8;
        default: return raw();
        }
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

double tolerance(Bytes &in)
{
    switch (in.byte() % 14) {
    case 0: return 1e-9;
    case 1: return 1e-12;
    case 2: return 0.0;
    case 3: return -1e-9;
    case 4: return 1e-3;
    case 5: return 0.5;
    case 6: return 1.0;
    case 7: return 2.0;
    case 8: return std::numeric_limits<double>::quiet_NaN();
    case 9: return std::numeric_limits<double>::infinity();
    case 10: return -std::numeric_limits<double>::infinity();
    case 11: return 1e300;
    case 12: return 5e-324;
    default: return in.raw();
    }
}

#if defined(NORALIX_FUZZ_COMPANION)
extern "C" {
int companion_cholesky2(double **matrix, int order, double toler);
void companion_chsolve2(double **matrix, int order, double *y);
void companion_chinv2(double **matrix, int order);
}
#endif

struct Kernel {
    const char *library;
    int (*cholesky2)(double **, int, double);
    void (*chsolve2)(double **, int, double *);
    void (*chinv2)(double **, int);
};

const Kernel kernels[] = {
    {"Noralix", &cholesky2, &chsolve2, &chinv2},
#if defined(NORALIX_FUZZ_COMPANION)
    {"NoralixCounting", &companion_cholesky2, &companion_chsolve2, &companion_chinv2},
#endif
};

[[noreturn]] void fail(const Kernel &k, const char *what, int order)
{
    std::fprintf(stderr, "kernel_fuzz: %s: %s (order %d)\n", k.library, what, order);
    std::abort();
}

// What one kernel made of one input, for comparing the builds.
struct Outcome {
    int rank = 0;
    std::vector<double> factor, solution, inverse;
};

// An exact-size block with its column pointers.
struct Square {
    int order;
    double *block;
    double **m;
    explicit Square(int n) : order(n)
    {
        const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
        block = static_cast<double *>(std::malloc(nn * sizeof(double)));
        m = static_cast<double **>(std::malloc(static_cast<size_t>(n) * sizeof(double *)));
        if (!block || !m)
            std::abort();
        for (int j = 0; j < n; j++)
            m[j] = block + static_cast<size_t>(j) * static_cast<size_t>(n);
    }
    ~Square()
    {
        std::free(block);
        std::free(m);
    }
    Square(const Square &) = delete;
    Square &operator=(const Square &) = delete;
    size_t size() const { return static_cast<size_t>(order) * static_cast<size_t>(order); }
    void copy_from(const Square &o) { std::memcpy(block, o.block, size() * sizeof(double)); }
};

// Fills the input triangle (m[j][i], i >= j) of a; the factor triangle
// gets the given filler, which the decomposition must never read.
void build(Bytes &in, Square &a, double filler)
{
    const int n = a.order;
    const uint8_t mode = in.byte() % 5;
    if (mode == 1) {
        // B B' with B of n x r: non-negative definite, of rank at most r.
        const int r = 1 + in.byte() % n;
        double *b = static_cast<double *>(std::malloc(static_cast<size_t>(n) * r * sizeof(double)));
        if (!b)
            std::abort();
        for (int k = 0; k < n * r; k++)
            b[k] = static_cast<double>(static_cast<int>(in.byte() % 7) - 3);
        for (int j = 0; j < n; j++)
            for (int i = j; i < n; i++) {
                double s = 0.0;
                for (int k = 0; k < r; k++)
                    s += b[i * r + k] * b[j * r + k];
                a.m[j][i] = s;
            }
        std::free(b);
    } else if (mode == 4) {
        for (int j = 0; j < n; j++)
            for (int i = j; i < n; i++)
                a.m[j][i] = i == j ? in.value() : 0.0;
    } else {
        for (int j = 0; j < n; j++)
            for (int i = j; i < n; i++)
                a.m[j][i] = in.value();
        if (mode == 2 && n >= 2) {
            // Row and column k repeat row and column l: exactly singular.
            const int k = in.byte() % n;
            const int l = (k + 1 + in.byte() % (n - 1)) % n;
            for (int t = 0; t < n; t++) {
                const double v = t >= l ? a.m[l][t] : a.m[t][l];
                if (t >= k)
                    a.m[k][t] = v;
                else
                    a.m[t][k] = v;
            }
            a.m[k][k] = a.m[l][l];
            if (k > l)
                a.m[l][k] = a.m[l][l];
            else
                a.m[k][l] = a.m[l][l];
        } else if (mode == 3) {
            const int k = in.byte() % n;
            a.m[k][k] = -std::fabs(a.m[k][k]) - 1.0;
        }
    }
    for (int j = 0; j < n; j++)
        for (int i = 0; i < j; i++)
            a.m[j][i] = filler;
}

void check_order(Bytes in, int n, const Kernel &k, Outcome &out)
{
    const double toler = tolerance(in);

    Square a(n);
    build(in, a, 12345.678);
    Square input(n);
    input.copy_from(a);

    const int rank = k.cholesky2(a.m, n, toler);
    if (rank < -n || rank > n)
        fail(k, "rank outside [-order, order]", n);
    int kept = 0;
    for (int i = 0; i < n; i++)
        if (a.m[i][i] != 0.0)
            kept++;
    if (kept != (rank < 0 ? -rank : rank))
        fail(k, "|rank| is not the number of nonzero pivots", n);
    for (int j = 0; j < n; j++)
        for (int i = j + 1; i < n; i++)
            if (!same_bits(&a.m[j][i], &input.m[j][i], 1))
                fail(k, "cholesky2 changed the input triangle off the diagonal", n);

    // The same input with another filler in the factor triangle must give
    // the same bits: that triangle is written before it is read.
    Square again(n);
    again.copy_from(input);
    for (int j = 0; j < n; j++)
        for (int i = 0; i < j; i++)
            again.m[j][i] = std::numeric_limits<double>::quiet_NaN();
    if (k.cholesky2(again.m, n, toler) != rank || !same_bits(again.block, a.block, a.size()))
        fail(k, "cholesky2 read its factor triangle before writing it", n);

    Square factor(n);
    factor.copy_from(a);
    double *y = static_cast<double *>(std::malloc(static_cast<size_t>(n) * sizeof(double)));
    if (!y)
        std::abort();
    for (int i = 0; i < n; i++)
        y[i] = in.value();
    k.chsolve2(a.m, n, y);
    if (!same_bits(a.block, factor.block, a.size()))
        fail(k, "chsolve2 changed the matrix", n);
    for (int i = 0; i < n; i++)
        if (a.m[i][i] == 0.0 && y[i] != 0.0)
            fail(k, "chsolve2 left a nonzero component for a dropped pivot", n);
    out.rank = rank;
    out.factor.assign(factor.block, factor.block + factor.size());
    out.solution.assign(y, y + n);
    std::free(y);

    k.chinv2(a.m, n);
    out.inverse.assign(a.block, a.block + a.size());
    for (int i = 0; i < n; i++) {
        if (factor.m[i][i] != 0.0)
            continue;
        for (int p = 0; p < i; p++)
            if (a.m[p][i] != 0.0)
                fail(k, "chinv2 left a nonzero row for a dropped pivot", n);
        for (int e = i; e < n; e++)
            if (a.m[i][e] != 0.0)
                fail(k, "chinv2 left a nonzero column for a dropped pivot", n);
    }

    // A diagonal matrix has an exact inverse: 1/d for each positive pivot
    // kept, 0 for each one dropped; as long as every reciprocal is finite,
    // since chinv2 forms products 0 * (1/d) off the diagonal.
    bool diagonal = true;
    for (int j = 0; j < n && diagonal; j++) {
        if (!std::isfinite(input.m[j][j]) ||
            (factor.m[j][j] != 0.0 && !std::isfinite(1.0 / factor.m[j][j])))
            diagonal = false;
        for (int i = j + 1; i < n; i++)
            if (input.m[j][i] != 0.0)
                diagonal = false;
    }
    if (diagonal) {
        for (int i = 0; i < n; i++) {
            const double d = factor.m[i][i];
            if (d < 0.0)
                continue;
            const double want = d > 0.0 ? 1.0 / d : 0.0;
            if (a.m[i][i] != want)
                fail(k, "chinv2 of a diagonal matrix is not 1/d", n);
            for (int e = i + 1; e < n; e++)
                if (a.m[i][e] != 0.0)
                    fail(k, "chinv2 of a diagonal matrix is not diagonal", n);
        }
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Bytes in(data, size);
    const int n = in.byte() % 17;

    Outcome first;
    for (const Kernel &k : kernels) {
        // Orders of zero and below touch nothing, not even the pointers.
        k.cholesky2(nullptr, -n, 1e-9);
        k.chsolve2(nullptr, -n, nullptr);
        k.chinv2(nullptr, -n);
        if (n == 0)
            continue;
        Outcome out;
        check_order(in, n, k, out);
        if (&k == &kernels[0]) {
            first = out;
            continue;
        }
        if (out.rank != first.rank || !same_bits(out.factor, first.factor))
            fail(k, "cholesky2 differs from Noralix's in bits", n);
        if (!same_bits(out.solution, first.solution))
            fail(k, "chsolve2 differs from Noralix's in bits", n);
        if (!same_bits(out.inverse, first.inverse))
            fail(k, "chinv2 differs from Noralix's in bits", n);
    }
    return 0;
}
