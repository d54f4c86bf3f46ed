// A literal, slow reading of the fit's arithmetic, written for the tests
// without any of the library's code: explicit strata and tied groups, full
// symmetric matrices, one scalar operation at a time in the order the
// results are defined by. The library must agree with it bit for bit.
#ifndef NORALIX_TEST_LITERAL_PASS_H
#define NORALIX_TEST_LITERAL_PASS_H

#include <vector>

namespace literal {

struct Input {
    int n = 0, p = 0;
    std::vector<double> time, offset, weights;
    std::vector<int> status, strata;  // strata: 1 ends a stratum
    std::vector<double> covar;        // column-major, n by p
    int method = 0;                   // 0 Breslow, else Efron
};

struct Pass {
    double loglik = 0.0;
    std::vector<double> u;     // score
    std::vector<double> imat;  // p by p column-major; (c, a) for a >= c, the rest 0
};

// The pass at coefficients b over covariates x (column-major, n by p);
// first selects the first pass's form of the information term.
Pass pass(const Input &in, const std::vector<double> &x, const std::vector<double> &b,
          bool first);

// The fit's preparation: covariates centred on their weighted means and,
// when scaling, multiplied by sum(w) / sum(|x| w) per column (1 when that
// sum is 0); b divided by the factors.
struct Prepared {
    std::vector<double> x, means, scale, b;
};
Prepared prepare(const Input &in, const std::vector<double> &init, bool scaling);

// The result of coxfit6 with maxiter 0 or 1, its other steps by this
// reading and the matrix kernel (cholesky2, chsolve2, chinv2).
struct Fit {
    std::vector<double> coef, means, u, imat, loglik;
    double sctest = 0.0;
    int iter = 0, flag = 0;
};
Fit fit(const Input &in, const std::vector<double> &init, bool scaling, int maxiter,
        double eps, double toler);

}

#endif
