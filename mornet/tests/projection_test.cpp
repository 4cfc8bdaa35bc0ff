/*
 * Checks view_projection against hand-worked matrices and by sending points through
 * transform_point. The angle triple is yaw, pitch, roll in degrees. At zero angles the camera
 * looks along +x, with +y to the left and +z up.
 */
#include <gtest/gtest.h>

#include "mornet/projection.hpp"

using mornet::build::Mat4;
using mornet::build::transform_point;
using mornet::build::view_projection;

namespace {
constexpr float tol = 1e-4f;
}

TEST(ViewProjection, IdentityAnglesAtOrigin) {
    Mat4 m = view_projection({0, 0, 0}, {0, 0, 0}, 90.0f, 640, 480);
    // Indexed as column, then row. For a point (x, y, z) this gives clip x = -y, clip y = 4/3 z,
    // clip z = 0.5x - 8 and w = x, so depth is 0.5 - 8/x. At x = 100 that is 0.42, the value the
    // yaw test expects.
    const Mat4 want = {{{0, 0, 0.5f, 1}, {-1, 0, 0, 0}, {0, 4.0f / 3.0f, 0, 0}, {0, 0, -8, 0}}};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(m[c][r], want[c][r], tol) << c << "," << r;
}

TEST(ViewProjection, PointsAlongTheViewAxisProjectToTheCentre) {
    auto yawed = transform_point(view_projection({0, 0, 0}, {90, 0, 0}, 90.0f, 640, 480), {0, 100, 0});
    EXPECT_NEAR(yawed[0], 0, tol);
    EXPECT_NEAR(yawed[1], 0, tol);
    EXPECT_NEAR(yawed[3], 100, tol);
    EXPECT_NEAR(yawed[2] / yawed[3], 0.42f, tol);

    // 57.735 is 100 * tan 30, so positive pitch looks up.
    auto pitched = transform_point(view_projection({0, 0, 0}, {0, 30, 0}, 90.0f, 640, 480), {100, 0, 57.735f});
    EXPECT_NEAR(pitched[0] / pitched[3], 0, tol);
    EXPECT_NEAR(pitched[1] / pitched[3], 0, tol);

    // The origin is subtracted first, and depth is 0 at distance 16.
    auto near = transform_point(view_projection({10, 20, 30}, {0, 0, 0}, 90.0f, 100, 100), {26, 20, 30});
    EXPECT_NEAR(near[2] / near[3], 0.0f, tol);
}

TEST(ViewProjection, LeftIsNegativeXAndUpIsPositiveY) {
    Mat4 m = view_projection({0, 0, 0}, {0, 0, 0}, 90.0f, 640, 480);
    EXPECT_LT(transform_point(m, {100, 10, 0})[0], 0);
    EXPECT_GT(transform_point(m, {100, 0, 10})[1], 0);
    // A roll of 90 turns the camera about its forward axis: what was above is now to one side.
    auto rolled = transform_point(view_projection({0, 0, 0}, {0, 0, 90}, 90.0f, 100, 100), {100, 0, 10});
    EXPECT_NEAR(rolled[1], 0, tol);
    EXPECT_GT(std::abs(rolled[0]), 1.0f);
}

TEST(ViewProjection, ZeroSizeCountsAsOne) {
    EXPECT_EQ(view_projection({1, 2, 3}, {10, 20, 30}, 75.0f, 0, 0), view_projection({1, 2, 3}, {10, 20, 30}, 75.0f, 1, 1));
    EXPECT_EQ(view_projection({1, 2, 3}, {10, 20, 30}, 75.0f, 300, 0), view_projection({1, 2, 3}, {10, 20, 30}, 75.0f, 300, 1));
    // Tall viewports keep the given angle vertically.
    Mat4 tall = view_projection({0, 0, 0}, {0, 0, 0}, 90.0f, 480, 640);
    // At 480 x 640 the scale 640/480 = 4/3 moves from the vertical to the horizontal term.
    EXPECT_NEAR(tall[2][1], 1.0f, tol);
    EXPECT_NEAR(tall[1][0], -4.0f / 3.0f, tol);
}
