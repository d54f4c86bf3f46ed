#include <gtest/gtest.h>

#include <cmath>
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

struct Worked {
    const char *name;
    Square factored;  // as cholesky2 leaves it, pointer by pointer
    std::vector<double> y;
    std::vector<double> x;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Worked &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<Worked> worked_examples()
{
    return {
        {"one_by_one", Square::pointers(1, {4}), {1}, {0.25}},
        // [[4, 2], [2, 3]]: diagonal [4, 2], multiplier 0.5.
        {"two_by_two", Square::pointers(2, {4, 2, 0.5, 2}), {1, 1}, {0.125, 0.25}},
        // [[4, 1], [1, 4]] with toler 1: the forward pass makes y[1] 1.75,
        // then the dropped pivot sets it to 0 before y[0] is formed.
        {"dropped_pivot", Square::pointers(2, {4, 1, 0.25, 0}), {1, 2}, {0.25, 0}},
        // A negative pivot (left by a negative threshold) is divided by:
        // this is the solution for L diag(-2, 4) L'.
        {"negative_pivot", Square::pointers(2, {-2, 7, 0.5, 4}), {1, 2}, {-0.6875, 0.375}},
    };
}

class Chsolve2Worked : public testing::TestWithParam<Worked> {};

TEST_P(Chsolve2Worked, SolvesBitwiseAndLeavesMatrix)
{
    Worked w = GetParam();
    const std::vector<double> before = w.factored.data();
    chsolve2(w.factored.view(), w.factored.order(), w.y.data());
    EXPECT_TRUE(support::same_bits(w.y, w.x)) << testing::PrintToString(w.y);
    EXPECT_TRUE(support::same_bits(w.factored.data(), before));
}

INSTANTIATE_TEST_SUITE_P(Examples, Chsolve2Worked, testing::ValuesIn(worked_examples()),
                         support::ByName());

TEST(Chsolve2, SolvesPositiveDefiniteSystem)
{
    for (int n : {1, 3, 20, 40}) {
        SCOPED_TRACE("order " + std::to_string(n));
        const Square a = fixture::positive_definite(n, 200 + n);
        Square m = a;
        ASSERT_EQ(cholesky2(m.view(), n, 1e-9), n);
        fixture::Uniform u(300 + n);
        std::vector<double> y(n);
        for (double &v : y)
            v = u(-10, 10);
        std::vector<double> x = y;
        chsolve2(m.view(), n, x.data());
        const double residual = fixture::max_abs_diff(fixture::multiply(a, x), y) /
                                (fixture::max_abs(a) * fixture::max_abs(x) * n * kEps);
        EXPECT_LT(residual, 4.0);
    }
}

TEST(Chsolve2, RankDeficientSystemZeroesDroppedComponents)
{
    const int n = 20;
    const int r = 8;
    const Square a = fixture::gram(n, r, 400);
    Square m = a;
    ASSERT_EQ(cholesky2(m.view(), n, 1e-9), r);

    // y = A z lies in the range of A, so the restricted solution solves it.
    fixture::Uniform u(401);
    std::vector<double> z(n);
    for (double &v : z)
        v = u();
    const std::vector<double> y = fixture::multiply(a, z);
    std::vector<double> x = y;
    chsolve2(m.view(), n, x.data());
    int dropped = 0;
    for (int i = 0; i < n; i++) {
        if (m.view()[i][i] == 0.0) {
            dropped++;
            EXPECT_TRUE(support::same_bits(x[i], 0.0)) << "component " << i;
        }
    }
    EXPECT_EQ(dropped, n - r);
    const double residual = fixture::max_abs_diff(fixture::multiply(a, x), y) /
                            (fixture::max_abs(a) * fixture::max_abs(x) * n * kEps);
    EXPECT_LT(residual, 4.0);
}

TEST(Chsolve2, NaNPivotSpreads)
{
    // NaN is not zero: the last pivot is divided by and the back substitution
    // carries it into every earlier component.
    Square last = Square::pointers(3, {4, 0, 0, 0.5, 2, 0, 0.25, 0.5, kNaN});
    std::vector<double> y = {1, 2, 3};
    chsolve2(last.view(), 3, y.data());
    for (double v : y)
        EXPECT_TRUE(std::isnan(v));

    // A NaN first pivot reaches only its own component: the later ones are
    // finished before it is divided by.
    Square first = Square::pointers(2, {kNaN, 0, 0.5, 2});
    std::vector<double> y2 = {1, 2};
    chsolve2(first.view(), 2, y2.data());
    EXPECT_TRUE(std::isnan(y2[0]));
    EXPECT_EQ(y2[1], 0.75);
}

TEST(Chsolve2, NonPositiveOrderTouchesNothing)
{
    {
        std::unique_ptr<double *[]> none(new double *[0]);
        std::unique_ptr<double[]> y(new double[0]);
        chsolve2(none.get(), 0, y.get());
    }
    for (int order : {0, -1, -7}) {
        std::unique_ptr<double[]> cell(new double[1]{2.0});
        std::unique_ptr<double *[]> view(new double *[1]{cell.get()});
        std::unique_ptr<double[]> y(new double[1]{5.0});
        chsolve2(view.get(), order, y.get());
        EXPECT_TRUE(support::same_bits(cell[0], 2.0)) << "order " << order;
        EXPECT_TRUE(support::same_bits(y[0], 5.0)) << "order " << order;
    }
}

}
