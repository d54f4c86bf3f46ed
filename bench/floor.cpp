#include "exact_arith.h"
#include "floor.h"

#include <cmath>
#include <cstring>

namespace bench {

namespace {

constexpr int max_p = 512;

typedef double v2 __attribute__((vector_size(16)));

inline v2 load2(const double *p)
{
    v2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store2(double *p, v2 v)
{
    std::memcpy(p, &v, sizeof v);
}

}

double floor_plain(const noralix::CoxData &data, const double *b, FloorSums &s)
{
    const int n = data.n, p = data.p;
    double x[max_p], xr[max_p];
    double denom = 0.0;
    for (int k = n - 1; k >= 0; k--) {
        double eta = data.offset[k];
        for (int j = 0; j < p; j++) {
            x[j] = data.covar[j][k];
            eta += b[j] * x[j];
        }
        const double risk = std::exp(eta) * data.weights[k];
        denom += risk;
        for (int j = 0; j < p; j++) {
            xr[j] = x[j] * risk;
            s.xsum[j] += xr[j];
        }
        for (int c = 0; c < p; c++) {
            double *col = s.xx + static_cast<size_t>(c) * p;
            const double xc = x[c];
            for (int a = c; a < p; a++)
                col[a] += xr[a] * xc;
        }
    }
    s.denom = denom;
    return denom;
}

double floor_vector(const noralix::CoxData &data, const double *b, FloorSums &s)
{
    const int n = data.n, p = data.p;
    double x[max_p], xr[max_p];
    double denom = 0.0;
    for (int k = n - 1; k >= 0; k--) {
        double eta = data.offset[k];
        for (int j = 0; j < p; j++) {
            x[j] = data.covar[j][k];
            eta += b[j] * x[j];
        }
        const double risk = std::exp(eta) * data.weights[k];
        denom += risk;
        const v2 r2 = {risk, risk};
        int j = 0;
        for (; j + 1 < p; j += 2) {
            const v2 v = load2(x + j) * r2;
            store2(xr + j, v);
            store2(s.xsum + j, load2(s.xsum + j) + v);
        }
        for (; j < p; j++) {
            xr[j] = x[j] * risk;
            s.xsum[j] += xr[j];
        }
        for (int c = 0; c < p; c++) {
            double *col = s.xx + static_cast<size_t>(c) * p;
            const double xc = x[c];
            const v2 x2 = {xc, xc};
            int a = c;
            for (; a + 1 < p; a += 2)
                store2(col + a, load2(col + a) + load2(xr + a) * x2);
            if (a < p)
                col[a] += xr[a] * xc;
        }
    }
    s.denom = denom;
    return denom;
}

}
