#pragma once
// Shortest round-trip decimal text of floating-point values, in the few layouts the toolchain's
// text formats use. Each formats the value in its own precision: a float is never widened to a
// double first (0.1f prints as "0.1", not "0.10000000149011612").

#include <string>

namespace mornet::text {

// Plain decimal, never an exponent, no point for whole numbers: 128, -64.5, 0.0000001, -0,
// 100000000000000000000; NaN as "NaN", infinities as "inf" and "-inf". (Portal files.)
std::string plain(float v);
std::string plain(double v);

// Debug form: whole numbers keep ".0" (2.0, 300.0, -0.0); magnitudes of 1e16 or more, or below
// 1e-4 but not zero, in exponent form (1e16, 1.5e-5, 2.5e20); NaN, inf, -inf. (Log fields,
// shader macros.)
std::string debug(float v);
std::string debug(double v);

// Plain decimal with ".0" on whole numbers, never an exponent: 8.0, 0.05, -0.0, 300.0.
std::string plain_point(float v);
std::string plain_point(double v);

// The shortest round-trip digits of |v| and the decimal exponent of its first digit:
// v = 0.d1d2d3... x 10^(exponent + 1), so 123.5 gives ("1235", 2) and 0.01 gives ("1", -2).
// Zero gives ("0", 0). Only for finite values.
struct Digits {
    std::string digits;
    int exponent = 0;
    bool negative = false;
};
Digits shortest_digits(float v);
Digits shortest_digits(double v);

}  // namespace mornet::text
