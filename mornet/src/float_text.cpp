/*
 * Turns floating-point numbers into the shortest decimal text that reads back as the same value.
 * digits_of splits a number into sign, digits and decimal exponent, and one of two layouts puts
 * them together, with or without an exponent. The plain forms never use an exponent, while debug
 * switches to one for very large and very small values. They deal with infinities and NaN before
 * digits_of, which expects a finite number; shortest_digits calls it directly, so its callers must
 * pass one.
 */
#include "mornet/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace mornet::text {
namespace {

// For 1234.5 the scientific text is "1.2345e+03", which gives the digits "12345" and exponent 3.
template <class F>
Digits digits_of(F v) {
    Digits d;
    // signbit is used because a comparison with 0 would lose the sign of -0.0.
    d.negative = std::signbit(v);
    if (v == 0) {
        d.digits = "0";
        return d;
    }
    // Scientific form of the shortest round-trip text: "d.ddde[+-]x".
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    std::string s(buf, r.ptr);
    auto e = s.find('e');
    std::string mant = s.substr(0, e);
    // atoi accepts the sign and leading zeros, so "+03" reads as 3 and "-05" as -5.
    d.exponent = std::atoi(s.c_str() + e + 1);
    for (char c : mant)
        if (c != '.') d.digits.push_back(c);
    return d;
}

// Lays out digits without an exponent; `point` adds ".0" to whole numbers.
std::string fixed_layout(const Digits& d, bool point) {
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    // The count of digits before the point. Digits "12345" with exponent 3 give 4, so the last
    // branch writes 1234.5.
    const int int_digits = d.exponent + 1;
    // No digit falls before the point: "5" with exponent -3 gives -2, hence two zeros and 0.005.
    if (int_digits <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-int_digits), '0');
        out += d.digits;
    } else if (int_digits >= n) {
        out += d.digits;
        // Fills up to the units place: "12" with exponent 3 has four whole digits, so two zeros
        // make 1200.
        out.append(static_cast<std::size_t>(int_digits - n), '0');
        if (point) out += ".0";
    } else {
        out += d.digits.substr(0, static_cast<std::size_t>(int_digits));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(int_digits));
    }
    return out;
}

// The exponent gets no plus sign or padding, and a single digit gets no point: 1e16 and 1.5e-7.
// Needs at least one digit.
std::string exponent_layout(const Digits& d) {
    std::string out = d.negative ? "-" : "";
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out += d.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(d.exponent);
    return out;
}

template <class F>
std::string non_finite(F v) {
    // NaN is tested first because it compares false with 0 and would come out as "inf". Its sign
    // is not shown.
    if (std::isnan(v)) return "NaN";
    return v < 0 ? "-inf" : "inf";
}

template <class F>
std::string plain_impl(F v, bool point) {
    if (!std::isfinite(v)) return non_finite(v);
    return fixed_layout(digits_of(v), point);
}

template <class F>
std::string debug_impl(F v) {
    if (!std::isfinite(v)) return non_finite(v);
    const F mag = std::fabs(v);
    // Zero is excluded because it lies below the lower limit, yet should read "0.0". The limits
    // are converted to F, so 0.0001f equals its limit and stays in fixed form.
    if (mag != 0 && (mag >= F(1e16) || mag < F(1e-4))) return exponent_layout(digits_of(v));
    return fixed_layout(digits_of(v), true);
}

}  // namespace

Digits shortest_digits(float v) { return digits_of(v); }
Digits shortest_digits(double v) { return digits_of(v); }
std::string plain(float v) { return plain_impl(v, false); }
std::string plain(double v) { return plain_impl(v, false); }
// 1e20 comes out in full here, with ".0" at the end, whereas debug gives "1e20".
std::string plain_point(float v) { return plain_impl(v, true); }
std::string plain_point(double v) { return plain_impl(v, true); }
std::string debug(float v) { return debug_impl(v); }
std::string debug(double v) { return debug_impl(v); }

}  // namespace mornet::text
