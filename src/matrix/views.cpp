#include "../exact_arith.h"
#include "matrix.h"

#include <R.h>
#include <cstddef>

namespace {

template <typename T>
T **column_pointers(T *array, int stride, int count)
{
    // The count goes to the allocator with its sign widened, before it is
    // tested: a zero count still makes one (empty) request.
    T **view = reinterpret_cast<T **>(
        R_alloc(static_cast<size_t>(static_cast<std::ptrdiff_t>(count)), sizeof(T *)));
    if (count > 0) {
        // Each pointer steps from the previous one, so no product k*stride is
        // formed in 32 bits however large the block.
        view[0] = array;
        for (int k = 1; k < count; k++)
            view[k] = view[k - 1] + stride;
    }
    return view;
}

}

extern "C" double **dmatrix(double *array, int stride, int count)
{
    return column_pointers(array, stride, count);
}

extern "C" int **imatrix(int *array, int stride, int count)
{
    return column_pointers(array, stride, count);
}
