// Working memory for the companion's routines: large fresh blocks advised
// onto huge pages, and one block carved into the arrays of a call.
#ifndef NORALIX_SCRATCH_H
#define NORALIX_SCRATCH_H

#include <R.h>
#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define NORALIX_SCRATCH_PIECES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORALIX_SCRATCH_PIECES 1
#endif
#endif

namespace noralix_counting {

// A fresh block of a large vector is untouched memory; asking for huge
// pages before the first write turns hundreds of page faults per megabyte
// into one per two megabytes. It is only a hint: the values are the same.
inline void advise_fresh(void *data, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t huge = uintptr_t(1) << 21;
    if (bytes < 2 * huge)
        return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(huge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Arrays of one call taken from one R_alloc'd block, each on a 64-byte
// line of its own, so that a single advice covers them all and the blocks
// of 16 ints that the sums read never straddle two lines. The first block
// is sized by the caller's estimate; a request beyond it gets a block of
// its own, so an estimate that falls short costs speed, never memory
// safety. Under AddressSanitizer every array is its own R_alloc, so that
// each keeps the bounds the sanitizer checks.
class Scratch {
public:
    explicit Scratch(size_t estimate) : next_(nullptr), end_(nullptr)
    {
#if !defined(NORALIX_SCRATCH_PIECES)
        refill(estimate);
#else
        (void)estimate;
#endif
    }

    template <typename T>
    T *take(size_t count)
    {
        const size_t bytes = (count > 0 ? count : 1) * sizeof(T);
#if defined(NORALIX_SCRATCH_PIECES)
        return reinterpret_cast<T *>(R_alloc(bytes, 1));
#else
        char *at = aligned(next_);
        if (next_ == nullptr || bytes > static_cast<size_t>(end_ - at)) {
            refill(bytes);
            at = aligned(next_);
        }
        next_ = at + bytes;
        return reinterpret_cast<T *>(at);
#endif
    }

    // A take of count T, every one of them 0.
    template <typename T>
    T *zeros(size_t count)
    {
        T *v = take<T>(count);
        for (size_t i = 0; i < count; i++)
            v[i] = 0;
        return v;
    }

    // The bytes a take of count T adds to an estimate, its line included.
    template <typename T>
    static size_t bytes_for(size_t count)
    {
        return (count > 0 ? count : 1) * sizeof(T) + line;
    }

private:
    static constexpr size_t line = 64;

    static char *aligned(char *p)
    {
        const uintptr_t u = reinterpret_cast<uintptr_t>(p);
        return reinterpret_cast<char *>((u + line - 1) & ~(uintptr_t(line) - 1));
    }

    void refill(size_t bytes)
    {
        const size_t size = bytes + line;
        next_ = R_alloc(size, 1);
        end_ = next_ + size;
        advise_fresh(next_, size);
    }

    char *next_;
    char *end_;
};

}

#endif
