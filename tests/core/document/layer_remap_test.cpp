#include "core/document/layer_remap.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/convert/colour/normalize.h"
#include "document_fixtures.h"

namespace zentaril {
namespace {

using testing::sized;

TEST(ScreenRanges, KeepThePlaceOnTheScreen) {
    struct Case {
        const char* name;
        size_t a, b, n, m;
        std::vector<IndexRange> first;  // the first ranges
    };
    const Case cases[] = {
        // hires 320 to koala 160: each wide pixel covers two hires pixels.
        {"halving", 1, 2, 320, 160, {{0, 2}, {2, 4}, {4, 6}}},
        // koala to hires: two new pixels share each old one.
        {"doubling", 2, 1, 160, 320, {{0, 1}, {0, 1}, {1, 2}, {1, 2}}},
        {"same", 1, 1, 5, 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
        // A larger new picture: the pixels past the old end cover nothing.
        {"growing", 1, 1, 2, 4, {{0, 1}, {1, 2}, {2, 2}, {2, 2}}},
        // chunky80 rows (4 lines) from single lines.
        {"quartering", 1, 4, 200, 50, {{0, 4}, {4, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ranges = screen_ranges(c.a, c.b, c.n, c.m);
        ASSERT_EQ(ranges.size(), c.m);
        for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(ranges[i], c.first[i]) << i;
        for (const IndexRange& r : ranges) {
            EXPECT_LE(r.start, r.end);
            EXPECT_LE(r.end, c.n);
        }
    }
}

TEST(ScaledRanges, FollowTheSource) {
    // The same source span at twice the pixels: two new pixels an old one.
    auto twice = scaled_ranges(0, 100, 200, 0, 100, 100);
    ASSERT_EQ(twice.size(), 200u);
    for (size_t i = 0; i < 200; ++i) EXPECT_EQ(twice[i], (IndexRange{i / 2, i / 2 + 1})) << i;
    // Half the pixels: each new one covers two old ones.
    auto half = scaled_ranges(0, 100, 50, 0, 100, 100);
    for (size_t i = 0; i < 50; ++i) EXPECT_EQ(half[i], (IndexRange{2 * i, 2 * i + 2})) << i;
    // The new frame shows more of the source to the left: its first pixels
    // showed nothing before and cover nothing.
    auto wider = scaled_ranges(-50, 100, 150, 0, 100, 100);
    EXPECT_TRUE(wider[0].empty());
    EXPECT_TRUE(wider[49].empty());
    EXPECT_EQ(wider[50], (IndexRange{0, 1}));
    EXPECT_EQ(wider[149], (IndexRange{99, 100}));
    // An old frame of no width gives ranges that cover nothing past the
    // layer, rather than reading outside it.
    for (const IndexRange& r : scaled_ranges(0, 10, 10, 5, 5, 20)) EXPECT_LE(r.end, 20u);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const IndexRange& r : scaled_ranges(nan, 10, 10, 0, 10, 20)) EXPECT_LE(r.end, 20u);
}

TEST(PlanLayerRemap, ScalesOnlyWithASourceAndTheSameTurn) {
    const Settings hires = sized(Format::hires);
    const Settings small = sized(Format::hires16, 160, 100);
    const SourceSize source = std::pair<uint64_t, uint64_t>{640, 400};
    EXPECT_TRUE(plan_layer_remap(hires, small, source).scaled);
    EXPECT_FALSE(plan_layer_remap(hires, small, std::nullopt).scaled);
    Settings turned = small;
    turned.frame.rotate = 90;
    EXPECT_FALSE(plan_layer_remap(hires, turned, source).scaled);
    Settings flipped = small;
    flipped.frame.flip_v = true;
    EXPECT_FALSE(plan_layer_remap(hires, flipped, source).scaled);
    // hires to koala keeps the size on the screen: the screen mapping.
    const LayerRemap koala = plan_layer_remap(hires, sized(Format::koala), source);
    EXPECT_FALSE(koala.scaled);
    EXPECT_EQ(koala.columns[1], (IndexRange{2, 4}));
}

TEST(RemapLayerBytes, TakesTheTopLeftOfEachBlock) {
    // 4 x 2 to 2 x 1 blocks of 2 x 2: the top-left byte wins even when it is
    // "no edit" and another in the block is an edit.
    const std::vector<uint8_t> old{255, 7, 3, 4, 9, 9, 9, 9};
    LayerRemap remap;
    remap.columns = {{0, 2}, {2, 4}, {4, 4}};
    remap.rows = {{0, 2}};
    EXPECT_EQ(remap_layer_bytes(old, remap, 4, 3, 1, 255), (std::vector<uint8_t>{255, 3, 255}));
    EXPECT_EQ(remap_layer_bytes(old, remap, 4, 3, 1, 0), (std::vector<uint8_t>{255, 3, 0}));
}

TEST(RemapSketch, TakesTheFirstVisiblePixelOfEachBlock) {
    SketchLayer old = SketchLayer::blank(2, 2);
    old.pixels = {0x00123456u, 0, 0xFF0000FFu, 0x80FFFFFFu};  // the first is transparent
    LayerRemap remap;
    remap.columns = {{0, 2}, {2, 2}};
    remap.rows = {{0, 2}};
    const SketchLayer out = remap_sketch(old, remap);
    EXPECT_EQ(out.width, 2u);
    EXPECT_EQ(out.height, 1u);
    EXPECT_EQ(out.pixels, (std::vector<uint32_t>{0xFF0000FFu, 0}));
}

TEST(RemapLayer, BringsAnImportedPictureToTheNewGeometry) {
    const Settings hires = sized(Format::hires);
    const Settings koala = sized(Format::koala);
    EditLayer layer = EditLayer::blank(320, 200);
    layer.bytes[2] = 5;
    layer.bytes[3] = 6;
    const EditLayer out = remap_layer(layer, hires, koala);
    EXPECT_EQ(out.width, 160u);
    EXPECT_EQ(out.height, 200u);
    EXPECT_EQ(out.bytes[1], 5);
    EXPECT_EQ(out.bytes[0], 255);
    EXPECT_EQ(remap_layer(EditLayer::blank(320, 200), hires, koala), EditLayer::blank(160, 200));
}

// The remap of a big layer writes every row by index: the same bytes at one
// thread and at many.
TEST(RemapLayerBytes, SameBytesAtAnyThreadCount) {
    std::mt19937 rng(7);
    const Settings from = sized(Format::hires16, 384, 200);
    const Settings to = sized(Format::hires16, 211, 77);
    const LayerRemap remap =
        plan_layer_remap(from, to, std::pair<uint64_t, uint64_t>{1000, 600});
    std::vector<uint8_t> old(384 * 200);
    for (uint8_t& b : old) b = uint8_t(rng() % 17 == 16 ? 255 : rng() % 16);
    SketchLayer sketch = SketchLayer::blank(384, 200);
    for (uint32_t& p : sketch.pixels) p = rng() % 3 == 0 ? uint32_t(rng()) | 0x01000000u : 0;
    std::vector<uint8_t> one;
    SketchLayer one_sketch;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = remap_layer_bytes(old, remap, 384, 211, 77, 255);
        one_sketch = remap_sketch(sketch, remap);
    }
    EXPECT_EQ(remap_layer_bytes(old, remap, 384, 211, 77, 255), one);
    EXPECT_EQ(remap_sketch(sketch, remap), one_sketch);
}

}  // namespace
}  // namespace zentaril
