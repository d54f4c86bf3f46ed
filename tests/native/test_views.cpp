// The views are tested against a recording allocator: this program defines
// R_alloc itself, which takes the place of R's for the library code linked
// into it, so every request can be checked and no R session is needed.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <R.h>

#include "matrix/matrix.h"
#include "support.h"

namespace {

struct Request {
    std::size_t count;
    int size;
};

std::vector<Request> requests;
// Room for the largest view asked for below; filled with a pattern so that
// a zero-count request can be shown to have written nothing.
alignas(8) unsigned char arena[64 * sizeof(void *)];

void reset_allocator()
{
    requests.clear();
    std::memset(arena, 0xa5, sizeof arena);
}

}

extern "C" char *R_alloc(std::size_t count, int size)
{
    requests.push_back({count, size});
    return reinterpret_cast<char *>(arena);
}

namespace {

struct ViewCase {
    const char *name;
    int offset;  // where array lies in the block, in elements
    int stride;
    int count;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ViewCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::vector<ViewCase> view_cases = {
    {"column_major_3x4", 0, 3, 4},
    {"stride_0", 5, 0, 4},
    {"negative_stride", 9, -3, 4},
    {"count_1", 2, 3, 1},
    {"count_1_negative_stride", 2, -7, 1},
    {"overlapping_runs", 0, 1, 6},
    {"long_view", 0, 2, 40},
};

template <typename T>
void check_view(const ViewCase &c, T **(*make)(T *, int, int))
{
    std::vector<T> block(96);
    T *array = block.data() + c.offset;
    reset_allocator();
    T **view = make(array, c.stride, c.count);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].count, static_cast<std::size_t>(c.count));
    EXPECT_EQ(requests[0].size, static_cast<int>(sizeof(T *)));
    EXPECT_EQ(reinterpret_cast<unsigned char *>(view), arena);
    for (int k = 0; k < c.count; k++)
        EXPECT_EQ(view[k], array + static_cast<std::ptrdiff_t>(k) * c.stride) << "pointer " << k;
}

class Views : public testing::TestWithParam<ViewCase> {};

TEST_P(Views, DoublePointersStepByStride)
{
    check_view<double>(GetParam(), dmatrix);
}

TEST_P(Views, IntPointersStepByStride)
{
    check_view<int>(GetParam(), imatrix);
}

INSTANTIATE_TEST_SUITE_P(Strides, Views, testing::ValuesIn(view_cases),
                         support::ByName());

TEST(Views, ColumnMajorAddressing)
{
    // 3 rows, 4 columns: matrix[j][i] is row i of column j, element 3j + i.
    double block[12];
    for (int e = 0; e < 12; e++)
        block[e] = 100.0 + e;
    reset_allocator();
    double **m = dmatrix(block, 3, 4);
    EXPECT_EQ(m[2][1], block[7]);
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(&m[j][i], &block[3 * j + i]);
}

TEST(Views, ByteStepFollowsElementType)
{
    std::vector<double> d(12);
    std::vector<int> n(12);
    reset_allocator();
    double **dm = dmatrix(d.data(), 3, 4);
    std::vector<std::ptrdiff_t> dsteps;
    for (int k = 1; k < 4; k++)
        dsteps.push_back(reinterpret_cast<char *>(dm[k]) - reinterpret_cast<char *>(dm[k - 1]));
    reset_allocator();
    int **im = imatrix(n.data(), 3, 4);
    std::vector<std::ptrdiff_t> isteps;
    for (int k = 1; k < 4; k++)
        isteps.push_back(reinterpret_cast<char *>(im[k]) - reinterpret_cast<char *>(im[k - 1]));
    EXPECT_EQ(dsteps, std::vector<std::ptrdiff_t>(3, 24));
    EXPECT_EQ(isteps, std::vector<std::ptrdiff_t>(3, 12));
}

TEST(Views, CountZeroMakesOneEmptyRequest)
{
    double d = 1.0;
    int i = 1;
    unsigned char pattern[sizeof arena];
    for (int pass = 0; pass < 2; pass++) {
        reset_allocator();
        std::memcpy(pattern, arena, sizeof arena);
        void *view = pass == 0 ? static_cast<void *>(dmatrix(&d, 3, 0))
                               : static_cast<void *>(imatrix(&i, 3, 0));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].count, 0u);
        EXPECT_EQ(requests[0].size, static_cast<int>(sizeof(void *)));
        EXPECT_EQ(view, static_cast<void *>(arena));
        EXPECT_EQ(std::memcmp(pattern, arena, sizeof arena), 0) << "a zero-count view wrote a slot";
    }
}

TEST(Views, LargeStrideDoesNotOverflow)
{
    // k * stride exceeds 32 bits from k = 2 on; the pointers are compared as
    // addresses and never dereferenced.
    const int stride = INT_MAX / 2 + 1;
    double d = 0.0;
    reset_allocator();
    double **m = dmatrix(&d, stride, 4);
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(&d);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m[k]),
                  base + static_cast<std::uintptr_t>(k) * static_cast<std::uintptr_t>(stride) * sizeof(double))
            << "pointer " << k;
}

}
