#include <gtest/gtest.h>

#include <algorithm>

#include "core/bitmapspr/koala_sprites_solve.h"
#include "core/convert/colour/palette.h"

namespace zentaril {
namespace {

PlacedSprite auto_at(int32_t x, int32_t y) { return {x, y, true, 0, std::nullopt}; }
PlacedSprite pinned_at(int32_t x, int32_t y, size_t pin) { return {x, y, true, 0, pin}; }

TEST(LowestUnusedColor, FirstFreeColourOfTheSet) {
    const uint16_t set = (1 << 1) | (1 << 2) | (1 << 5);
    const uint8_t one_two[] = {1, 2};
    const uint8_t all[] = {1, 2, 5};
    EXPECT_EQ(lowest_unused_color(set, one_two), 5);
    EXPECT_EQ(lowest_unused_color(set, all), 1);
    EXPECT_EQ(lowest_unused_color(0, one_two), 0);
    EXPECT_EQ(lowest_unused_color(0xFFFF, {}), 0);
}

TEST(KeepSprite, TheWindowMustGainMoreThanTheMargin) {
    const std::vector<float> base(64000, 1.0f);
    for (const auto& [now, kept] : {std::pair{0.96f, false}, std::pair{0.94f, true}}) {
        const std::vector<float> current(64000, now);
        EXPECT_EQ(keep_sprite(auto_at(100, 100), base, current), kept) << now;
    }
    // The window of a sprite at (0, 0) is columns 0-25 and rows 0-22.
    std::vector<float> current(64000, 0.96f);
    current[23 * 320 + 3] = current[3 * 320 + 26] = -1e6f;
    EXPECT_FALSE(keep_sprite(auto_at(0, 0), base, current));
    current[22 * 320 + 25] = -1e6f;
    EXPECT_TRUE(keep_sprite(auto_at(0, 0), base, current));
}

TEST(KeepPayingSprites, PinnedSpritesStayWhateverTheirWindowSays) {
    const std::vector<float> base(64000, 1.0f), current(64000, 1.0f);
    const PlacedSprite sprites[] = {auto_at(0, 0), pinned_at(50, 50, 0), auto_at(100, 100)};
    EXPECT_EQ(keep_paying_sprites(sprites, base, current), std::vector<PlacedSprite>{sprites[1]});
}

TEST(FitSpritesToPlan, DropsTheBlamedSpriteOrElseTheLastUnpinned) {
    // The plan blames sprite 9 (a re-use that can't be written in time).
    std::vector<PlacedSprite> sprites;
    for (int32_t i = 0; i < 8; ++i) sprites.push_back({24 * i, 0, false, uint8_t(i), std::nullopt});
    for (int32_t i = 0; i < 8; ++i) sprites.push_back({24 * i, 23, false, uint8_t(15 - i), std::nullopt});
    ASSERT_EQ(plan_multiplex(sprites).blame, std::optional<size_t>(9));
    std::vector<PlacedSprite> fitted = fit_sprites_to_plan(sprites);
    EXPECT_TRUE(plan_multiplex(fitted).ok);
    EXPECT_EQ(std::find(fitted.begin(), fitted.end(), sprites[9]), fitted.end());
    EXPECT_TRUE(std::is_sorted(fitted.begin(), fitted.end(), [&](const PlacedSprite& a, const PlacedSprite& b) {
        return std::find(sprites.begin(), sprites.end(), a) < std::find(sprites.begin(), sprites.end(), b);
    }));
    EXPECT_EQ(fit_sprites_to_plan(fitted), fitted);

    // A pinned sprite 9: the last unpinned one goes instead.
    sprites[9].pin = 0;
    fitted = fit_sprites_to_plan(sprites);
    EXPECT_TRUE(plan_multiplex(fitted).ok);
    EXPECT_NE(std::find(fitted.begin(), fitted.end(), sprites[9]), fitted.end());
    EXPECT_EQ(std::find(fitted.begin(), fitted.end(), sprites[15]), fitted.end());

    // Nine on a line blame nobody; all pinned, the list comes back as it is.
    std::vector<PlacedSprite> nine;
    for (int32_t i = 0; i < 8; ++i) nine.push_back(pinned_at(24 * i, 0, size_t(i)));
    nine.push_back(auto_at(0, 22));
    EXPECT_EQ(fit_sprites_to_plan(nine), std::vector<PlacedSprite>(nine.begin(), nine.end() - 1));
    nine.back().pin = 8;
    EXPECT_EQ(fit_sprites_to_plan(nine), nine);
}

// Stages that paint each sprite's box white over a black first step, except
// the sprites at x 200 and beyond, which paint nothing and so don't pay.
class PaintingStages final : public KoalaSpritesStages {
public:
    std::vector<PlacedSprite> placed;
    std::vector<PinRejection> rejected;
    size_t solves = 0;
    size_t viewers = 0;
    uint16_t allowed_seen = 0;
    bool multicolor_seen = false;

