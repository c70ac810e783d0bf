#include <gtest/gtest.h>

#include <algorithm>

#include "core/bitmapspr/multiplex_plan.h"
#include "sprite_fixtures.h"

namespace zentaril {
namespace {

using testing::store;

PlacedSprite mc(int32_t x, int32_t y, uint8_t own = 0) { return {x, y, true, own, std::nullopt}; }
PlacedSprite hi(int32_t x, int32_t y, uint8_t own = 0) { return {x, y, false, own, std::nullopt}; }

TEST(MultiplexPlan, EmptyListIsTheFrameStartAlone) {
    const MultiplexPlan plan = plan_multiplex({});
    ASSERT_TRUE(plan.ok) << plan.message;
    EXPECT_EQ(plan.message, "");
    EXPECT_FALSE(plan.blame);
    ASSERT_EQ(plan.handlers.size(), 1u);
    EXPECT_EQ(plan.handlers[0].line, 251);
    EXPECT_EQ(plan.handlers[0].next, 0u);
    EXPECT_EQ(plan.handlers[0].steps,
              (std::vector<RasterStep>{store(0xD010, 0), store(0xD01C, 0), store(0xD015, 0)}));
    EXPECT_EQ(plan.most, 0u);
    EXPECT_EQ(plan.cycles, 66);
}

TEST(MultiplexPlan, OneSpriteAtTheCorner) {
    const PlacedSprite one[] = {hi(0, 0, 7)};
    const MultiplexPlan plan = plan_multiplex(one);
    ASSERT_TRUE(plan.ok) << plan.message;
    EXPECT_EQ(plan.hardware, std::vector<uint8_t>{0});
    ASSERT_EQ(plan.handlers.size(), 1u);
    EXPECT_EQ(plan.handlers[0].steps,
              (std::vector<RasterStep>{store(0xD001, 50), store(0xD000, 24), store(0x43F8, 16),
                                       store(0xD027, 7), store(0xD010, 0), store(0xD01C, 0),
                                       store(0xD015, 1)}));
    EXPECT_EQ(plan.most, 1u);
    EXPECT_EQ(plan.cycles, 90);
}

TEST(MultiplexPlan, EightSpritesEachHaveTheirOwnHardwareSpriteInPositionOrder) {
    // Scattered, overlapping lines, listed out of order: numbers go by (y, x).
    const PlacedSprite eight[] = {mc(200, 90), hi(0, 10), mc(296, 0), hi(40, 10),
                                  mc(100, 179), hi(8, 60), mc(260, 5), hi(264, 160)};
    const MultiplexPlan plan = plan_multiplex(eight);
    ASSERT_TRUE(plan.ok) << plan.message;
    EXPECT_EQ(plan.hardware, (std::vector<uint8_t>{5, 2, 0, 3, 7, 4, 1, 6}));
    ASSERT_EQ(plan.handlers.size(), 1u);
    const auto& steps = plan.handlers[0].steps;
    EXPECT_EQ(steps.size(), 8u * 4 + 3);
    EXPECT_TRUE(std::none_of(steps.begin(), steps.end(), [](const RasterStep& s) { return s.kind == RasterStep::wait; }));
    // x + 24 passes 255 for hardware sprites 0, 1 and 6; 0, 1, 5 and 7 are multicolor.
    EXPECT_EQ(steps[steps.size() - 3], store(0xD010, 0x43));
    EXPECT_EQ(steps[steps.size() - 2], store(0xD01C, 0xA3));
    EXPECT_EQ(steps[steps.size() - 1], store(0xD015, 0xFF));
    EXPECT_EQ(steps[1], store(0xD000, 320 & 255));
}

TEST(MultiplexPlan, NinthSpriteNeedsTwentyThreeLinesBelowTheFirst) {
    std::vector<PlacedSprite> sprites;
    for (int32_t i = 0; i < 8; ++i) sprites.push_back(mc(24 * i, 0));
    sprites.push_back(mc(0, 22));
    MultiplexPlan plan = plan_multiplex(sprites);
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(plan.message, "more than 8 sprites on a line");
    EXPECT_FALSE(plan.blame);
    EXPECT_TRUE(plan.hardware.empty());
    EXPECT_TRUE(plan.handlers.empty());
    EXPECT_EQ(plan.most, 0u);
    EXPECT_EQ(plan.cycles, 0);
    EXPECT_FALSE(assign_hardware_sprites(sprites));

    sprites.back().y = 23;
    plan = plan_multiplex(sprites);
    ASSERT_TRUE(plan.ok) << plan.message;
    EXPECT_EQ(plan.hardware.back(), 0);
    EXPECT_EQ(plan.most, 8u);
    ASSERT_EQ(plan.handlers.size(), 2u);
    EXPECT_EQ(plan.handlers[0].next, 1u);
    EXPECT_EQ(plan.handlers[1].next, 0u);
    // Earliest line 0 + 72, the deadline 23 + 49: the same raster line.
    EXPECT_EQ(plan.handlers[1].line, 72);
    // Same colour, mc flag and X bit 8: Y, X and pointer only.
    EXPECT_EQ(plan.handlers[1].steps,
              (std::vector<RasterStep>{store(0xD001, 73), store(0xD000, 24), store(0x43F8, 24)}));
    EXPECT_EQ(plan.cycles, 14 + 6 * (8 * 4 + 3) + 48 + 18 + 34);
}

// Eight sprites across the top, so that a ninth must re-use hardware sprite 0.
std::vector<PlacedSprite> top_row(uint8_t own = 3) {
    std::vector<PlacedSprite> out;
    for (int32_t i = 0; i < 8; ++i) out.push_back(mc(10 + 24 * i, 0, own));
    return out;
}

TEST(MultiplexPlan, ReuseWritesOnlyWhatChanges) {
    struct Case {
        const char* name;
        PlacedSprite ninth;
        std::vector<RasterStep> extra;
    };
    const std::vector<Case> cases = {
        {"same", mc(0, 40, 3), {}},
        {"colour", mc(0, 40, 9), {store(0xD027, 9)}},
        {"bit 8", mc(250, 40, 3), {store(0xD010, 0x01)}},
        {"hires", hi(0, 40, 3), {store(0xD01C, 0xFE)}},
        {"all", hi(250, 40, 4), {store(0xD027, 4), store(0xD010, 0x01), store(0xD01C, 0xFE)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PlacedSprite> sprites = top_row();
        sprites.push_back(c.ninth);
        const MultiplexPlan plan = plan_multiplex(sprites);
        ASSERT_TRUE(plan.ok) << plan.message;
        EXPECT_EQ(plan.hardware.back(), 0);
        ASSERT_EQ(plan.handlers.size(), 2u);
        std::vector<RasterStep> want = {store(0xD001, 90), store(0xD000, uint8_t(c.ninth.x + 24)),
                                        store(0x43F8, 24)};
        want.insert(want.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(plan.handlers[1].steps, want);
        EXPECT_EQ(plan.handlers[1].line, 72);
        EXPECT_EQ(plan.cycles, 14 + 6 * 35 + 48 + 6 * int32_t(want.size()) + 34);
    }
}

TEST(MultiplexPlan, NextReuseJoinsTheHandlerWithAWait) {
    // Hardware sprite 0 is free from raster line 72, sprite 1 from 73:
    // waiting a line in the handler costs less than leaving and entering.
    std::vector<PlacedSprite> sprites = {mc(0, 0), mc(24, 1)};
    for (int32_t i = 0; i < 6; ++i) sprites.push_back(mc(48 + 24 * i, 2));
    sprites.push_back(mc(0, 30));
    sprites.push_back(mc(24, 31));
    const MultiplexPlan plan = plan_multiplex(sprites);
    ASSERT_TRUE(plan.ok) << plan.message;
    EXPECT_EQ(plan.hardware[8], 0);
    EXPECT_EQ(plan.hardware[9], 1);
    ASSERT_EQ(plan.handlers.size(), 2u);
    EXPECT_EQ(plan.handlers[1].line, 72);
    EXPECT_EQ(plan.handlers[1].steps,
              (std::vector<RasterStep>{store(0xD001, 80), store(0xD000, 24), store(0x43F8, 24),
                                       RasterStep{RasterStep::wait, 73, 0}, store(0xD003, 81),
                                       store(0xD002, 48), store(0x43F9, 25)}));
    EXPECT_EQ(plan.cycles, 14 + 6 * 35 + 48 + 18 + 13 + 18 + 34);
}

TEST(MultiplexPlan, WritesPastTheDeadlineBlameTheSprite) {
    // Eight sprites 23 lines below eight others are all due on raster line
    // 72. Entering costs 14 cycles and each re-use 24 (its colour changes
    // too): the second re-use spills out of line 72's 59 free cycles.
    std::vector<PlacedSprite> sprites;
    for (int32_t i = 0; i < 8; ++i) sprites.push_back(hi(24 * i, 0, uint8_t(i)));
    for (int32_t i = 0; i < 8; ++i) sprites.push_back(hi(24 * i, 23, uint8_t(15 - i)));
    const MultiplexPlan plan = plan_multiplex(sprites);
    ASSERT_FALSE(plan.ok);
    EXPECT_EQ(plan.blame, std::optional<size_t>(9));
    EXPECT_EQ(plan.message,
              "sprite 9 at 24, 23: its raster code can't be done in time (it ends on line 73, the "
              "sprite starts on 74)");
    EXPECT_EQ(plan.hardware.size(), 16u);
    EXPECT_EQ(plan.most, 8u);
    EXPECT_TRUE(plan.handlers.empty());
    EXPECT_EQ(plan.cycles, 0);
}

TEST(MultiplexPlan, FreeCyclesOfALine) {
    // Two sprites on picture lines 0-20, raster lines 51-71; each counts on
    // the line before it shows as well.
    const PlacedSprite two[] = {mc(0, 0), mc(50, 0)};
    struct Case {
        std::vector<uint8_t> hardware;
        size_t line;
        int32_t free;
    };
    const std::vector<Case> cases = {
        {{0, 1}, 10, 59},             // nothing on the line
        {{0, 1}, 43, 59},             // 43 & 7 = 3, but above the badlines
        {{0, 1}, 251, 59},            // and below them
        {{0, 1}, 243, 59 - 43},       // the last badline
        {{0, 1}, 50, 59 - 3 - 4},     // one run of two, shown from the next line
        {{0, 1}, 60, 59 - 3 - 4},
        {{0, 2}, 60, 59 - 6 - 4},     // two runs
        {{0, 2}, 59, 59 - 43 - 6 - 4},
        {{0, 1}, 71, 59 - 3 - 4},     // the last line shown
        {{0, 1}, 72, 59},
        {{0, 1}, 311, 59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(line_free_cycles(two, c.hardware)[c.line], c.free);
    }
    // Eight sprites on a badline leave nothing, never less.
    std::vector<PlacedSprite> eight = top_row();
    EXPECT_EQ(line_free_cycles(eight, *assign_hardware_sprites(eight))[59], 0);
}

TEST(MultiplexPlan, PositionsOutsideTheRoomAreClampedFirst) {
    const PlacedSprite wild[] = {mc(-40, -9), mc(999, 400)};
    const PlacedSprite tame[] = {mc(0, 0), mc(296, 179)};
    EXPECT_EQ(plan_multiplex(wild), plan_multiplex(tame));
}

TEST(CheckSpritePosition, ClampsAndTestsOverlapBeforePlanning) {
    const PlacedSprite one[] = {mc(100, 100)};
    EXPECT_EQ(check_sprite_position(one, false, 0, 124, 100), std::nullopt);
    EXPECT_EQ(check_sprite_position(one, false, 0, 123, 100), "it overlaps another sprite");
    EXPECT_EQ(check_sprite_position(one, false, 0, 100, 121), std::nullopt);
    EXPECT_EQ(check_sprite_position(one, false, 0, 100, 120), "it overlaps another sprite");
    EXPECT_EQ(check_sprite_position(one, false, 0, 79, 80), "it overlaps another sprite");
    EXPECT_EQ(check_sprite_position(one, false, 0, 77, 80), std::nullopt);  // 76: 24 to the left
    // Moving the only sprite anywhere: it never meets itself.
    EXPECT_EQ(check_sprite_position(one, true, 0, 101, 101), std::nullopt);
    EXPECT_THROW((void)check_sprite_position(one, true, 1, 0, 0), std::out_of_range);

    // Clamping: x 301 is 296, x -5 is 0, y 200 is 179, 17 is 16.
    const PlacedSprite edge[] = {mc(274, 179)};
    EXPECT_EQ(check_sprite_position(edge, false, 0, 301, 200), "it overlaps another sprite");
    const PlacedSprite left[] = {mc(24, 0)};
    EXPECT_EQ(check_sprite_position(left, false, 0, -5, 0), std::nullopt);
    EXPECT_EQ(check_sprite_position(left, false, 0, 1, 0), std::nullopt);
    EXPECT_EQ(check_sprite_position(left, false, 0, 2, 0), "it overlaps another sprite");
}

TEST(CheckSpritePosition, TellsThePlannersMessage) {
    std::vector<PlacedSprite> row;
    for (int32_t i = 0; i < 8; ++i) row.push_back(mc(24 * i, 0));
    EXPECT_EQ(check_sprite_position(row, false, 0, 200, 20), "more than 8 sprites on a line");
    EXPECT_EQ(check_sprite_position(row, false, 0, 200, 23), std::nullopt);
    // Moving one of the eight down next to the others is fine.
    EXPECT_EQ(check_sprite_position(row, true, 7, 200, 20), std::nullopt);
}

TEST(RasterNote, CountsTheInterruptsAndTheEarlyWake) {
    EXPECT_EQ(raster_note(1, false),
              "The raster code: 1 interrupt a frame, the frame start's at line 251, waiting for a "
              "line where a write must come after it.");
    EXPECT_EQ(raster_note(3, true),
              "The raster code: 3 interrupts a frame, the frame start's at line 251, the others "
              "where the sprites' next uses are due, waiting for a line where a write must come "
              "after it. On PAL one more at line 40: it turns on the sprites in the picture's top "
              "6 lines, which the frame start leaves off (their Y would match PAL's last lines "
              "too: fetched again, unseen, in the border).");
}

TEST(EarlySprites, AskWhetherTheFrameStartTurnsOnASpriteAboveLineSix) {
    for (const auto& [y, early] : {std::pair{0, true}, std::pair{5, true}, std::pair{6, false}}) {
        const PlacedSprite one[] = {mc(0, y)};
        EXPECT_EQ(early_sprites(plan_multiplex(one).handlers).any, early) << y;
    }
    EXPECT_FALSE(early_sprites(plan_multiplex({}).handlers).any);
    EXPECT_FALSE(early_sprites({}).any);
}

}  // namespace
}  // namespace zentaril
