#include "../exact_arith.h"
#include "core.h"

#include <cmath>

namespace noralix {

void centre_covariates(const CoxData &data, CoxWork &work, bool scaling)
{
    const int n = data.n;
    const int p = data.p;
    const double *w = data.weights;

    double wtotal = 0.0;
    for (int i = 0; i < n; i++)
        wtotal += w[i];

    for (int j = 0; j < p; j++) {
        double *x = data.covar[j];
        double s = 0.0;
        for (int i = 0; i < n; i++)
            s += w[i] * x[i];
        const double m = s / wtotal;
        work.means[j] = m;
        if (!scaling) {
            for (int i = 0; i < n; i++)
                x[i] = x[i] - m;
            continue;
        }
        // The centring and the sum of absolute deviations in one sweep: each
        // deviation is added as soon as it is formed, in the same order.
        double a = 0.0;
        for (int i = 0; i < n; i++) {
            const double d = x[i] - m;
            x[i] = d;
            a += std::fabs(d) * w[i];
        }
        // No floor on a: a nearly constant column gets a huge factor, which
        // the caller sees in the returned coefficients' scale.
        const double f = (a > 0.0) ? wtotal / a : 1.0;
        work.scale[j] = f;
        for (int i = 0; i < n; i++)
            x[i] = x[i] * f;
    }

    for (int j = 0; j < p; j++) {
        if (scaling)
            work.beta[j] = work.beta[j] / work.scale[j];
        else
            work.scale[j] = 1.0;
    }
}

void undo_scaling(int p, const double *b, CoxWork &work)
{
    const double *scale = work.scale;
    double **imat = work.imat;
    for (int i = 0; i < p; i++) {
        work.beta[i] = b[i] * scale[i];
        work.u[i] = work.u[i] / scale[i];
        imat[i][i] = (scale[i] * scale[i]) * imat[i][i];
        for (int j = 0; j < i; j++) {
            const double v = (scale[i] * scale[j]) * imat[j][i];
            imat[j][i] = v;
            imat[i][j] = v;
        }
    }
}

}
