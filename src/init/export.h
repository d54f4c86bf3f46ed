// The library's public surface: the build hides every symbol by default and
// only declarations marked NORALIX_EXPORT appear in the dynamic symbol table.
// The complete list of exports is R_init_Noralix (init/registration.cpp),
// coxfit6 and coxsafe (cox/cox.h), and cholesky2, chsolve2, chinv2, dmatrix
// and imatrix (matrix/matrix.h).
#ifndef NORALIX_EXPORT_H
#define NORALIX_EXPORT_H

// The companion library compiles its own copies of the kernel with
// NORALIX_KERNEL_HIDDEN defined, so that only Noralix itself exports them.
#if defined(NORALIX_KERNEL_HIDDEN)
#if defined(_WIN32)
#define NORALIX_EXPORT
#else
#define NORALIX_EXPORT __attribute__((visibility("hidden")))
#endif
#elif defined(_WIN32)
#define NORALIX_EXPORT __declspec(dllexport)
#else
#define NORALIX_EXPORT __attribute__((visibility("default")))
#endif

#endif
