// What the native test programs share: reading the output of a command
// (nm and objdump over the built libraries), comparing doubles bit for bit,
// naming parameterised cases. No GoogleTest here, so that the fuzzing
// harness can use it too.
#ifndef NORALIX_TEST_SUPPORT_H
#define NORALIX_TEST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace support {

// Everything the command writes to standard output; empty when it cannot
// be started. Append " 2>&1" to the command to see its errors as well.
std::string command_output(const std::string &command);

std::uint64_t bits(double x);
double from_bits(std::uint64_t b);

// Bitwise equality, so that -0.0 differs from 0.0 and a NaN equals only a
// NaN of the same payload. Zero counts compare equal whatever the
// pointers, which may be null for empty vectors.
bool same_bits(double a, double b);
bool same_bits(const double *a, const double *b, std::size_t count);
bool same_bits(const std::vector<double> &a, const std::vector<double> &b);

// Where a NaN stands for "no number" whatever its payload, any NaN may
// match any other; every other value must still match in bits.
enum class NanPayload { compared, ignored };
bool same_value(double a, double b, NanPayload nan);

// Empty when the two hold the same values, otherwise the first difference:
// the lengths, or the element with both values in full precision.
std::string first_difference(const std::vector<double> &want, const std::vector<double> &got,
                             NanPayload nan = NanPayload::compared);

// Names each case of a parameterised test after its `name` member.
struct ByName {
    template <class Info>
    std::string operator()(const Info &info) const
    {
        return info.param.name;
    }
};

// The exact value in hexadecimal floating point ("%a").
std::string hex(double x);
std::string hex(const std::vector<double> &v);

}

#endif
