#include "core/text/coverage_raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zentaril {
namespace {

std::vector<float> coverage(const CoverageRaster& raster) {
    std::vector<float> out;
    raster.for_each_coverage([&](size_t, size_t, float c) { out.push_back(c); });
    return out;
}

void square(CoverageRaster& r, float x0, float y0, float x1, float y1, bool clockwise) {
    if (clockwise) {
        r.line(x0, y0, x1, y0);
        r.line(x1, y0, x1, y1);
        r.line(x1, y1, x0, y1);
        r.line(x0, y1, x0, y0);
    } else {
        r.line(x0, y0, x0, y1);
        r.line(x0, y1, x1, y1);
        r.line(x1, y1, x1, y0);
        r.line(x1, y0, x0, y0);
    }
}

TEST(CoverageRaster, CoversASquareByArea) {
    for (bool clockwise : {true, false}) {
        CoverageRaster r;
        r.reset(6, 6);
        square(r, 1.5f, 1.5f, 4.5f, 4.5f, clockwise);
        const std::vector<float> c = coverage(r);
        auto at = [&](size_t x, size_t y) { return c[y * 6 + x]; };
        EXPECT_FLOAT_EQ(at(2, 2), 1);
        EXPECT_FLOAT_EQ(at(3, 3), 1);
        EXPECT_FLOAT_EQ(at(1, 2), 0.5f);
        EXPECT_FLOAT_EQ(at(4, 3), 0.5f);
        EXPECT_FLOAT_EQ(at(2, 4), 0.5f);
        EXPECT_FLOAT_EQ(at(1, 1), 0.25f);
        EXPECT_FLOAT_EQ(at(0, 0), 0);
        EXPECT_FLOAT_EQ(at(5, 5), 0);
    }
}

// A shape larger than the area covers all of it: parts left of it count as
// lying on its edge, parts above, below and right are cut away.
TEST(CoverageRaster, ClipsShapesLargerThanTheArea) {
    CoverageRaster r;
    r.reset(4, 3);
    square(r, -100.5f, -50, 1000, 70.25f, true);
    for (float c : coverage(r)) EXPECT_FLOAT_EQ(c, 1);
    r.reset(4, 3);
    square(r, -10, -10, 2, 10, false);  // the left half only
    const std::vector<float> c = coverage(r);
    for (size_t y = 0; y < 3; ++y) {
        EXPECT_FLOAT_EQ(c[y * 4 + 1], 1);
        EXPECT_FLOAT_EQ(c[y * 4 + 2], 0);
    }
    // Points that are not numbers draw nothing rather than index anywhere.
    r.reset(4, 3);
    r.line(std::nanf(""), 0, 2, 3);
    r.line(0, 0, INFINITY, 3);
    for (float v : coverage(r)) EXPECT_EQ(v, 0);
}

TEST(CoverageRaster, FlattensCurvesCloseToTheirArea) {
    // A disc of radius 20 from four cubic quarter arcs.
    const float k = 0.5522847f * 20, cx = 25, cy = 25, R = 20;
    CoverageRaster r;
    r.reset(50, 50);
    r.cubic(cx + R, cy, cx + R, cy + k, cx + k, cy + R, cx, cy + R);
    r.cubic(cx, cy + R, cx - k, cy + R, cx - R, cy + k, cx - R, cy);
    r.cubic(cx - R, cy, cx - R, cy - k, cx - k, cy - R, cx, cy - R);
    r.cubic(cx, cy - R, cx + k, cy - R, cx + R, cy - k, cx + R, cy);
    double area = 0;
    for (float c : coverage(r)) area += c;
    EXPECT_NEAR(area, 3.14159265 * 400, 4.0);
    // Two quadratic quarters over a chord: each a right triangle of 200 plus
    // the parabolic segment over its hypotenuse, two thirds of the triangle
    // that the control point spans with it.
    r.reset(50, 50);
    r.quad(cx + R, cy, cx + R, cy - R, cx, cy - R);
    r.quad(cx, cy - R, cx - R, cy - R, cx - R, cy);
    r.line(cx - R, cy, cx + R, cy);
    area = 0;
    for (float c : coverage(r)) area += c;
    EXPECT_NEAR(area, 2 * (200 + 200 * 2.0 / 3.0), 2.0);
}

}  // namespace
}  // namespace zentaril
