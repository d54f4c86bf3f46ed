// Square matrices for the kernel tests: a column-major block with its
// column pointers, so that m.view()[j][i] is element i of pointer j exactly
// as the kernel addresses it (row i of column j).
#ifndef NORALIX_TEST_KERNEL_FIXTURES_H
#define NORALIX_TEST_KERNEL_FIXTURES_H

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

namespace fixture {

class Square {
public:
    explicit Square(int order);
    Square(const Square &other);
    Square &operator=(const Square &other);

    // Element (row, col) of the block, i.e. view()[col][row].
    double &at(int row, int col) { return data_[static_cast<size_t>(col) * order_ + row]; }
    double at(int row, int col) const { return data_[static_cast<size_t>(col) * order_ + row]; }
    double **view() { return cols_.data(); }
    int order() const { return order_; }
    const std::vector<double> &data() const { return data_; }
    std::vector<double> &data() { return data_; }

    // A symmetric matrix given in full, row by row; both triangles are set.
    static Square symmetric(int order, std::initializer_list<double> rows);
    // Values given pointer by pointer: values[j*order + i] is view()[j][i].
    static Square pointers(int order, std::initializer_list<double> values);

private:
    void point();
    int order_;
    std::vector<double> data_;
    std::vector<double *> cols_;
};

// Deterministic uniform doubles in [lo, hi), independent of the standard
// library's distributions.
class Uniform {
public:
    explicit Uniform(std::uint64_t seed) : gen_(seed) {}
    double operator()(double lo = -1.0, double hi = 1.0);

private:
    std::mt19937_64 gen_;
};

// X * X' for an order x rank matrix X of uniform entries: positive
// semi-definite of rank `rank` (almost surely).
Square gram(int order, int rank, std::uint64_t seed);
// Positive definite: a gram matrix of full rank plus order on the diagonal.
Square positive_definite(int order, std::uint64_t seed);
// L * diag(d) * L' for a unit lower triangular L with uniform entries; the
// decomposition of the result has exactly the pivots d.
Square from_ldl(const std::vector<double> &d, std::uint64_t seed);

// The symmetric matrix held in the input triangle (view()[j][i], i >= j).
Square input_triangle(const Square &m);
// L * D * L' rebuilt from a factored matrix: D on the diagonal, l_ji in
// view()[j][i] for j > i.
Square rebuild_ldl(const Square &factored);

Square multiply(const Square &a, const Square &b);
std::vector<double> multiply(const Square &a, const std::vector<double> &x);
double max_abs(const Square &a);
double max_abs(const std::vector<double> &x);
double max_abs_diff(const Square &a, const Square &b);
double max_abs_diff(const std::vector<double> &a, const std::vector<double> &b);

}

#endif
