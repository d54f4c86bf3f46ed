// The kernel compiled into this library with hidden symbols: it is used
// here, and exported only by Noralix.
#define NORALIX_KERNEL_HIDDEN
#include "../matrix/cholesky2.cpp"
