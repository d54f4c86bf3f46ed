#include "../exact_arith.h"
#include "matrix.h"

extern "C" int cholesky2(double **matrix, int order, double toler)
{
    if (order <= 0)
        return 0;

    // Strictly greater only: a NaN on the diagonal never becomes the largest.
    double largest = 0.0;
    for (int i = 0; i < order; i++) {
        if (matrix[i][i] > largest)
            largest = matrix[i][i];
        for (int j = i + 1; j < order; j++)
            matrix[j][i] = matrix[i][j];
    }
    const double threshold = toler * largest;

    int rank = 0;
    int sign = 1;
    for (int i = 0; i < order; i++) {
        const double pivot = matrix[i][i];
        // An exact zero is dropped even when the threshold is 0 or negative:
        // keeping it would divide by zero and report full rank over a factor
        // full of NaN and infinities.
        // Only a pivot below the threshold can tell that the matrix is not
        // non-negative definite: with a negative threshold an exact zero lies
        // above it, and a zero says nothing about the sign.
        const bool below = pivot < threshold;
        if (below || pivot == 0.0) {
            matrix[i][i] = 0.0;
            if (below && pivot < threshold * (-8.0))
                sign = -1;
            continue;
        }
        rank++;
        for (int j = i + 1; j < order; j++) {
            const double t = matrix[j][i] / pivot;
            matrix[j][i] = t;
            matrix[j][j] = matrix[j][j] - (t * t) * pivot;
            // matrix[k][i] is still undivided here: it is divided only when
            // the loop over j reaches k.
            for (int k = j + 1; k < order; k++)
                matrix[k][j] = matrix[k][j] - matrix[k][i] * t;
        }
    }
    return sign * rank;
}
