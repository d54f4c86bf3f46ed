// Matrix kernel: column-pointer views and the generalized LDL' decomposition
// of symmetric matrices, with its solve and generalized inverse.
//
// A column-pointer matrix m is an array of pointers into one block; m[j][i]
// is element i of pointer j. Over a column-major block with stride = rows,
// m[j][i] is row i of column j. A symmetric matrix is passed in its input
// triangle, the entries m[j][i] with i >= j; the factor L lives in the
// factor triangle, the entries m[j][i] with i < j, and D on the diagonal.
#ifndef NORALIX_MATRIX_H
#define NORALIX_MATRIX_H

#include "../init/export.h"

extern "C" {

// Lays count pointers over array, pointer k at element k*stride, in memory
// from R_alloc that R reclaims when the current .Call returns. The block is
// neither copied nor touched. count must not be negative.
NORALIX_EXPORT double **dmatrix(double *array, int stride, int count);
NORALIX_EXPORT int **imatrix(int *array, int stride, int count);

// Factors the symmetric matrix A = L D L' in place.
//   matrix  on entry: A in the input triangle (the factor triangle is not
//           read). On exit: d_i on the diagonal (0 for a dropped pivot),
//           l_ji in matrix[j][i] for j > i, input triangle off the diagonal
//           unchanged.
//   order   rows and columns; nothing is done when order <= 0.
//   toler   pivots below toler * (largest positive diagonal element), and
//           pivots exactly 0, are dropped.
// Returns the number of kept pivots, negated when a dropped pivot lay below
// -8 times the threshold (A is not non-negative definite).
NORALIX_EXPORT int cholesky2(double **matrix, int order, double toler);

// Solves A x = y from the factor left by cholesky2.
//   matrix  the factored matrix; only the diagonal and factor triangle are
//           read, nothing is written.
//   order   rows and columns; nothing is done when order <= 0.
//   y       on entry the right-hand side, on exit the solution; components
//           of dropped pivots (zero diagonal) are 0.
NORALIX_EXPORT void chsolve2(double **matrix, int order, double *y);

// Overwrites the factor left by cholesky2 with the (generalized) inverse.
//   matrix  on exit the inverse is in the input triangle, with zero rows and
//           columns for dropped pivots; the factor triangle holds L^-1
//           workings and is not the mirror of the inverse.
//   order   rows and columns; nothing is done when order <= 0.
NORALIX_EXPORT void chinv2(double **matrix, int order);

}

#endif
