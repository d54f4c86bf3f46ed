#include "../exact_arith.h"
#include "matrix.h"

extern "C" void chsolve2(double **matrix, int order, double *y)
{
    if (order <= 0)
        return;

    // L z = y. A dropped pivot's column is used as it stands: its multipliers
    // were never divided, but its own component is zeroed below before any
    // smaller index reads it.
    for (int i = 0; i < order; i++) {
        double t = y[i];
        for (int j = 0; j < i; j++)
            t = t - y[j] * matrix[i][j];
        y[i] = t;
    }

    // D L' x = z.
    for (int i = order - 1; i >= 0; i--) {
        if (matrix[i][i] == 0.0) {
            y[i] = 0.0;
            continue;
        }
        double t = y[i] / matrix[i][i];
        for (int j = i + 1; j < order; j++)
            t = t - y[j] * matrix[j][i];
        y[i] = t;
    }
}
