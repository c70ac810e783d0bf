// The whole bitmap-with-sprites solve over the real stages, on the
// photo-like picture: both variants, at one thread and at many.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include "../convert/photo_fixtures.h"
#include "core/bitmapspr/koala_sprites_stages.h"
#include "core/bitmapspr/multiplex_plan.h"
#include "core/bitmapspr/sprite_first_step.h"
#include "core/bitmapspr/sprite_placement.h"
#include "core/bitmapspr/window_errors.h"
#include "core/convert/colour/palette.h"
#include "sanitized.h"
#include "sprite_fixtures.h"

namespace zentaril {
namespace {

void expect_sound(const KoalaSpritesResult& r) {
    ASSERT_EQ(r.picture.pixels.size(), 64000u);
    EXPECT_LE(r.sprites.size(), most_placed_sprites);
    for (size_t i = 0; i < r.sprites.size(); ++i) {
        const PlacedSprite& a = r.sprites[i];
        EXPECT_EQ(a.x % 2, 0);
        EXPECT_LE(a.x, sprite_x_max);
        EXPECT_LE(a.y, sprite_y_max);
        EXPECT_LT(a.own, 16);
        for (size_t j = i + 1; j < r.sprites.size(); ++j)
            EXPECT_FALSE(sprite_boxes_overlap(a.x, a.y, r.sprites[j].x, r.sprites[j].y)) << i << " " << j;
        if (a.multicolor) {
            EXPECT_NE(a.own, r.d025);
            EXPECT_NE(a.own, r.d026);
        }
    }
    EXPECT_NE(r.d025, r.d026);
    EXPECT_TRUE(r.plan.ok) << r.plan.message;
    EXPECT_EQ(r.plan, plan_multiplex(r.sprites));
    for (uint8_t p : r.picture.pixels) ASSERT_LT(p, 16);
}

TEST(SolveKoalaSpritesStages, BothVariantsPlaceSpritesThatPayAndAgreeAtAnyThreadCount) {
    const RgbImage target = testing::photo_like(320, 200, 7);
    // The sanitizers make a solve many times slower: there the Koala variant
    // alone runs.
    const std::vector<Format> formats =
        testing::sanitized ? std::vector<Format>{Format::koalaspr} : std::vector<Format>{Format::koalaspr, Format::hiresspr};
    for (const Format format : formats) {
        const Settings s = testing::sprite_test_settings(format);
        const auto many = solve_koala_sprites(target, s, colodore_palette(), 0xFFFF);
        ASSERT_TRUE(many) << many.error();
        const KoalaSpritesResult& r = many->result();
        expect_sound(r);
        EXPECT_GE(r.sprites.size(), 4u) << enum_id(format);
        EXPECT_EQ(r.multicolor, format == Format::koalaspr);
        // The multiplexer viewer measures the plan's raster time.
        EXPECT_TRUE(r.usage);

        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        const auto single = solve_koala_sprites(target, s, colodore_palette(), 0xFFFF);
        ASSERT_TRUE(single);
        EXPECT_EQ(single->result().picture.pixels, r.picture.pixels) << enum_id(format);
        EXPECT_EQ(single->result().sprites, r.sprites) << enum_id(format);
        EXPECT_EQ(single->result().d025, r.d025);
        EXPECT_EQ(single->result().d026, r.d026);
    }
}

// What one solve makes on the way, its floats as bits (a sum taken in an
// order that depends on the threads changes some of them even where the
// picture comes out the same), and the whole solve's result with its C64
// data and viewer.
struct SolveTrace {
    std::vector<uint8_t> first, first_whole, resolved;
    std::vector<uint32_t> gains, errors;
    std::vector<uint64_t> scores;
    std::vector<PlacedSprite> placed;
    KoalaSpritesResult result;
    std::vector<uint8_t> data, viewer;
};

template <typename T, typename From>
void append_bits(std::vector<T>& out, std::span<const From> values) {
    for (const From v : values) out.push_back(std::bit_cast<T>(v));
}

SolveTrace solve_trace(const RgbImage& target, const Settings& s) {
    SolveTrace t;
    const SpriteSettings sprites = normalize_sprite_settings(s.ks);
    const PaletteRgb palette = colodore_palette();
    const PaletteLab palette_lab = palette_to_lab(palette);
    const KoalaSpritesInput input{target, s, palette, palette_lab, 0xFFFF, sprites, s.format != Format::hiresspr};
    const MetricReference reference = metric_reference(target, palette);
    std::unique_ptr<KoalaSpritesStages> stages;
    if (s.format == Format::hiresspr)
        stages = std::make_unique<HiresLayerStages>();
    else
        stages = std::make_unique<KoalaLayerStages>();
    FirstStep first = stages->first_step(input, reference);
    if (first.picture.pixels.empty()) first.picture = stages->first_picture(input);
    t.first = first.picture.pixels;
    // The first step that makes its picture itself.
    t.first_whole = s.format == Format::hiresspr ? hires_first_step(input, reference).first.picture.pixels
                                                 : koala_first_step(input, reference).first.picture.pixels;
    const SpriteGains& gains = stages->sprite_gains(input);
    append_bits(t.gains, std::span<const float>(gains.hires));
    append_bits(t.gains, std::span<const float>(gains.multicolor));
    SpritePlacer placer(sprites, gains, 0xFFFF, first.d025, first.d026);
    for (size_t p = 0; p < placement_positions; ++p) t.scores.push_back(std::bit_cast<uint64_t>(placer.best_score(p)));
    t.placed = placer.place().sprites;
    std::vector<PlacedSprite> resolved = t.placed;
    t.resolved = stages->solve_with_sprites(input, resolved).pixels;
    const SpriteWindowErrors windows(reference, t.placed);
    append_bits(t.errors, std::span<const float>(windows.errors(first.picture.pixels)));
    append_bits(t.errors, std::span<const float>(windows.errors(t.resolved)));

    const auto solved = solve_koala_sprites(target, s, palette, 0xFFFF);
    if (!solved) return t;
    t.result = solved->result();
    if (auto data = solved->c64_data(t.result.picture.pixels)) t.data = std::move(*data);
    if (auto viewer = solved->viewer_program(t.result.picture.pixels)) t.viewer = viewer->prg();
    return t;
}

// The solve in an arena of `threads` threads, however many cores there are.
SolveTrace solve_trace_at(size_t threads, const RgbImage& target, const Settings& s) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    tbb::task_arena arena{int(threads)};
    return arena.execute([&] { return solve_trace(target, s); });
}

// The first place two lists differ, or their sizes when one is longer.
template <typename T>
std::string first_difference(const std::vector<T>& a, const std::vector<T>& b) {
    const auto [i, j] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (i == a.end() && j == b.end()) return "";
    if (i == a.end() || j == b.end()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    return "first at " + std::to_string(i - a.begin());
}

// Every stage's floats and bytes at one thread and at eight, for both
// variants, an ordered first step (two methods scored) and a diffusing one
// (whose picture the stages make apart, beside the placement).
TEST(SolveKoalaSpritesStages, EveryStageGivesTheSameBitsAtOneThreadAndAtEight) {
    const RgbImage target = testing::photo_like(320, 200, 11);
    struct Case {
        Format format;
        DitherMethod method;
    };
    // The sanitizers make a solve many times slower: there one case a
    // variant runs.
    std::vector<Case> cases = {{Format::koalaspr, DitherMethod::bayer4}, {Format::hiresspr, DitherMethod::floyd}};
    if (!testing::sanitized) {
        cases.push_back({Format::koalaspr, DitherMethod::floyd});
        cases.push_back({Format::hiresspr, DitherMethod::bayer4});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(enum_id(c.format)) + " " + std::string(enum_id(c.method)));
        const Settings s = testing::sprite_test_settings(c.format, c.method);
        const SolveTrace one = solve_trace_at(1, target, s);
        const SolveTrace eight = solve_trace_at(8, target, s);
        ASSERT_FALSE(one.placed.empty());
        ASSERT_FALSE(one.data.empty());
        ASSERT_FALSE(one.viewer.empty());
        EXPECT_EQ(first_difference(one.first, eight.first), "") << "the first step's picture";
        EXPECT_EQ(first_difference(one.first, one.first_whole), "") << "the first step's picture made apart";
        EXPECT_EQ(first_difference(one.gains, eight.gains), "") << "the sprites' gains";
        EXPECT_EQ(first_difference(one.scores, eight.scores), "") << "the placement's best scores";
        EXPECT_EQ(one.placed, eight.placed) << "the placement";
        EXPECT_EQ(first_difference(one.resolved, eight.resolved), "") << "the layer solved round the sprites";
        EXPECT_EQ(first_difference(one.errors, eight.errors), "") << "the errors in the sprites' windows";
        const KoalaSpritesResult& a = one.result;
        const KoalaSpritesResult& b = eight.result;
        EXPECT_EQ(first_difference(a.picture.pixels, b.picture.pixels), "") << "the solved picture";
        EXPECT_EQ(a.sprites, b.sprites);
        EXPECT_EQ(a.plan, b.plan);
        EXPECT_EQ(a.rejected, b.rejected);
        EXPECT_EQ(a.usage, b.usage);
        EXPECT_EQ(a.background, b.background);
        EXPECT_EQ(a.reserve, b.reserve);
        EXPECT_EQ(a.d025, b.d025);
        EXPECT_EQ(a.d026, b.d026);
        EXPECT_EQ(first_difference(one.data, eight.data), "") << "the C64 data";
        EXPECT_EQ(first_difference(one.viewer, eight.viewer), "") << "the viewer";
    }
}

}  // namespace
}  // namespace zentaril
