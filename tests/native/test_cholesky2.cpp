#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kernel_fixtures.h"
#include "support.h"
#include "matrix/matrix.h"

using fixture::Square;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kEps = std::numeric_limits<double>::epsilon();

// Factor-triangle entries on entry are overwritten before they are read, so
// the worked examples start with junk there.
const double kJunk = 777.0;

struct Worked {
    const char *name;
    int order;
    double toler;
    Square before;  // values pointer by pointer, junk in the factor triangle
    int rank;
    Square after;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Worked &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<Worked> worked_examples()
{
    const double j = kJunk;
    return {
        {"one_by_one_kept", 1, 1e-9, Square::pointers(1, {4}), 1, Square::pointers(1, {4})},
        // No positive diagonal: threshold 0, the pivot is dropped and sets
        // the sign, but a rank of 0 stays 0.
        {"one_by_one_negative", 1, 1e-9, Square::pointers(1, {-5}), 0, Square::pointers(1, {0})},
        // A pivot equal to the threshold is kept; the second falls below it
        // and keeps its undivided column.
        {"pivot_at_threshold", 2, 1.0, Square::pointers(2, {4, 1, j, 4}), 1,
         Square::pointers(2, {4, 1, 0.25, 0})},
        {"two_by_two", 2, 1e-9, Square::pointers(2, {4, 2, j, 3}), 2,
         Square::pointers(2, {4, 2, 0.5, 2})},
        {"small_negative_pivot", 2, 1e-9, Square::pointers(2, {1, 0, j, -5e-9}), 1,
         Square::pointers(2, {1, 0, 0, 0})},
        // Exactly -8 times the threshold does not yet mark indefiniteness.
        {"negative_pivot_at_bound", 2, 1e-9, Square::pointers(2, {1, 0, j, -8e-9}), 1,
         Square::pointers(2, {1, 0, 0, 0})},
        {"negative_pivot_beyond_bound", 2, 1e-9, Square::pointers(2, {1, 0, j, -9e-9}), -1,
         Square::pointers(2, {1, 0, 0, 0})},
        // A dropped pivot reduces nothing: the last pivot is 3 - 1*1/2, as if
        // the middle row were absent, and the middle column stays undivided.
        {"dropped_pivot_reduces_nothing", 3, 1e-9,
         Square::pointers(3, {2, 1, 1, j, 0.5, 7, j, j, 3}), 2,
         Square::pointers(3, {2, 1, 1, 0.5, 0, 7, 0.5, 6.5, 2.5})},
    };
}

class Cholesky2Worked : public testing::TestWithParam<Worked> {};

TEST_P(Cholesky2Worked, ReturnsRankAndLeavesFactorBitwise)
{
    Worked w = GetParam();
    EXPECT_EQ(cholesky2(w.before.view(), w.order, w.toler), w.rank);
    EXPECT_TRUE(support::same_bits(w.before.data(), w.after.data()))
        << testing::PrintToString(w.before.data()) << " vs expected "
        << testing::PrintToString(w.after.data());
}

INSTANTIATE_TEST_SUITE_P(Examples, Cholesky2Worked, testing::ValuesIn(worked_examples()),
                         support::ByName());

// A threshold of 0 (toler 0, or no positive diagonal element) must still
// drop a pivot that is exactly zero: dividing by it would fill the factor
// with NaN and infinities and report the singular matrix as full rank.
struct ZeroThreshold {
    const char *name;
    double toler;
    Square a;
    int rank;
    std::vector<double> diagonal;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ZeroThreshold &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<ZeroThreshold> zero_threshold_cases()
{
    return {
        {"toler_zero_singular", 0.0, Square::symmetric(2, {1, 1, 1, 1}), 1, {1, 0}},
        {"toler_zero_middle", 0.0, Square::symmetric(3, {2, 1, 1, 1, 0.5, 0.5, 1, 0.5, 3}), 2,
         {2, 0, 2.5}},
        {"toler_zero_leading_zero", 0.0, Square::symmetric(3, {0, 1, 0, 1, 2, 1, 0, 1, 3}), 2,
         {0, 2, 2.5}},
        {"no_positive_diagonal", 1e-9, Square::symmetric(2, {0, 1, 1, 0}), 0, {0, 0}},
        {"zero_and_negative", 1e-9, Square::symmetric(2, {-3, 0, 0, 0}), 0, {0, 0}},
        {"all_zero", 1e-9, Square::symmetric(3, {0, 0, 0, 0, 0, 0, 0, 0, 0}), 0, {0, 0, 0}},
        {"negative_zero", 1e-9, Square::symmetric(1, {-0.0}), 0, {0}},
        // A negative toler puts the threshold below zero: the zero pivot is
        // dropped for being zero, not for lying below -8 times the threshold,
        // so the positive semi-definite matrix keeps its positive sign.
        {"negative_toler_zero_pivot", -1.0, Square::symmetric(2, {1, 0, 0, 0}), 1, {1, 0}},
        {"negative_toler_zero_then_kept", -1.0, Square::symmetric(3, {0, 0, 0, 0, 2, 1, 0, 1, 3}),
         2, {0, 2, 2.5}},
        {"negative_toler_pivot_far_below", -1.0, Square::symmetric(2, {1, 0, 0, -9}), -1, {1, 0}},
    };
}

class Cholesky2ZeroThreshold : public testing::TestWithParam<ZeroThreshold> {};

TEST_P(Cholesky2ZeroThreshold, DropsExactZeroPivot)
{
    ZeroThreshold c = GetParam();
    const int n = c.a.order();
    EXPECT_EQ(cholesky2(c.a.view(), n, c.toler), c.rank);
    for (int i = 0; i < n; i++) {
        // +0.0 exactly: the dropped pivot's slot is set, not left as -0.0.
        EXPECT_TRUE(support::same_bits(c.a.view()[i][i], c.diagonal[i]))
            << "diagonal " << i << " is " << c.a.view()[i][i];
    }
    for (double v : c.a.data())
        EXPECT_TRUE(std::isfinite(v)) << v;
}

INSTANTIATE_TEST_SUITE_P(Cases, Cholesky2ZeroThreshold, testing::ValuesIn(zero_threshold_cases()),
                         support::ByName());

TEST(Cholesky2, RebuildsPositiveDefiniteMatrix)
{
    for (int n : {1, 2, 5, 20, 40}) {
        SCOPED_TRACE("order " + std::to_string(n));
        const Square a = fixture::positive_definite(n, 100 + n);
        Square m = a;
        ASSERT_EQ(cholesky2(m.view(), n, 1e-9), n);
        for (int i = 0; i < n; i++)
            EXPECT_GT(m.view()[i][i], 0.0);
        const double residual = fixture::max_abs_diff(fixture::rebuild_ldl(m), a) /
                                (fixture::max_abs(a) * n * kEps);
        EXPECT_LT(residual, 4.0);
    }
}

TEST(Cholesky2, RecoversKnownPivots)
{
    // A built as L D L' from chosen pivots has exactly those pivots.
    const std::vector<double> d = {3.0, 0.5, 2.0, 7.0, 1.25, 4.0, 0.75, 5.0, 1.0, 2.5,
                                   6.0, 0.25, 3.5, 1.5, 2.0, 0.5, 8.0, 1.0, 3.0, 0.625};
    Square m = fixture::from_ldl(d, 7);
    const int n = static_cast<int>(d.size());
    ASSERT_EQ(cholesky2(m.view(), n, 1e-9), n);
    for (int i = 0; i < n; i++)
        EXPECT_NEAR(m.view()[i][i], d[i], 1e-10 * d[i]) << "pivot " << i;
}

TEST(Cholesky2, RankOfGramMatrix)
{
    struct Case {
        int order;
        int rank;
    };
    for (Case c : {Case{20, 1}, Case{20, 7}, Case{20, 19}, Case{20, 20}, Case{33, 12}}) {
        SCOPED_TRACE("order " + std::to_string(c.order) + ", rank " + std::to_string(c.rank));
        const Square a = fixture::gram(c.order, c.rank, 1000 + c.rank);
        Square m = a;
        EXPECT_EQ(cholesky2(m.view(), c.order, 1e-9), c.rank);
        int zeros = 0;
        for (int i = 0; i < c.order; i++)
            zeros += m.view()[i][i] == 0.0;
        EXPECT_EQ(zeros, c.order - c.rank);
        // The dropped pivots are zero up to rounding, so the kept ones still
        // rebuild A.
        const double residual = fixture::max_abs_diff(fixture::rebuild_ldl(m), a) /
                                (fixture::max_abs(a) * c.order * kEps);
        EXPECT_LT(residual, 4.0);
    }
}

TEST(Cholesky2, IndefiniteMatrixGivesNegativeRank)
{
    for (int n : {2, 5, 20}) {
        SCOPED_TRACE("order " + std::to_string(n));
        std::vector<double> d(n, 1.0);
        for (int i = 0; i < n; i++)
            d[i] = 1.0 + 0.5 * i;
        d[n - 1] = -10.0;
        Square m = fixture::from_ldl(d, 50 + n);
        EXPECT_EQ(cholesky2(m.view(), n, 1e-9), -(n - 1));
        EXPECT_EQ(m.view()[n - 1][n - 1], 0.0);
    }
}

TEST(Cholesky2, NaNOnDiagonal)
{
    // If NaN became the largest element the threshold would be NaN and the
    // tiny first pivot would be kept (rank 3); if a NaN pivot were dropped
    // the rank would be 1.
    Square d = Square::symmetric(3, {1e-10, 0, 0, 0, 2, 0, 0, 0, kNaN});
    EXPECT_EQ(cholesky2(d.view(), 3, 1e-9), 2);
    EXPECT_EQ(d.view()[0][0], 0.0);
    EXPECT_EQ(d.view()[1][1], 2.0);
    EXPECT_TRUE(std::isnan(d.view()[2][2]));

    // A NaN first pivot is kept and spreads into everything it reduces.
    Square a = fixture::positive_definite(20, 5);
    a.at(0, 0) = kNaN;
    EXPECT_EQ(cholesky2(a.view(), 20, 1e-9), 20);
    for (int j = 0; j < 20; j++)
        for (int i = 0; i <= j; i++)
            EXPECT_TRUE(std::isnan(a.view()[j][i])) << "entry [" << j << "][" << i << "]";
}

TEST(Cholesky2, FactorTriangleOnEntryIsIgnored)
{
    const double junk[] = {kNaN, std::numeric_limits<double>::infinity(), -1e300, 0.0};
    for (const Square &a : {fixture::positive_definite(20, 11), fixture::gram(20, 6, 12)}) {
        Square clean = a;
        const int clean_rank = cholesky2(clean.view(), 20, 1e-9);
        for (double v : junk) {
            Square dirty = a;
            for (int j = 0; j < 20; j++)
                for (int i = 0; i < j; i++)
                    dirty.view()[j][i] = v;
            EXPECT_EQ(cholesky2(dirty.view(), 20, 1e-9), clean_rank);
            EXPECT_TRUE(support::same_bits(dirty.data(), clean.data())) << "junk " << v;
        }
        // The input triangle below the diagonal is read but never written.
        for (int j = 0; j < 20; j++)
            for (int i = j + 1; i < 20; i++)
                EXPECT_TRUE(support::same_bits(clean.at(i, j), a.at(i, j)));
    }
}

TEST(Cholesky2, NonPositiveOrderTouchesNothing)
{
    // Exact-size buffers, so that a sanitizer sees any access.
    {
        std::unique_ptr<double *[]> none(new double *[0]);
        EXPECT_EQ(cholesky2(none.get(), 0, 1e-9), 0);
    }
    for (int order : {0, -1, -7}) {
        std::unique_ptr<double[]> cell(new double[1]{-3.5});
        std::unique_ptr<double *[]> view(new double *[1]{cell.get()});
        EXPECT_EQ(cholesky2(view.get(), order, 1e-9), 0);
        EXPECT_TRUE(support::same_bits(cell[0], -3.5)) << "order " << order;
        EXPECT_EQ(view[0], cell.get());
    }
}

}
