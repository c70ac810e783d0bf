#include "core/text/curve_collector.h"

#include <gtest/gtest.h>

namespace zentaril {
namespace {

TEST(CurveCollector, StartsEachSegmentAtTheCurrentPointAndClosesOpenContours) {
    CurveCollector c;
    c.move_to(0, 0);
    c.line_to(10, 0);
    c.quad_to(10, 10, 0, 10);
    c.close();
    c.close();  // nothing open any more
    c.move_to(20, 0);
    c.curve_to(21, 1, 22, 2, 23, 0);
    c.move_to(30, 0);  // the open contour before it gets no closing segment
    c.line_to(31, 0);
    c.finish();
    const std::vector<OutlineSegment> expected = {
        Line{{0, 0}, {10, 0}},
        Quad{{10, 0}, {10, 10}, {0, 10}},
        Line{{0, 10}, {0, 0}},
        Cubic{{20, 0}, {21, 1}, {22, 2}, {23, 0}},
        Line{{30, 0}, {31, 0}},
        Line{{31, 0}, {30, 0}},
    };
    EXPECT_EQ(c.segments(), expected);
    c.clear();
    EXPECT_TRUE(c.segments().empty());
    c.finish();
    EXPECT_TRUE(c.segments().empty());
}

}  // namespace
}  // namespace zentaril
