// Included first by every translation unit that does floating-point work.
//
// Results of this library are defined bit for bit: every sum and product is
// evaluated in the order written in the source. A compiler that contracts
// a*b + c into one fused multiply-add rounds once instead of twice and so
// changes the last bits, which is why contraction is switched off here rather
// than through build flags (portable Makevars cannot carry -f options).
#ifndef NORALIX_EXACT_ARITH_H
#define NORALIX_EXACT_ARITH_H

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
