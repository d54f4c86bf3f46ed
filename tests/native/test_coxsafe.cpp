/*
 * Checks coxsafe, which limits a value to the range -200 to 22, first by comparing exact bit
 * patterns against a table of inputs and then by passing clamped values to std::exp.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "cox/cox.h"
#include "support.h"

namespace {

using support::bits;
using support::from_bits;

TEST(Coxsafe, ClampsBitwise)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double in;
        double out;
    };
    // The nextafter rows pin each bound to one representable step: just above 22 must become 22,
    // while just below 22 must come back unrounded.
    const std::vector<Case> cases = {
        {inf, 22.0},
        {-inf, -200.0},
        {std::numeric_limits<double>::max(), 22.0},
        {std::numeric_limits<double>::lowest(), -200.0},
        {std::nextafter(22.0, inf), 22.0},
        {std::nextafter(-200.0, -inf), -200.0},
        {22.0, 22.0},
        {-200.0, -200.0},
        {std::nextafter(22.0, 0.0), std::nextafter(22.0, 0.0)},
        {std::nextafter(-200.0, 0.0), std::nextafter(-200.0, 0.0)},
        {0.0, 0.0},
        {-0.0, -0.0},
        {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::denorm_min()},
        {-std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min()},
        {1.0 / 3.0, 1.0 / 3.0},
        {-123.456789, -123.456789},
        {21.999999999, 21.999999999},
        // NaNs come back as they came, sign and payload included.
        {from_bits(0x7ff8000000000000), from_bits(0x7ff8000000000000)},
        {from_bits(0xfff8000000000000), from_bits(0xfff8000000000000)},
        {from_bits(0x7ff80000deadbeef), from_bits(0x7ff80000deadbeef)},
    };
    for (const Case &c : cases) {
        // Comparing bits tells -0.0 from 0.0, which == treats as equal, and lets a NaN match
        // itself, which == never does.
        EXPECT_EQ(bits(coxsafe(c.in)), bits(c.out))
            << std::hexfloat << c.in << " gave " << coxsafe(c.in) << ", expected " << c.out;
    }
}

TEST(Coxsafe, ExpOfClampedValueIsFiniteAndPositive)
{
    // Unclamped, exp(1e308) would overflow to infinity and exp(-1e308) would underflow to 0;
    // clamped, the results stay between about 1e-87 and 3.6e9.
    for (double x : {-1e308, -200.5, 22.5, 1e308}) {
        const double e = std::exp(coxsafe(x));
        EXPECT_TRUE(std::isfinite(e)) << x;
        EXPECT_GT(e, 0.0) << x;
    }
}

}
