// The stages of coxfit6 around the pass, bit for bit against the literal
// reading (literal_pass.cpp): the centring on weighted means, the scaling
// and its undoing, the score test and the step to the first trial, and the
// first iteration. Only the matrix kernel, tested on its own, is shared.
#include "exact_arith.h"
#include "cox/cox.h"
#include "literal_pass.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One randomized fit. maxiter has to be 0 or 1, because the literal fit makes at most one
// iteration whatever larger limit it is given.
struct Case {
    int n, p, method;
    bool scaling;
    int maxiter;
    int distinct_times;  // 0: untied
    int strata;
    bool weights, offsets;
    double init;  // size of the starting coefficients
    unsigned seed;
};

literal::Input make_input(const Case &c)
{
    std::mt19937_64 rng(c.seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> unif(0.0, 1.0);
    literal::Input in;
    in.n = c.n;
    in.p = c.p;
    in.method = c.method;
    // Labels run from 0 to strata - 1. A label that no row draws leaves no stratum behind, so a
    // small case can have fewer than asked for.
    std::vector<int> stratum(c.n);
    for (int &s : stratum)
        s = static_cast<int>(unif(rng) * c.strata);
    std::vector<double> t(c.n);
    // With distinct_times = 8 the times are whole numbers from 0 to 7, so 60 rows must tie; with 0
    // they are continuous over [0, 50).
    for (double &v : t)
        v = c.distinct_times > 0 ? std::floor(unif(rng) * c.distinct_times) : unif(rng) * 50.0;
    std::vector<int> order(c.n);
    for (int i = 0; i < c.n; i++)
        order[i] = i;
    // The literal reading finds strata and ties by scanning neighbours, so rows must be grouped by
    // stratum with times ascending. The order among equal rows doesn't matter: they share time and
    // stratum, and the remaining values are drawn by sorted position afterwards.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return stratum[a] != stratum[b] ? stratum[a] < stratum[b] : t[a] < t[b];
    });
    for (int k = 0; k < c.n; k++) {
        const int i = order[k];
        in.time.push_back(t[i]);
        // The mark goes on the last row of each stratum. The test for the final row comes first so
        // that order[k + 1] is not read past the end.
        in.strata.push_back(k == c.n - 1 || stratum[order[k + 1]] != stratum[i] ? 1 : 0);
        in.status.push_back(unif(rng) < 0.7 ? 1 : 0);
        in.weights.push_back(c.weights ? 0.25 + 1.5 * unif(rng) : 1.0);
        in.offset.push_back(c.offsets ? 0.3 * normal(rng) : 0.0);
    }
    in.covar.resize(static_cast<size_t>(c.n) * c.p);
    for (int j = 0; j < c.p; j++)
        for (int k = 0; k < c.n; k++) {
            // Columns cycle through three shapes: centred normal, two-valued (0 or 0.5 after
            // halving), and shifted. In the shifted kind a draw of 1.5 becomes 26 and is stored as
            // 13, so centring has a large mean to remove.
            double v = normal(rng);
            if (j % 3 == 1)
                v = unif(rng) < 0.4 ? 1.0 : 0.0;
            if (j % 3 == 2)
                v = 4.0 * v + 20.0;
            in.covar[static_cast<size_t>(j) * c.n + k] = v / 2.0;
        }
    return in;
}

// The vector is returned unprotected, so the caller must protect it before R allocates again.
SEXP real_vector(const std::vector<double> &v)
{
    SEXP x = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
    std::copy(v.begin(), v.end(), REAL(x));
    return x;
}

SEXP int_vector(const std::vector<int> &v)
{
    SEXP x = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(v.size()));
    std::copy(v.begin(), v.end(), INTEGER(x));
    return x;
}

std::vector<double> doubles(SEXP x)
{
    return std::vector<double>(REAL(x), REAL(x) + XLENGTH(x));
}

