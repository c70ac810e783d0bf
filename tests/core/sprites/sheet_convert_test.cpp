#include "core/sprites/sheet_convert.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>

#include "core/pipeline/convert.h"
#include "core/sprites/sheet_solution.h"
#include "sheet_job.h"

namespace zentaril {
namespace {

using testing::SheetJob;

SheetRoles default_roles() { return sheet_color_roles(SpriteSheet{}); }

size_t count_of(const std::vector<uint8_t>& v, uint8_t value) {
    return size_t(std::count(v.begin(), v.end(), value));
}

TEST(SheetAuto, SamplesVoteAndAlphaMakesTransparent) {
    // One sprite, 4 x 4 samples a pixel, colour 5 everywhere but three pixels.
    SheetJob j(1, 1, 4, 5);
    for (size_t s = 0; s < 16; ++s) {
        const size_t sx = s % 4, sy = s / 4;
        // (0, 0): 8 samples of colour 3 and 8 transparent ones: colour 3.
        j.set(sx, sy, 3);
        if (s >= 8) j.set_alpha(sx, sy, 0.0f);
        // (1, 0): 8 of colour 3 and 8 of colour 5: the lower colour, 3.
        if (s < 8) j.set(4 + sx, sy, 3);
        // (2, 0): 9 transparent samples beat 7 of colour 3; 127 is below one half.
        j.set(8 + sx, sy, 3);
        if (s < 9) j.set_alpha(8 + sx, sy, s % 2 ? 127.0f : 0.0f);
    }
    SpriteSheet settings;
    settings.clear = 0;
    const AutoSheet got = convert_sprite_sheet_auto(j.job(), sheet_color_roles(settings));
    // $D025 the most voted colour, column 0's own the next, $D026 none of
    // them: the settings' colors[3], free; the role-0 colour stays.
    EXPECT_EQ(got.roles.colors, (std::array<uint8_t, 4>{4, 5, 3, 1}));
    EXPECT_EQ(got.roles.owns, (std::array<uint8_t, 8>{3, 3, 3, 3, 3, 3, 3, 3}));
    EXPECT_EQ(got.roles.matches[0], (Rgb8{255, 0, 255}));
    EXPECT_EQ(got.roles.matches[1], j.palette[5]);
    EXPECT_EQ(got.indices[0], 2);
    EXPECT_EQ(got.indices[1], 2);
    EXPECT_EQ(got.indices[2], 0);
    EXPECT_EQ(got.indices[3], 1);
    EXPECT_EQ(count_of(got.indices, 1), 12u * 21 - 3);
}

TEST(SheetAuto, BorderBackgroundBecomesTransparentButNotAnIsland) {
    // Colour 6 around a ring of colour 1 that holds an island of colour 6.
    SheetJob j(1, 1, 4, 6);
    for (size_t y = 5; y <= 15; ++y)
        for (size_t x = 2; x <= 9; ++x) j.set_pixel(x, y, 4, (y >= 9 && y <= 11 && x >= 5 && x <= 6) ? 6 : 1);
    for (uint8_t clear : {0, 3}) {
        SCOPED_TRACE(int(clear));
        SpriteSheet settings;
        settings.clear = clear;
        const AutoSheet got = convert_sprite_sheet_auto(j.job(), sheet_color_roles(settings));
        EXPECT_EQ(got.roles.colors[1], 1);
        EXPECT_EQ(got.roles.owns[0], 6);
        EXPECT_EQ(got.indices[0], clear);               // the background
        EXPECT_EQ(got.indices[10 * 12 + 5], 2);        // the island keeps its colour
        EXPECT_EQ(got.indices[5 * 12 + 2], 1);         // the ring
        EXPECT_EQ(count_of(got.indices, clear), 12u * 21 - 8 * 11);
    }
}

TEST(SheetAuto, NoBorderMajorityLeavesEveryPixelOpaque) {
    // Three bands of 4 columns: no colour covers half of the 62 border pixels.
    SheetJob j(1, 1, 4, 2);
    for (size_t y = 0; y < 21; ++y)
        for (size_t x = 4; x < 12; ++x) j.set_pixel(x, y, 4, x < 8 ? 7 : 9);
    const AutoSheet got = convert_sprite_sheet_auto(j.job(), default_roles());
    EXPECT_EQ(count_of(got.indices, 0), 0u);
    EXPECT_EQ(got.roles.colors, (std::array<uint8_t, 4>{4, 2, 7, 9}));
}

TEST(SheetAuto, FlatSourceIsAllBackgroundWithTheGivenColours) {
    SheetJob j(2, 1, 4, 6);
    SpriteSheet settings;
    settings.clear = 1;
    settings.colors = {3, 0, 12, 1};
    // The preferred colours are taken even where the mask forbids them.
    ConvertJob job = j.job();
    job.allowed = 0xFFFE;
    const AutoSheet got = convert_sprite_sheet_auto(job, sheet_color_roles(settings));
    EXPECT_EQ(got.roles.colors, (std::array<uint8_t, 4>{3, 0, 12, 1}));
    EXPECT_EQ(got.roles.owns, (std::array<uint8_t, 8>{12, 12, 12, 12, 12, 12, 12, 12}));
    EXPECT_EQ(count_of(got.indices, 1), got.indices.size());
    // An alpha image that is opaque everywhere says nothing: the background
    // detection runs all the same.
    j.set_alpha(0, 0, 200.0f);
    EXPECT_EQ(count_of(convert_sprite_sheet_auto(j.job(), sheet_color_roles(settings)).indices, 1),
              got.indices.size());
}

TEST(SheetAuto, RoleZeroColourNeverEqualsAShownColour) {
    // Colour 4 (the settings' role-0 colour) inside a background of 6.
    SheetJob j(1, 1, 4, 6);
    for (size_t y = 3; y < 18; ++y)
        for (size_t x = 2; x < 10; ++x) j.set_pixel(x, y, 4, 4);
    const AutoSheet got = convert_sprite_sheet_auto(j.job(), default_roles());
    EXPECT_EQ(got.roles.colors, (std::array<uint8_t, 4>{0, 4, 12, 1}));
}

TEST(SheetAuto, SharedFirstSetWinsOnlyWhenItShowsMore) {
    // Two columns: colour 2 leads both; 5 leads the sheet after it, but
    // column 1's own choice would take 10 and leave 5 as $D026 unused in
    // column 0's best. Set B ($D026 first) shows 504 pixels, set A 444.
    SheetJob j(2, 1, 4, 2);
    const auto paint = [&](size_t column, std::vector<std::pair<uint8_t, size_t>> runs) {
        size_t i = 0;
        for (const auto& [colour, n] : runs)
            for (size_t k = 0; k < n; ++k, ++i) j.set_pixel(12 * column + i % 12, i / 12, 4, colour);
    };
    paint(0, {{2, 130}, {5, 70}, {7, 52}});
    paint(1, {{2, 130}, {10, 62}, {5, 60}});
    j.set_alpha(0, 0, 0.0f);  // an alpha mask, so no background is flooded in
    const AutoSheet got = convert_sprite_sheet_auto(j.job(), default_roles());
    EXPECT_EQ(got.roles.colors[1], 2);
    EXPECT_EQ(got.roles.colors[3], 5);
    EXPECT_EQ(got.roles.owns[0], 7);
    EXPECT_EQ(got.roles.owns[1], 10);
    EXPECT_EQ(got.roles.owns[7], 7);  // the columns past the sheet take the first own colour

    // The coverage counts the votes of each present colour of a column.
    const std::array<std::array<uint64_t, 16>, 1> votes{{{0, 0, 5, 0, 3}}};
    const std::array<std::optional<uint8_t>, 1> own{4};
    EXPECT_EQ(role_coverage(votes, 1, 2, std::nullopt, own), 8u);
    EXPECT_EQ(role_coverage(votes, 1, 2, 4, std::array<std::optional<uint8_t>, 1>{}), 8u);
}

TEST(SheetHelpers, PickUnusedAndMostVoted) {
    std::vector<uint8_t> used{0, 1};
    const std::array<uint8_t, 1> avoid{2};
    EXPECT_EQ(pick_unused_color(0b100110, 0, used, avoid), 5);
    EXPECT_EQ(used, (std::vector<uint8_t>{0, 1, 5}));
    used = {0, 1};
    EXPECT_EQ(pick_unused_color(0, 0, used, avoid), 3);
    used = {};
    EXPECT_EQ(pick_unused_color(0x0002, 7, used, avoid), 7);

    std::array<uint64_t, 16> votes{};
    EXPECT_EQ(most_voted_color(votes, {}), std::nullopt);
    votes[3] = 4;
    votes[9] = 4;
    votes[11] = 2;
    EXPECT_EQ(most_voted_color(votes, {}), 3);
    const std::array<uint8_t, 2> without{3, 9};
    EXPECT_EQ(most_voted_color(votes, without), 11);
    EXPECT_EQ(collect_present_colors(std::nullopt, 4), (std::vector<uint8_t>{4}));
}

TEST(SheetFixed, NearestMatchMajorityAndAlpha) {
    // 6 x 6 samples a pixel. The matches: magenta, black, grey, white.
    SheetJob j(1, 1, 6, 1);  // white: role 3
    // (0, 0): 18 samples black (role 1), 18 grey-ish (role 2): the lower role.
    for (size_t s = 0; s < 36; ++s) {
        float* p = j.source.pixels.data() + 3 * ((s / 6) * j.source.width + s % 6);
        const float v = s < 18 ? 0.0f : 128.0f;
        p[0] = p[1] = p[2] = v;
    }
    // (1, 0): alpha 127.4 rounds to 127, below one half: role `clear`.
    for (size_t s = 0; s < 36; ++s) j.set_alpha(6 + s % 6, s / 6, 127.4f);
    SheetRoles roles = default_roles();
    roles.clear = 2;
    const std::vector<uint8_t> got = convert_sprite_sheet_fixed(j.job(), roles);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[1], 2);
    EXPECT_EQ(got[2], 3);
    EXPECT_EQ(count_of(got, 3), 12u * 21 - 2);
}

TEST(SheetAdapter, AllMatteIsAnEmptyFixedSheet) {
    SheetJob j(2, 1, 4, 0);  // all colour 0, the black matte
    const Result<SheetSolution> solved = convert_sprite_sheet(j.job());
    ASSERT_TRUE(solved) << solved.error();
    EXPECT_FALSE(solved->automatic());
    EXPECT_EQ(solved->roles(), default_roles());
    EXPECT_EQ(count_of(solved->picture().pixels, 4), 24u * 21);
    EXPECT_EQ(solved->background(), std::nullopt);

    SheetJob other(2, 1, 4, 6);
    const Result<SheetSolution> automatic = convert_sprite_sheet(other.job());
    ASSERT_TRUE(automatic);
    EXPECT_TRUE(automatic->automatic());
}

TEST(SheetAdapter, WithoutASourceTheSheetIsEmpty) {
    Settings s;
    s.format = Format::sprites;
    s.w = 36;
    s.h = 42;
    const auto c = convert(s, nullptr);
    ASSERT_TRUE(c) << c.error();
    const auto* sheet = solution_cast<SheetSolution>(c->solution);
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->automatic());
    EXPECT_EQ(c->picture.pixels, std::vector<uint8_t>(36 * 42, 4));
    EXPECT_EQ(c->background, std::nullopt);
}

