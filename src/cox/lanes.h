// Two-lane double arithmetic for the element-wise loops of the risk-set
// pass. Every lane is rounded exactly as the scalar expression would be, so
// using it never changes a result; it only lets two independent elements go
// through one instruction. Compilers without vector extensions get the same
// interface on a plain pair.
#ifndef NORALIX_COX_LANES_H
#define NORALIX_COX_LANES_H

#include <cstring>

namespace noralix {
namespace lanes {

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

}
}

#endif