    FirstStep first_step(const KoalaSpritesInput& input, const MetricReference& reference) override {
        EXPECT_EQ(reference.target_lab().size(), 64000u);
        allowed_seen = input.allowed;
        multicolor_seen = input.multicolor;
        return FirstStep{Picture::filled(320, 200, 0), 3, uint8_t(4), 1, 2};
    }
    SpriteGains gains;
    const SpriteGains& sprite_gains(const KoalaSpritesInput&) override { return gains; }
    Placement place_sprites(const KoalaSpritesInput&, const SpriteGains&, uint8_t d025,
                            uint8_t d026) override {
        EXPECT_EQ(d025, 1);
        EXPECT_EQ(d026, 2);
        return {placed, rejected};
    }
    Picture solve_with_sprites(const KoalaSpritesInput&, std::vector<PlacedSprite>& sprites) override {
        ++solves;
        Picture p = Picture::filled(320, 200, 0);
        for (PlacedSprite& s : sprites) {
            if (!s.pin) s.own = 1;
            if (s.x >= 200) continue;
            for (int32_t y = s.y; y < s.y + 21; ++y)
                for (int32_t x = s.x; x < s.x + 24; ++x) p.pixels[size_t(y) * 320 + size_t(x)] = 1;
        }
        return p;
    }
    Result<Program> measuring_viewer(const KoalaSpritesInput&, const MultiplexPlan& plan) override {
        EXPECT_TRUE(plan.ok);
        ++viewers;
        return std::unexpected("no viewer in this test");
    }
};

// Black with white boxes where the paying sprites stand.
RgbImage target_with_boxes(std::initializer_list<std::pair<int32_t, int32_t>> boxes) {
    RgbImage t = RgbImage::filled(320, 200);
    for (const auto& [bx, by] : boxes)
        for (int32_t y = by; y < by + 21; ++y)
            for (int32_t x = bx; x < bx + 24; ++x)
                for (size_t c = 0; c < 3; ++c) t.pixels[3 * (size_t(y) * 320 + size_t(x)) + c] = 255.0f;
    return t;
}

Settings koalaspr() {
    Settings s;
    s.format = Format::koalaspr;
    s.w = 160;
    s.h = 200;
    return s;
}

TEST(SolveKoalaSprites, RefusesOtherSizes) {
    PaintingStages stages;
    const auto solved = solve_koala_sprites_with(RgbImage::filled(160, 200), koalaspr(),
                                                 colodore_palette(), 0xFFFF, stages);
    ASSERT_FALSE(solved);
    EXPECT_EQ(solved.error(), "Koala + sprites converts 320 × 200 pictures, not 160 × 200");
    EXPECT_EQ(stages.solves, 0u);
}

TEST(SolveKoalaSprites, DropsSpritesThatDontPayAndSolvesAgain) {
    PaintingStages stages;
    stages.placed = {pinned_at(240, 10, 0), auto_at(20, 40), auto_at(240, 120), auto_at(100, 150)};
    stages.rejected = {{1, "it overlaps another sprite"}};
    Settings s = koalaspr();
    s.ks.pins = {Pin{240, 10, PinKind::mc, std::nullopt, 9}, Pin{241, 10, PinKind::mc, std::nullopt, 0}};
    const auto solved = solve_koala_sprites_with(target_with_boxes({{20, 40}, {100, 150}}), s,
                                                 colodore_palette(), 0, stages);
    ASSERT_TRUE(solved) << solved.error();
    const KoalaSpritesResult& r = solved->result();
    // The unpinned sprite at x 240 paints nothing and goes; the pinned one stays.
    ASSERT_EQ(r.sprites.size(), 3u);
    EXPECT_EQ(r.sprites[0].pin, std::optional<size_t>(0));
    EXPECT_EQ(r.sprites[1].x, 20);
    EXPECT_EQ(r.sprites[2].x, 100);
    EXPECT_EQ(r.sprites[1].own, 1);
    EXPECT_EQ(stages.solves, 2u);
    EXPECT_EQ(stages.allowed_seen, 0xFFFF);
    EXPECT_TRUE(stages.multicolor_seen);
    EXPECT_EQ(r.rejected, stages.rejected);
    EXPECT_EQ(r.pin_ids, (std::vector<uint32_t>{9, 10}));
    EXPECT_TRUE(r.plan.ok);
    EXPECT_EQ(r.plan, plan_multiplex(r.sprites));
    EXPECT_EQ(stages.viewers, 1u);
    EXPECT_FALSE(r.usage);  // the viewer could not be built
    EXPECT_EQ(r.picture.pixels[40 * 320 + 20], 1);
    EXPECT_TRUE(r.multicolor);
    EXPECT_FALSE(r.hires);
    EXPECT_EQ(r.background, 3);
    EXPECT_EQ(r.reserve, std::optional<uint8_t>(4));
    EXPECT_EQ(r.d025, 1);
    EXPECT_EQ(r.d026, 2);
    EXPECT_EQ(r.palette_lab, palette_to_lab(colodore_palette()));
    EXPECT_EQ(solved->background(), std::optional<uint8_t>(3));
}

TEST(SolveKoalaSprites, NoSpritesMeansNoPayingPassAndTheEmptyPlan) {
    PaintingStages stages;
    Settings s = koalaspr();
    s.format = Format::hiresspr;
    const auto solved = solve_koala_sprites_with(RgbImage::filled(320, 200), s, colodore_palette(), 0x00F0, stages);
    ASSERT_TRUE(solved) << solved.error();
    const KoalaSpritesResult& r = solved->result();
    EXPECT_EQ(stages.solves, 1u);
    EXPECT_EQ(stages.allowed_seen, 0x00F0);
    EXPECT_FALSE(stages.multicolor_seen);
    EXPECT_TRUE(r.plan.ok);
    EXPECT_EQ(r.plan.cycles, 66);
    EXPECT_EQ(stages.viewers, 1u);
    EXPECT_TRUE(r.hires);
    EXPECT_FALSE(r.multicolor);
    EXPECT_EQ(r.reserve, std::nullopt);
    EXPECT_EQ(solved->background(), std::nullopt);
}

TEST(SolveKoalaSprites, UnshowableSpritesAreDroppedUntilThePlanWorks) {
    PaintingStages stages;
    for (int32_t i = 0; i < 8; ++i) stages.placed.push_back(auto_at(24 * i, 0));
    stages.placed.push_back(auto_at(0, 22));
    const auto solved = solve_koala_sprites_with(
        target_with_boxes({{0, 0}, {24, 0}, {48, 0}, {72, 0}, {96, 0}, {120, 0}, {144, 0}, {168, 0}, {0, 22}}),
        koalaspr(), colodore_palette(), 0xFFFF, stages);
    ASSERT_TRUE(solved) << solved.error();
    const KoalaSpritesResult& r = solved->result();
    EXPECT_EQ(r.sprites.size(), 8u);
    EXPECT_TRUE(r.plan.ok);
    EXPECT_EQ(stages.solves, 2u);

    // Pinned sprites that can't be shown stay, with a failed plan and no usage.
    PaintingStages pinned;
    for (size_t i = 0; i < 8; ++i) pinned.placed.push_back(pinned_at(24 * int32_t(i), 0, i));
    pinned.placed.push_back(pinned_at(0, 22, 8));
    const auto kept = solve_koala_sprites_with(RgbImage::filled(320, 200), koalaspr(), colodore_palette(),
                                               0xFFFF, pinned);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->result().sprites.size(), 9u);
    EXPECT_FALSE(kept->result().plan.ok);
    EXPECT_EQ(kept->result().plan.message, "more than 8 sprites on a line");
    EXPECT_EQ(pinned.viewers, 0u);
    EXPECT_FALSE(kept->result().usage);
}

}  // namespace
}  // namespace zentaril