TEST(SheetAdapter, RefusesPartSprites) {
    for (auto [w, h] : {std::pair<uint64_t, uint64_t>{30, 21}, {24, 50}, {108, 21}, {12, 210},
                        {0, 21}}) {
        SheetJob j(1, 1, 1, 6);
        j.settings.w = w;
        j.settings.h = h;
        const Result<SheetSolution> solved = convert_sprite_sheet(j.job());
        ASSERT_FALSE(solved);
        EXPECT_EQ(solved.error(), "a sprite sheet is 1 to 8 sprites across and 1 to 9 down");
    }
}

TEST(SheetAdapter, SameAtOneThreadAndMany) {
    // A busy 8 x 9 sheet of colour noise.
    SheetJob j(8, 9, 4, 6);
    uint32_t seed = 7;
    for (size_t i = 0; i < j.source.pixel_count(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        j.set(i % j.source.width, i / j.source.width, uint8_t(seed >> 28));
    }
    const auto run = [&](bool automatic) {
        j.settings.sprites.auto_ = automatic;
        return convert_sprite_sheet(j.job())->picture().pixels;
    };
    std::vector<uint8_t> one_auto, one_fixed;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        one_auto = run(true);
        one_fixed = run(false);
    }
    EXPECT_EQ(run(true), one_auto);
    EXPECT_EQ(run(false), one_fixed);
}

}  // namespace
}  // namespace zentaril
