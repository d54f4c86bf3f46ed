/*
 * Builds small dense matrices with known properties and measures how far two results differ.
 * Square owns a contiguous column-major block plus a table of pointers into it, so each
 * constructor and the assignment end with point() to aim the table at the object's own storage.
 * The seeded builders draw from Uniform, so a seed repeats its matrix. input_triangle and
 * rebuild_ldl read opposite triangles of a block, while multiply and the max_abs functions work on
 * whole matrices or vectors.
 */
#include "kernel_fixtures.h"

#include <cmath>
#include <stdexcept>

namespace fixture {

Square::Square(int order)
    : order_(order), data_(static_cast<size_t>(order) * order, 0.0), cols_(order)
{
    point();
}

Square::Square(const Square &other) : order_(other.order_), data_(other.data_), cols_(other.order_)
{
    // The copied block lives at a new address, so the table is filled from this object's data_ and
    // never from other's pointers.
    point();
}

Square &Square::operator=(const Square &other)
{
    order_ = other.order_;
    data_ = other.data_;
    // Resizing comes before point(), which writes order_ entries by index. The old pointers can't
    // be kept, as assigning data_ may have moved the block.
    cols_.assign(order_, nullptr);
    point();
    return *this;
}

void Square::point()
{
    for (int j = 0; j < order_; j++)
        cols_[j] = data_.data() + static_cast<size_t>(j) * order_;
}

Square Square::symmetric(int order, std::initializer_list<double> rows)
{
    // The count is checked first because the loops below advance the iterator order * order times
    // without a bound.
    if (rows.size() != static_cast<size_t>(order) * order)
        throw std::invalid_argument("symmetric: wrong number of values");
    Square m(order);
    auto v = rows.begin();
    for (int r = 0; r < order; r++)
        for (int c = 0; c < order; c++)
            m.at(r, c) = *v++;
    return m;
}

Square Square::pointers(int order, std::initializer_list<double> values)
{
    if (values.size() != static_cast<size_t>(order) * order)
        throw std::invalid_argument("pointers: wrong number of values");
    Square m(order);
    // The values already come in storage order, so a flat copy places values[j*order + i] at row i
    // of column j.
    std::copy(values.begin(), values.end(), m.data_.begin());
    return m;
}

double Uniform::operator()(double lo, double hi)
{
    // The shift leaves 53 random bits, as many as a double's significand holds, so the product is
    // exact and lies in [0, 1). With lo = -1 and hi = 1, u = 0.75 gives 0.5.
    const double u = static_cast<double>(gen_() >> 11) * 0x1.0p-53;
    return lo + (hi - lo) * u;
}

Square gram(int order, int rank, std::uint64_t seed)
{
    Uniform u(seed);
    std::vector<double> x(static_cast<size_t>(order) * rank);
    for (double &v : x)
        v = u();
    Square a(order);
    for (int r = 0; r < order; r++)
        for (int c = 0; c < order; c++) {
            double s = 0.0;
            for (int k = 0; k < rank; k++)
                s += x[static_cast<size_t>(k) * order + r] * x[static_cast<size_t>(k) * order + c];
            a.at(r, c) = s;
        }
    return a;
}

Square positive_definite(int order, std::uint64_t seed)
{
    Square a = gram(order, order, seed);
    // The gram matrix has no negative eigenvalue, so adding order to the diagonal lifts each one
    // to at least order, up to rounding.
    for (int i = 0; i < order; i++)
        a.at(i, i) += order;
    return a;
}

Square from_ldl(const std::vector<double> &d, std::uint64_t seed)
{
    // The order comes from the number of pivots. With d = {2, 3} and l_10 = 0.5 the result has 2
    // and 3.5 on the diagonal and 1 off it. A negative or zero pivot gives an indefinite or
    // singular matrix.
    const int n = static_cast<int>(d.size());
    Uniform u(seed);
    Square l(n);
    for (int r = 0; r < n; r++) {
        l.at(r, r) = 1.0;
        for (int c = 0; c < r; c++)
            l.at(r, c) = u();
    }
    Square a(n);
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++) {
            double s = 0.0;
            for (int k = 0; k < n; k++)
                s += l.at(r, k) * d[k] * l.at(c, k);
            a.at(r, c) = s;
        }
    return a;
}

Square input_triangle(const Square &m)
{
    const int n = m.order();
    Square a(n);
    for (int j = 0; j < n; j++)
        for (int i = j; i < n; i++) {
            // view()[j][i] is the block's element (row i, column j).
            a.at(i, j) = m.at(i, j);
            a.at(j, i) = m.at(i, j);
        }
    return a;
}

Square rebuild_ldl(const Square &factored)
{
    const int n = factored.order();
    // l_ji (row j of L, column i) is view()[j][i], the block's (i, j).
    auto l = [&](int row, int col) {
        // The indices are swapped because L is stored transposed in the block. Entries with row <
        // col read as 0, so whatever the other triangle still holds has no effect.
        return row == col ? 1.0 : (row > col ? factored.at(col, row) : 0.0);
    };
    Square a(n);
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++) {
            double s = 0.0;
            for (int k = 0; k < n; k++)
                s += l(r, k) * factored.at(k, k) * l(c, k);
            a.at(r, c) = s;
        }
    return a;
}

Square multiply(const Square &a, const Square &b)
{
    const int n = a.order();
    Square c(n);
    for (int r = 0; r < n; r++)
        for (int col = 0; col < n; col++) {
            double s = 0.0;
            for (int k = 0; k < n; k++)
                s += a.at(r, k) * b.at(k, col);
            c.at(r, col) = s;
        }
    return c;
}

std::vector<double> multiply(const Square &a, const std::vector<double> &x)
{
    const int n = a.order();
    std::vector<double> y(n, 0.0);
    for (int r = 0; r < n; r++)
        for (int k = 0; k < n; k++)
            y[r] += a.at(r, k) * x[k];
    return y;
}

double max_abs(const Square &a)
{
    return max_abs(a.data());
}

double max_abs(const std::vector<double> &x)
{
    double m = 0.0;
    for (double v : x)
        m = std::fmax(m, std::fabs(v));
    return m;
}

double max_abs_diff(const Square &a, const Square &b)
{
    return max_abs_diff(a.data(), b.data());
}

double max_abs_diff(const std::vector<double> &a, const std::vector<double> &b)
{
    double m = 0.0;
    for (size_t i = 0; i < a.size(); i++) {
        const double d = std::fabs(a[i] - b[i]);
        // fmax drops a NaN operand, so without this return a NaN difference would vanish from the
        // maximum and a tolerance check could pass.
        if (std::isnan(d))
            return d;
        m = std::fmax(m, d);
    }
    return m;
}

}
