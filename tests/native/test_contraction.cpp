// The library is built with -mfma where the processor has it, and its
// results are defined with every product and every sum rounded on its own.
// These tests compare the kernel with references in which each rounding is
// forced through a volatile temporary, and show on the same inputs that a
// fused multiply-add (std::fma) gives different bits, so a contracting build
// cannot pass them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "kernel_fixtures.h"
#include "support.h"
#include "matrix/matrix.h"

using fixture::Square;
using support::hex;

namespace {

// a * b + c, rounded twice, or once when fused.
template <bool Fused>
double mul_add(double a, double b, double c)
{
    if (Fused)
        return std::fma(a, b, c);
    volatile double product = a * b;
    volatile double sum = product + c;
    return sum;
}

// c - a * b, rounded twice, or once when fused.
template <bool Fused>
double sub_mul(double c, double a, double b)
{
    if (Fused)
        return std::fma(-a, b, c);
    volatile double product = a * b;
    volatile double difference = c - product;
    return difference;
}

template <bool Fused>
int reference_cholesky2(Square &s, double toler)
{
    double **m = s.view();
    const int n = s.order();
    double largest = 0.0;
    for (int i = 0; i < n; i++) {
        if (m[i][i] > largest)
            largest = m[i][i];
        for (int j = i + 1; j < n; j++)
            m[j][i] = m[i][j];
    }
    volatile double threshold = toler * largest;
    int rank = 0;
    int sign = 1;
    for (int i = 0; i < n; i++) {
        const double pivot = m[i][i];
        if (pivot < threshold || pivot == 0.0) {
            m[i][i] = 0.0;
            if (pivot < threshold * -8.0)
                sign = -1;
            continue;
        }
        rank++;
        for (int j = i + 1; j < n; j++) {
            volatile double t = m[j][i] / pivot;
            m[j][i] = t;
            volatile double tt = t * t;
            m[j][j] = sub_mul<Fused>(m[j][j], tt, pivot);
            for (int k = j + 1; k < n; k++)
                m[k][j] = sub_mul<Fused>(m[k][j], m[k][i], t);
        }
    }
    return sign * rank;
}

template <bool Fused>
void reference_chsolve2(Square &s, std::vector<double> &y)
{
    double **m = s.view();
    const int n = s.order();
    for (int i = 0; i < n; i++) {
        double t = y[i];
        for (int j = 0; j < i; j++)
            t = sub_mul<Fused>(t, y[j], m[i][j]);
        y[i] = t;
    }
    for (int i = n - 1; i >= 0; i--) {
        if (m[i][i] == 0.0) {
            y[i] = 0.0;
            continue;
        }
        volatile double q = y[i] / m[i][i];
        double t = q;
        for (int j = i + 1; j < n; j++)
            t = sub_mul<Fused>(t, y[j], m[j][i]);
        y[i] = t;
    }
}

template <bool Fused>
void reference_chinv2(Square &s)
{
    double **m = s.view();
    const int n = s.order();
    for (int i = 0; i < n; i++) {
        if (!(m[i][i] > 0.0))
            continue;
        volatile double r = 1.0 / m[i][i];
        m[i][i] = r;
        for (int j = i + 1; j < n; j++) {
            m[j][i] = -m[j][i];
            for (int k = 0; k < i; k++)
                m[j][k] = mul_add<Fused>(m[j][i], m[i][k], m[j][k]);
        }
    }
    for (int i = 0; i < n; i++) {
        if (m[i][i] == 0.0) {
            for (int p = 0; p < i; p++)
                m[p][i] = 0.0;
            for (int e = i; e < n; e++)
                m[i][e] = 0.0;
            continue;
        }
        for (int j = i + 1; j < n; j++) {
            volatile double t = m[j][i] * m[j][j];
            m[i][j] = t;
            for (int k = i; k < j; k++)
                m[i][k] = mul_add<Fused>(m[j][k], t, m[i][k]);
        }
    }
}

// The disassembly objdump gives of a file, with the options given.
std::string disassembly(const std::string &options, const std::string &file)
{
    return support::command_output(std::string(NORALIX_OBJDUMP) + " -d --no-show-raw-insn " +
                                   options + " " + file + " 2>&1");
}

// Factor, solve and invert one matrix with the library and with both
// references; the library must match the separately rounded one bit for
// bit. The fused one must differ from it in the factor, and, when
// `all_steps` is set, in the solution and the inverse as well.
void expect_separately_rounded(const Square &a, double toler, const std::vector<double> &y,
                               bool all_steps)
{
    const int n = a.order();

    Square lib = a, sep = a, fused = a;
    const int rank = cholesky2(lib.view(), n, toler);
    EXPECT_EQ(rank, reference_cholesky2<false>(sep, toler));
    reference_cholesky2<true>(fused, toler);
    EXPECT_TRUE(support::same_bits(lib.data(), sep.data()))
        << "cholesky2\n  library   " << hex(lib.data()) << "\n  reference " << hex(sep.data());
    EXPECT_FALSE(support::same_bits(fused.data(), sep.data())) << "input not sensitive to fusing";

    // Solve and invert the same separately rounded factor, so each step is
    // compared on its own.
    std::vector<double> ylib = y, ysep = y, yfused = y;
    chsolve2(sep.view(), n, ylib.data());
    reference_chsolve2<false>(sep, ysep);
    reference_chsolve2<true>(sep, yfused);
    EXPECT_TRUE(support::same_bits(ylib, ysep))
        << "chsolve2\n  library   " << hex(ylib) << "\n  reference " << hex(ysep);
    if (all_steps) {
        EXPECT_FALSE(support::same_bits(yfused, ysep)) << "input not sensitive to fusing";
    }

    Square ilib = sep, isep = sep, ifused = sep;
    chinv2(ilib.view(), n);
    reference_chinv2<false>(isep);
    reference_chinv2<true>(ifused);
    EXPECT_TRUE(support::same_bits(ilib.data(), isep.data()))
        << "chinv2\n  library   " << hex(ilib.data()) << "\n  reference " << hex(isep.data());
    if (all_steps) {
        EXPECT_FALSE(support::same_bits(ifused.data(), isep.data())) << "input not sensitive to fusing";
    }
}

TEST(Contraction, SmallLiteralMatrix)
{
    // [[6, 5], [5, 6]]: the second pivot is 6 - (t*t)*6 with t = 5/6. Rounded
    // twice it ends in ...554, fused in ...553.
    const Square a = Square::symmetric(2, {6, 5, 5, 6});
    Square lib = a;
    ASSERT_EQ(cholesky2(lib.view(), 2, 1e-9), 2);
    EXPECT_EQ(hex(lib.view()[1][0]), "0x1.aaaaaaaaaaaabp-1");
    EXPECT_EQ(hex(lib.view()[1][1]), "0x1.d555555555554p+0");
    const double t = lib.view()[1][0];
    volatile double tt = t * t;
    EXPECT_EQ(hex(std::fma(-static_cast<double>(tt), 6.0, 6.0)), "0x1.d555555555553p+0");

    expect_separately_rounded(a, 1e-9, {1.0, 3.0}, false);
}

TEST(Contraction, RandomMatrices)
{
    fixture::Uniform u(900);
    std::vector<double> y(20);
    for (double &v : y)
        v = u(-5, 5);
    {
        SCOPED_TRACE("positive definite");
        expect_separately_rounded(fixture::positive_definite(20, 901), 1e-9, y, true);
    }
    {
        SCOPED_TRACE("rank 11 of 20");
        expect_separately_rounded(fixture::gram(20, 11, 902), 1e-9, y, true);
    }
    {
        SCOPED_TRACE("indefinite");
        std::vector<double> d(20);
        for (int i = 0; i < 20; i++)
            d[i] = (i % 3 == 2) ? -1.0 - i : 1.0 + i;
        // A negative threshold keeps the negative pivots, which the solve
        // divides by and the inverse uses uninverted.
        expect_separately_rounded(fixture::from_ldl(d, 903), -100.0, y, true);
    }
}

// The bitwise tests can only fail on inputs that happen to hit a fused
// instruction; the disassembly shows there is none in the kernel at all.
TEST(Contraction, KernelHasNoFusedInstructions)
{
    if (!NORALIX_TEST_FMA)
        GTEST_SKIP() << "built without -mfma";
    for (const char *routine : {"cholesky2", "chsolve2", "chinv2"}) {
        const std::string text =
            disassembly(std::string("--disassemble=") + routine, NORALIX_SHARED_LIBRARY);
        ASSERT_NE(text.find(std::string("<") + routine + ">:"), std::string::npos)
            << "no disassembly of " << routine << ":\n" << text;
        // Any instruction that multiplies at all proves the routine was found.
        EXPECT_TRUE(std::regex_search(text, std::regex("\\bv?mulsd\\b"))) << routine;
        std::smatch fused;
        EXPECT_FALSE(std::regex_search(text, fused, std::regex("\\bvfn?m(add|sub)\\w*")))
            << routine << " contains " << fused.str();
    }
}

// Each fused multiply-add instruction of a disassembly, as "function:
// instruction", and the number of functions the disassembly holds.
struct Scan {
    int functions = 0;
    std::vector<std::string> fused;
};

Scan scan_for_fused(const std::string &text)
{
    const std::regex function("^[0-9a-f]+ <(.*)>:$");
    const std::regex fused("\\bvfn?m(add|sub)\\w*");
    Scan scan;
    std::string current = "?";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        std::smatch m;
        if (line.size() > 2 && line.compare(line.size() - 2, 2, ">:") == 0 &&
            std::regex_match(line, m, function)) {
            current = m[1].str();
            scan.functions++;
        } else if ((line.find("vfm") != std::string::npos ||
                    line.find("vfnm") != std::string::npos) &&
                   std::regex_search(line, m, fused)) {
            scan.fused.push_back(current + ": " + m.str());
        }
        start = end + 1;
    }
    return scan;
}

