// The error maps the bitmap-with-sprites solve weighs its sprites by,
// worked out round the sprites alone: inside every window the very floats
// of the whole picture's map, whatever lies outside.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "../convert/photo_fixtures.h"
#include "core/bitmapspr/window_errors.h"
#include "core/convert/colour/palette.h"

namespace zentaril {
namespace {

const PaletteRgb palette = colodore_palette();

PlacedSprite sprite_at(int32_t x, int32_t y) { return {x, y, true, 0, std::nullopt}; }

std::vector<uint8_t> random_picture(uint32_t seed, size_t size = 64000) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(size);
    for (uint8_t& p : out) p = uint8_t(rng() % 16);
    return out;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SpriteWindowErrors, InsideTheWindowsTheWholeMapsFloats) {
    const RgbImage target = testing::photo_like(320, 200, 5);
    const MetricReference reference = metric_reference(target, palette);
    struct Case {
        const char* what;
        std::vector<PlacedSprite> sprites;
    };
    const Case cases[] = {
        {"one in the middle", {sprite_at(150, 90)}},
        // Windows clipped by the picture's edges, where the blurs' taps
        // renormalise, and positions brought into the sprites' room.
        {"the corners", {sprite_at(0, 0), sprite_at(296, 179), sprite_at(-7, 190), sprite_at(301, -3)}},
        {"overlapping and side by side", {sprite_at(40, 40), sprite_at(52, 50), sprite_at(64, 40), sprite_at(40, 61)}},
        {"an odd x", {sprite_at(101, 7)}},
    };
    // A picture shorter than the target shows colour 0 past its end.
    const std::vector<uint8_t> pictures[] = {random_picture(1), random_picture(2, 50000),
                                             std::vector<uint8_t>(64000, 0xF7)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SpriteWindowErrors windows(reference, c.sprites);
        size_t inside = 0;
        for (const std::vector<uint8_t>& picture : pictures) {
            const std::vector<float> whole = pixel_errors(reference, picture);
            const std::vector<float> round = windows.errors(picture);
            ASSERT_EQ(round.size(), whole.size());
            std::vector<uint8_t> covered(64000, 0);
            for (const PlacedSprite& s : c.sprites) {
                const SpriteWindow w = sprite_window(s);
                for (size_t y = w.y0; y < w.y1; ++y)
                    for (size_t x = w.x0; x < w.x1; ++x) covered[y * 320 + x] = 1;
            }
            inside = 0;
            for (size_t p = 0; p < 64000; ++p) {
                if (!covered[p]) {
                    EXPECT_EQ(round[p], 0.0f) << p;
                    continue;
                }
                ++inside;
                ASSERT_TRUE(same_bits(round[p], whole[p])) << p << ": " << round[p] << " " << whole[p];
            }
        }
        EXPECT_EQ(windows.windows().pixel_count(), inside);
    }
}

TEST(SpriteWindow, TheBoxAndTwoPixelsRoundItClippedToThePicture) {
    struct Case {
        PlacedSprite sprite;
        SpriteWindow window;
    };
    const Case cases[] = {
        {sprite_at(100, 50), {98, 126, 48, 73}},
        {sprite_at(0, 0), {0, 26, 0, 23}},
        {sprite_at(296, 179), {294, 320, 177, 200}},
        {sprite_at(401, -9), {294, 320, 0, 23}},
        {sprite_at(31, 9), {28, 56, 7, 32}},
    };
    for (const Case& c : cases) {
        const SpriteWindow w = sprite_window(c.sprite);
        EXPECT_EQ(w.x0, c.window.x0) << c.sprite.x;
        EXPECT_EQ(w.x1, c.window.x1) << c.sprite.x;
        EXPECT_EQ(w.y0, c.window.y0) << c.sprite.y;
        EXPECT_EQ(w.y1, c.window.y1) << c.sprite.y;
    }
}

TEST(GrownMask, EachPixelCoveredWithinTheReachOfACoveredOne) {
    // Scattered pixels of any non-zero value, and boxes at the edges.
    std::mt19937 rng(3);
    std::vector<uint8_t> mask(64000, 0);
    for (size_t i = 0; i < 40; ++i) mask[rng() % 64000] = uint8_t(1 + rng() % 255);
    for (size_t y = 0; y < 5; ++y)
        for (size_t x = 310; x < 320; ++x) mask[y * 320 + x] = 1;
    for (size_t y = 190; y < 200; ++y)
        for (size_t x = 0; x < 4; ++x) mask[y * 320 + x] = 1;
    for (const auto& [dx, dy] : {std::pair<size_t, size_t>{0, 0}, {0, 7}, {3, 1}, {12, 12}, {1, 199}, {0, 250}}) {
        const std::vector<uint8_t> out = grown_mask(mask, dx, dy);
        ASSERT_EQ(out.size(), 64000u);
        for (size_t y = 0; y < 200; ++y)
            for (size_t x = 0; x < 320; ++x) {
                bool near = false;
                for (size_t r = y >= dy ? y - dy : 0; r <= std::min<size_t>(199, y + dy) && !near; ++r)
                    for (size_t c = x >= dx ? x - dx : 0; c <= std::min<size_t>(319, x + dx) && !near; ++c)
                        near = mask[r * 320 + c] != 0;
                ASSERT_EQ(out[y * 320 + x], near ? 1 : 0) << dx << " " << dy << " at " << x << "," << y;
            }
    }
}

TEST(PixelRuns, LinesOfCoveredColumns) {
    std::vector<uint8_t> mask(64000, 0);
    mask[0] = mask[1] = mask[5] = 1;
    for (size_t x = 300; x < 320; ++x) mask[199 * 320 + x] = 1;
    const PixelRuns runs(mask);
    using Line = PixelRuns::Line;
    EXPECT_EQ(runs.line(0), (Line{{0, 2}, {5, 6}}));
    EXPECT_EQ(runs.line(1), Line{});
    EXPECT_EQ(runs.line(199), (Line{{300, 320}}));
    EXPECT_EQ(runs.pixel_count(), 23u);
}

}  // namespace
}  // namespace zentaril
