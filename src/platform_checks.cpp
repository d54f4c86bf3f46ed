// Compile-time checks of the platform properties the numerical results rest
// on: IEEE 754 doubles, 32-bit int counters and sizes, 64-bit size_t for the
// allocation sizes of large fits.
#include <climits>
#include <cstddef>
#include <limits>

static_assert(std::numeric_limits<double>::is_iec559, "doubles must be IEEE 754 binary64");
static_assert(sizeof(int) * CHAR_BIT == 32, "int must be 32 bits wide");
static_assert(sizeof(size_t) >= 8, "size_t must be at least 64 bits wide");