void expect_no_fused(const std::string &where, const std::string &text)
{
    for (const std::string &f : scan_for_fused(text).fused)
        ADD_FAILURE() << where << ": " << f;
}

// Every function of the library, not only the kernel: the pass, the
// centring and scaling, their undoing and the driver are as exact as the
// kernel and built with the same flags.
TEST(Contraction, LibraryHasNoFusedInstructions)
{
    if (!NORALIX_TEST_FMA)
        GTEST_SKIP() << "built without -mfma";
    const std::string text = disassembly("", NORALIX_SHARED_LIBRARY);
    // The functions of the pass and of the fit must be there to be scanned.
    for (const char *name : {"<coxfit6>:", "risk_set_pass", "walk", "centre_covariates",
                             "undo_scaling", "newton_raphson"})
        EXPECT_NE(text.find(name), std::string::npos) << "no disassembly of " << name;
    EXPECT_GT(scan_for_fused(text).functions, 20) << text.substr(0, 2000);
    expect_no_fused("Noralix", text);
}

// The companion has no exported routine to name, so its whole text is
// scanned: the (start, stop] walk, its driver, the concordance and its
// copies of the kernel.
TEST(Contraction, CompanionHasNoFusedInstructions)
{
    if (!NORALIX_TEST_FMA)
        GTEST_SKIP() << "built without -mfma";
    const std::string text = disassembly("", NORALIX_COUNTING_LIBRARY);
    for (const char *routine : {"interval_pass", "interval_fit", "interval_concordance",
                                "cholesky2", "chsolve2", "chinv2"})
        EXPECT_NE(text.find(routine), std::string::npos) << "no disassembly of " << routine;
    EXPECT_TRUE(std::regex_search(text, std::regex("\\bv?mulsd\\b")));
    expect_no_fused("NoralixCounting", text);
}

std::vector<std::string> lines_of(const char *path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Each object of both libraries, as compiled. An inline function compiled
// into several objects (the AVX2 walk's object among them, built for
// another target) keeps only one copy in the linked library, the others
// being dropped at link time; a fused instruction in a dropped copy would
// stand in the library after any change of link order or flags.
TEST(Contraction, EveryObjectOfBothLibrariesHasNoFusedInstructions)
{
    if (!NORALIX_TEST_FMA)
        GTEST_SKIP() << "built without -mfma";
    int functions = 0;
    for (const char *list : {NORALIX_OBJECTS, NORALIX_COUNTING_OBJECTS}) {
        const std::vector<std::string> objects = lines_of(list);
        EXPECT_FALSE(objects.empty()) << "no objects listed in " << list;
        for (const std::string &object : objects) {
            const std::string text = disassembly("", object);
            ASSERT_NE(text.find("file format"), std::string::npos) << object << ":\n" << text;
            functions += scan_for_fused(text).functions;
            expect_no_fused(object, text);
        }
    }
    EXPECT_GT(functions, 40);
}

}
