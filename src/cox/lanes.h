// Two-lane double arithmetic for the element-wise loops of the risk-set
// pass, and four-lane arithmetic where the compiler has vector extensions.
// Every lane is rounded exactly as the scalar expression would be, so using
// them never changes a result; they only let independent elements go
// through one instruction. Compilers without vector extensions get the
// two-lane interface on a plain pair.
//
// Everything here has internal linkage: a file compiled for a wider
// instruction set (pass_avx2.cpp) gets its own copies, which the linker can
// never hand to code that runs on any processor.
#ifndef NORALIX_COX_LANES_H
#define NORALIX_COX_LANES_H

#include <cstring>

namespace noralix {
namespace lanes {
namespace {

#if defined(__GNUC__) || defined(__clang__)

typedef double v2 __attribute__((vector_size(16)));

inline v2 splat(double x)
{
    v2 v = {x, x};
    return v;
}

inline v2 pair(double a, double b)
{
    v2 v = {a, b};
    return v;
}

inline double low(v2 v)
{
    return v[0];
}

inline double high(v2 v)
{
    return v[1];
}

#else

struct v2 {
    double e[2];
};

inline v2 operator+(v2 a, v2 b) { return v2{{a.e[0] + b.e[0], a.e[1] + b.e[1]}}; }
inline v2 operator-(v2 a, v2 b) { return v2{{a.e[0] - b.e[0], a.e[1] - b.e[1]}}; }
inline v2 operator*(v2 a, v2 b) { return v2{{a.e[0] * b.e[0], a.e[1] * b.e[1]}}; }
inline v2 operator/(v2 a, v2 b) { return v2{{a.e[0] / b.e[0], a.e[1] / b.e[1]}}; }

inline v2 splat(double x)
{
    return v2{{x, x}};
}

inline v2 pair(double a, double b)
{
    return v2{{a, b}};
}

inline double low(v2 v)
{
    return v.e[0];
}

inline double high(v2 v)
{
    return v.e[1];
}

#endif

// Unaligned: columns of a p-by-p block start at any multiple of 8 bytes.
inline v2 load(const double *p)
{
    v2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(double *p, v2 v)
{
    std::memcpy(p, &v, sizeof v);
}

// Writes lane 0 to *first and lane 1 to *second.
inline void scatter(double *first, double *second, v2 v)
{
    double e[2];
    std::memcpy(e, &v, sizeof v);
    *first = e[0];
    *second = e[1];
}

// Four lanes only where a file asks for them (pass_avx2.cpp, the tests):
// elsewhere a four-lane value would be passed in a way that differs between
// targets.
#if (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__AVX__) || defined(NORALIX_FOUR_LANE_LAYOUT))

#define NORALIX_HAVE_V4 1

typedef double v4 __attribute__((vector_size(32)));

inline v4 splat4(double x)
{
    v4 v = {x, x, x, x};
    return v;
}

inline v4 load4(const double *p)
{
    v4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(double *p, v4 v)
{
    std::memcpy(p, &v, sizeof v);
}

typedef long long m4 __attribute__((vector_size(32)));

// Lanes i, j, k, l of the eight lanes of a and then b.
#if defined(__clang__)
#define NORALIX_SHUFFLE4(a, b, i, j, k, l) __builtin_shufflevector(a, b, i, j, k, l)
#else
#define NORALIX_SHUFFLE4(a, b, i, j, k, l) __builtin_shuffle(a, b, lanes::m4{i, j, k, l})
#endif

#endif

}
}
}

#endif
