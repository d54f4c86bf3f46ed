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
    Square after;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Worked &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<Worked> worked_examples()
{
    return {
        {"one_by_one", Square::pointers(1, {4}), Square::pointers(1, {0.25})},
        // [[4, 2], [2, 3]]: the input triangle holds A^-1; matrix[1][0] is
        // -0.5, not the mirror of matrix[0][1].
        {"two_by_two", Square::pointers(2, {4, 2, 0.5, 2}),
         Square::pointers(2, {0.375, -0.25, -0.5, 0.5})},
        // [[4, 1], [1, 4]] with toler 1: row and column of the dropped pivot
        // are +0 (the product with its zero diagonal would have left -0).
        {"dropped_pivot", Square::pointers(2, {4, 1, 0.25, 0}),
         Square::pointers(2, {0.25, 0, -0.25, 0})},
        // A negative pivot is not inverted in the first phase but used as it
        // stands in the second.
        {"negative_pivot", Square::pointers(2, {-2, 7, 0.5, 4}),
         Square::pointers(2, {-1.9375, 0.125, 0.5, 0.25})},
    };
}

class Chinv2Worked : public testing::TestWithParam<Worked> {};

TEST_P(Chinv2Worked, InvertsBitwise)
{
    Worked w = GetParam();
    chinv2(w.factored.view(), w.factored.order());
    EXPECT_TRUE(support::same_bits(w.factored.data(), w.after.data()))
        << testing::PrintToString(w.factored.data());
}

INSTANTIATE_TEST_SUITE_P(Examples, Chinv2Worked, testing::ValuesIn(worked_examples()),
                         support::ByName());

TEST(Chinv2, InvertsPositiveDefiniteMatrix)
{
    for (int n : {1, 3, 20, 40}) {
        SCOPED_TRACE("order " + std::to_string(n));
        const Square a = fixture::positive_definite(n, 500 + n);
        Square m = a;
        ASSERT_EQ(cholesky2(m.view(), n, 1e-9), n);
        chinv2(m.view(), n);
        const Square g = fixture::input_triangle(m);
        Square identity(n);
        for (int i = 0; i < n; i++)
            identity.at(i, i) = 1.0;
        const double residual = fixture::max_abs_diff(fixture::multiply(a, g), identity) /
                                (fixture::max_abs(a) * fixture::max_abs(g) * n * kEps);
        EXPECT_LT(residual, 4.0);
    }
}

TEST(Chinv2, GeneralizedInverseOfSemidefiniteMatrix)
{
    struct Case {
        int order;
        int rank;
    };
    for (Case c : {Case{20, 1}, Case{20, 9}, Case{20, 19}, Case{31, 17}}) {
        SCOPED_TRACE("order " + std::to_string(c.order) + ", rank " + std::to_string(c.rank));
        const int n = c.order;
        const Square a = fixture::gram(n, c.rank, 600 + c.rank);
        Square m = a;
        ASSERT_EQ(cholesky2(m.view(), n, 1e-9), c.rank);
        std::vector<int> dropped;
        for (int i = 0; i < n; i++)
            if (m.view()[i][i] == 0.0)
                dropped.push_back(i);
        chinv2(m.view(), n);
        const Square g = fixture::input_triangle(m);
        for (int k : dropped)
            for (int i = 0; i < n; i++) {
                EXPECT_EQ(g.at(i, k), 0.0) << "row " << i << " of dropped column " << k;
                EXPECT_EQ(g.at(k, i), 0.0) << "column " << i << " of dropped row " << k;
            }
        const Square aga = fixture::multiply(fixture::multiply(a, g), a);
        const double residual = fixture::max_abs_diff(aga, a) /
                                (fixture::max_abs(a) * fixture::max_abs(a) * fixture::max_abs(g) * n * kEps);
        EXPECT_LT(residual, 4.0);
    }
}

TEST(Chinv2, NaNPivotSpreads)
{
    // Passed over in the first phase, but not zero in the second: the last
    // pivot's NaN reaches every entry of the inverse.
    Square m = Square::pointers(3, {4, 0, 0, 0.5, 2, 0, 0.25, 0.5, kNaN});
    chinv2(m.view(), 3);
    for (int j = 0; j < 3; j++)
        for (int i = j; i < 3; i++)
            EXPECT_TRUE(std::isnan(m.view()[j][i])) << "entry [" << j << "][" << i << "]";
}

TEST(Chinv2, NonPositiveOrderTouchesNothing)
{
    {
        std::unique_ptr<double *[]> none(new double *[0]);
        chinv2(none.get(), 0);
    }
    for (int order : {0, -1, -7}) {
        std::unique_ptr<double[]> cell(new double[1]{4.0});
        std::unique_ptr<double *[]> view(new double *[1]{cell.get()});
        chinv2(view.get(), order);
        EXPECT_TRUE(support::same_bits(cell[0], 4.0)) << "order " << order;
    }
}

}
