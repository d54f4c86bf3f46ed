#include "../exact_arith.h"
#include "matrix.h"

extern "C" void chinv2(double **matrix, int order)
{
    if (order <= 0)
        return;

    // Invert D and L in place. Non-positive (and NaN) pivots are passed over
    // here; only exact zeros are treated as dropped in the second phase.
    for (int i = 0; i < order; i++) {
        if (!(matrix[i][i] > 0.0))
            continue;
        matrix[i][i] = 1.0 / matrix[i][i];
        for (int j = i + 1; j < order; j++) {
            matrix[j][i] = -matrix[j][i];
            for (int k = 0; k < i; k++)
                matrix[j][k] = matrix[j][i] * matrix[i][k] + matrix[j][k];
        }
    }

    // F' D+ F into the input triangle. Pointer i is finished before i+1 is
    // begun, so every matrix[j][j] with j > i still holds its reciprocal.
    for (int i = 0; i < order; i++) {
        if (matrix[i][i] == 0.0) {
            for (int p = 0; p < i; p++)
                matrix[p][i] = 0.0;
            for (int e = i; e < order; e++)
                matrix[i][e] = 0.0;
            continue;
        }
        for (int j = i + 1; j < order; j++) {
            const double t = matrix[j][i] * matrix[j][j];
            matrix[i][j] = t;
            for (int k = i; k < j; k++)
                matrix[i][k] = matrix[j][k] * t + matrix[i][k];
        }
    }
}