// Runs the literal fit and coxfit6 on the same input and compares each element of the returned
// list.
void expect_stages(const Case &c)
{
    std::ostringstream name;
    name << "n=" << c.n << " p=" << c.p << " method=" << c.method << " scaling=" << c.scaling
         << " maxiter=" << c.maxiter << " seed=" << c.seed;
    SCOPED_TRACE(name.str());
    const literal::Input in = make_input(c);
    std::mt19937_64 rng(c.seed + 1);
    // The spread must be positive even when init is 0, in which case nothing is drawn and the
    // coefficients stay 0.
    std::normal_distribution<double> normal(0.0, c.init > 0.0 ? c.init : 1.0);
    // Dividing by sqrt(p + 1) keeps the linear predictor from spreading as columns are added; at p
    // = 3 each draw is halved.
    std::vector<double> init(c.p, 0.0);
    if (c.init > 0.0)
        for (double &v : init)
            v = normal(rng) / std::sqrt(c.p + 1.0);
    const double eps = 1e-9, toler = 1e-9;
    const literal::Fit want = literal::fit(in, init, c.scaling, c.maxiter, eps, toler);

    int np = 0;
    // Protects each object as soon as it exists and counts it, so one Rf_unprotect at the end
    // balances the stack.
    auto keep = [&np](SEXP x) {
        Rf_protect(x);
        np++;
        return x;
    };
    SEXP covar = keep(Rf_allocMatrix(REALSXP, c.n, c.p));
    std::copy(in.covar.begin(), in.covar.end(), REAL(covar));
    // A braced list is evaluated left to right, so each vector is protected before the next
    // allocation could trigger a collection. The positions follow coxfit6's parameter order.
    SEXP args[12] = {keep(Rf_ScalarInteger(c.maxiter)), keep(real_vector(in.time)),
                     keep(int_vector(in.status)), covar, keep(real_vector(in.offset)),
                     keep(real_vector(in.weights)), keep(int_vector(in.strata)),
                     keep(Rf_ScalarInteger(c.method)), keep(Rf_ScalarReal(eps)),
                     keep(Rf_ScalarReal(toler)), keep(real_vector(init)),
                     keep(Rf_ScalarInteger(c.scaling))};
    SEXP fit = keep(coxfit6(args[0], args[1], args[2], args[3], args[4], args[5], args[6],
                            args[7], args[8], args[9], args[10], args[11]));
    // first_difference gives an empty string when the vectors agree. These checks are non-fatal,
    // so a mismatch still reaches the Rf_unprotect below.
    EXPECT_EQ(support::first_difference(want.coef, doubles(VECTOR_ELT(fit, 0))), "") << "coef";
    EXPECT_EQ(support::first_difference(want.means, doubles(VECTOR_ELT(fit, 1))), "") << "means";
    EXPECT_EQ(support::first_difference(want.u, doubles(VECTOR_ELT(fit, 2))), "") << "u";
    EXPECT_EQ(support::first_difference(want.imat, doubles(VECTOR_ELT(fit, 3))), "") << "imat";
    EXPECT_EQ(support::first_difference(want.loglik, doubles(VECTOR_ELT(fit, 4))), "") << "loglik";
    EXPECT_EQ(support::first_difference({want.sctest}, doubles(VECTOR_ELT(fit, 5))), "") << "sctest";
    EXPECT_EQ(want.iter, INTEGER(VECTOR_ELT(fit, 6))[0]);
    EXPECT_EQ(want.flag, INTEGER(VECTOR_ELT(fit, 7))[0]);
    Rf_unprotect(np);
}

TEST(FitStages, MatchLiteralReading)
{
    // The rows mix both tie methods, scaling on and off, tied and untied times, and 1 to 70
    // covariates. Cases with maxiter 0 check the centring, scaling and score test at the start;
    // those with 1 also check the step, since their results come from the trial point.
    const Case cases[] = {
        // n    p  meth scale maxit times strata wts    offs   init seed
        {60,   1, 0, false, 0, 0,  1, false, false, 0.0, 1},
        {60,   1, 1, true,  0, 8,  2, true,  true,  0.5, 2},
        {150,  4, 1, true,  0, 20, 1, true,  false, 0.0, 3},
        {150,  4, 0, true,  1, 20, 3, true,  true,  0.5, 4},
        {200,  9, 1, false, 1, 6,  1, true,  true,  0.0, 5},
        {200,  9, 1, true,  1, 0,  2, false, false, 1.0, 6},
        {300, 20, 0, true,  0, 52, 1, true,  true,  0.0, 7},
        {300, 20, 1, true,  1, 52, 4, true,  false, 0.3, 8},
        {400, 50, 1, true,  1, 0,  1, true,  true,  0.0, 9},
        {400, 50, 0, false, 1, 30, 2, false, true,  0.3, 10},
        {500, 70, 1, true,  1, 40, 1, true,  true,  0.0, 11},
    };
    for (const Case &c : cases)
        expect_stages(c);
}

}
