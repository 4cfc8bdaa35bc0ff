/*
 * Pins the exact results of the helpers for float text, saturating casts, float ordering, checked
 * sizes, indexed access and event recording. The tests feed boundary values straight to a helper
 * and compare with literals, so a change in rounding, clamping or layout shows as a failed string
 * or number. They share no state, and the event test keeps its recorder and guard as locals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "mornet/event.hpp"
#include "mornet/float_text.hpp"
#include "mornet/invariant.hpp"
#include "mornet/numeric.hpp"

using namespace mornet;

TEST(FloatText, PlainLayout) {
    struct Case { float v; const char* want; };
    const float inf = std::numeric_limits<float>::infinity();
    for (auto c : std::vector<Case>{{128.0f, "128"}, {-64.5f, "-64.5"}, {0.1f, "0.1"}, {1e-7f, "0.0000001"},
                                    {-0.0f, "-0"}, {0.0f, "0"}, {1e20f, "100000000000000000000"},
                                    {16.5f, "16.5"}, {-0.25f, "-0.25"}, {NAN, "NaN"}, {inf, "inf"}, {-inf, "-inf"}})
        EXPECT_EQ(text::plain(c.v), c.want) << c.want;
}

// Whole numbers keep a ".0" here, unlike in the plain layout. The exponent form starts at 1e16,
// while 1e15 is still written out, and at the small end 1e-4 is plain but 1.5e-5 is not.
TEST(FloatText, DebugLayout) {
    struct Case { float v; const char* want; };
    for (auto c : std::vector<Case>{{2.0f, "2.0"}, {300.0f, "300.0"}, {0.25f, "0.25"}, {1e16f, "1e16"},
                                    {1.5e-5f, "1.5e-5"}, {2.5e20f, "2.5e20"}, {0.0f, "0.0"}, {-0.0f, "-0.0"},
                                    {1e-4f, "0.0001"}, {0.1f, "0.1"}, {1e15f, "1000000000000000.0"}})
        EXPECT_EQ(text::debug(c.v), c.want) << c.want;
    // These literals are doubles, so the digits must suit double precision: a third needs sixteen
    // 3s.
    EXPECT_EQ(text::debug(0.1), "0.1");
    EXPECT_EQ(text::debug(1.0 / 3.0), "0.3333333333333333");
    EXPECT_EQ(text::plain_point(8.0f), "8.0");
    EXPECT_EQ(text::plain_point(1.2870022f), "1.2870022");
    EXPECT_EQ(text::plain_point(-0.0f), "-0.0");
}

TEST(Numeric, SaturatingCasts) {
    EXPECT_EQ(saturating_cast<std::int16_t>(40000.0f), 32767);
    EXPECT_EQ(saturating_cast<std::int16_t>(-40000.0f), -32768);
    EXPECT_EQ(saturating_cast<std::int16_t>(10.5f), 10);
    EXPECT_EQ(saturating_cast<std::int32_t>(NAN), 0);
    EXPECT_EQ(saturating_cast<std::uint32_t>(-1.0f), 0u);
    // 3e9 is above 2147483647, so the cast clamps; NaN has no nearest bound and gives 0 instead.
    EXPECT_EQ(saturating_cast<std::int32_t>(3e9f), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(saturating_cast<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_cast<std::int64_t>(-1e30), std::numeric_limits<std::int64_t>::min());
}

TEST(Numeric, TotalOrderSortsNaN) {
    std::vector<float> v{1.0f, NAN, -0.0f, 0.0f, -INFINITY, -1.0f, INFINITY, -NAN};
    // Plain `<` is not a valid sort order once NaN is present. This order also uses the sign bit,
    // which puts -NaN first, -0 before +0 and NaN last.
    std::sort(v.begin(), v.end(), TotalLess{});
    EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
    EXPECT_EQ(v[1], -INFINITY);
    EXPECT_EQ(v[2], -1.0f);
    EXPECT_TRUE(v[3] == 0 && std::signbit(v[3]));
    EXPECT_TRUE(v[4] == 0 && !std::signbit(v[4]));
    EXPECT_EQ(v[6], INFINITY);
    EXPECT_TRUE(std::isnan(v[7]) && !std::signbit(v[7]));
}

TEST(Numeric, CheckedSizes) {
    EXPECT_FALSE(checked_add(~0ull, 1).has_value());
    // The product is 2^66, which does not fit in 64 bits.
    EXPECT_FALSE(checked_mul(1ull << 33, 1ull << 33).has_value());
    EXPECT_EQ(*checked_mul(3, 4), 12u);
    EXPECT_EQ(saturating_add(~0ull, 5), ~0ull);
}

TEST(Invariant, AtNamesIndexAndLength) {
    std::vector<int> v{1, 2};
    EXPECT_EQ(at(v, 1), 2);
    try {
        at(v, 5, "leaf");
        FAIL();
    } catch (const InvariantError& e) {
        EXPECT_STREQ(e.what(), "leaf: index 5 but length 2");
    }
}

TEST(Event, ScopedRecorderSeesMessageAndFields) {
    auto rec = std::make_shared<event::Recorder>();
    event::ScopedSubscriber guard(rec);
    event::stat("test", "faces", {{"count", 3}, {"area", 1.5f}});
    auto evs = rec->events();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(event::message_of(evs[0]), "faces");
    // The "kind" field is not in the list passed above; `stat` adds it.
    EXPECT_EQ(event::field_text(evs[0], "kind"), "stat");
    EXPECT_EQ(event::field_text(evs[0], "count"), "3");
    EXPECT_EQ(event::field_text(evs[0], "area"), "1.5");
}
