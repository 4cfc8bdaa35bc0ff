#pragma once
// Numeric helpers with defined results everywhere: float-to-integer conversions saturate (NaN
// gives 0), floats compare by the IEEE total order, and sizes are checked 64-bit arithmetic.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace mornet {

// Saturating conversion of a float or double to an integer type: values beyond the range clamp
// to its ends, NaN gives 0, and the fraction is truncated toward zero.
template <class I, class F>
constexpr I saturating_cast(F v) {
    static_assert(std::is_integral_v<I> && std::is_floating_point_v<F>);
    if (std::isnan(v)) return 0;
    if (v <= static_cast<F>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    // The largest value is exactly 2^bits - 1 (or 2^(bits-1) - 1), which the float type may
    // round up; compare against the power of two instead.
    constexpr F upper = static_cast<F>(std::numeric_limits<I>::max() / 2 + 1) * F(2);
    if (v >= upper) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

// Integer conversion that clamps to the target range.
template <class To, class From>
constexpr To clamp_cast(From v) {
    static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
    if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(v);
}

// The IEEE 754 totalOrder key of a float: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
constexpr std::int32_t total_order_key(float v) {
    auto bits = std::bit_cast<std::int32_t>(v);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
constexpr std::int64_t total_order_key(double v) {
    auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}
// Three-way comparison in the total order: negative, zero or positive.
template <class F>
constexpr int total_cmp(F a, F b) {
    auto ka = total_order_key(a), kb = total_order_key(b);
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}
// A strict weak ordering usable with std::sort for floats, NaN included.
struct TotalLess {
    template <class F>
    constexpr bool operator()(F a, F b) const { return total_order_key(a) < total_order_key(b); }
};

// Checked 64-bit size arithmetic: nullopt on overflow.
constexpr std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
    if (a > std::numeric_limits<std::uint64_t>::max() - b) return std::nullopt;
    return a + b;
}
constexpr std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
    return a * b;
}
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    auto r = checked_add(a, b);
    return r ? *r : std::numeric_limits<std::uint64_t>::max();
}
constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    auto r = checked_mul(a, b);
    return r ? *r : std::numeric_limits<std::uint64_t>::max();
}

}  // namespace mornet
