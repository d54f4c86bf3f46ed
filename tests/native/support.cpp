/*
 * Reduces comparisons of doubles to comparisons of their stored bytes and renders values as text
 * for failure messages. first_difference goes through same_value to the scalar same_bits, while
 * whole vectors are compared in one memcmp.
 */
#include "support.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace support {

std::string command_output(const std::string &command)
{
    // The deleter closes the pipe on return and discards the exit status, so a failing command
    // still yields whatever it printed.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    if (!pipe)
        return text;
    char buf[4096];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, pipe.get())) > 0)
        text.append(buf, got);
    return text;
}

std::uint64_t bits(double x)
{
    std::uint64_t b;
    // Copying the bytes avoids the undefined behaviour of reading a double through an integer
    // pointer.
    std::memcpy(&b, &x, sizeof b);
    return b;
}

double from_bits(std::uint64_t b)
{
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

bool same_bits(double a, double b)
{
    return bits(a) == bits(b);
}

bool same_bits(const double *a, const double *b, std::size_t count)
{
    // The count is tested first because memcmp must not be given null pointers, even for zero
    // bytes.
    return count == 0 || std::memcmp(a, b, count * sizeof(double)) == 0;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && same_bits(a.data(), b.data(), a.size());
}

bool same_value(double a, double b, NanPayload nan)
{
    return (nan == NanPayload::ignored && std::isnan(a) && std::isnan(b)) || same_bits(a, b);
}

std::string first_difference(const std::vector<double> &want, const std::vector<double> &got,
                             NanPayload nan)
{
    // Equal lengths keep got[i] in range below.
    if (want.size() != got.size())
        return "length " + std::to_string(want.size()) + " vs " + std::to_string(got.size());
    for (std::size_t i = 0; i < want.size(); i++)
        if (!same_value(want[i], got[i], nan)) {
            char buf[128];
            // 17 significant digits tell unequal finite doubles apart, but NaNs differing only in
            // payload can print alike.
            std::snprintf(buf, sizeof buf, "element %zu: %.17g vs %.17g", i, want[i], got[i]);
            return buf;
        }
    return "";
}

std::string hex(double x)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", x);
    return buf;
}

std::string hex(const std::vector<double> &v)
{
    std::string s;
    for (double x : v)
        s += hex(x) + " ";
    return s;
}

}
