#include <gtest/gtest.h>

#include "core/bitmapspr/sprite_view.h"
#include "core/convert/colour/palette.h"

namespace zentaril {
namespace {

using json = nlohmann::json;

// A solution by hand: the sprites as given, their plan, a black picture.
KoalaSpritesSolution solution_of(std::vector<PlacedSprite> sprites, bool hires) {
    KoalaSpritesResult r;
    r.plan = plan_multiplex(sprites);
    r.picture = Picture::filled(320, 200, 0);
    r.sprites = std::move(sprites);
    r.palette_lab = palette_to_lab(colodore_palette());
    r.multicolor = !hires;
    r.hires = hires;
    r.background = hires ? 0 : 6;
    if (!hires) r.reserve = uint8_t(9);
    r.d025 = 1;
    r.d026 = 2;
    return KoalaSpritesSolution(std::move(r));
}

TEST(KoalaSpritesReport, WithoutSprites) {
    for (const bool hires : {false, true}) {
        const KoalaSpritesSolution s = solution_of({}, hires);
        const ModeView view = s.view(s.picture());
        const json& r = view.report;
        EXPECT_EQ(r.size(), 18u);
        EXPECT_EQ(r["sprites"], json::array());
        EXPECT_EQ(r["hires"], 0);
        EXPECT_EQ(r["mc"], 0);
        EXPECT_EQ(r["handlers"], 1);
        EXPECT_EQ(r["cycles"], 66);
        EXPECT_EQ(r["raster_pct"], 0.3);
        EXPECT_EQ(r["bytes"], hires ? 9003 : 10004);
        EXPECT_EQ(r["sprite_use"]["roles"], json::array());
        EXPECT_EQ(r["frame_use"], nullptr);  // no usage measured
        EXPECT_EQ(r["base"], hires ? "hires" : "koala");
        EXPECT_EQ(r["bg"], hires ? json(nullptr) : json(6));
        EXPECT_EQ(r["reserve"], hires ? json(nullptr) : json(9));
        EXPECT_EQ(r["shared"], json::array({1, 2}));
        EXPECT_EQ(r["time"], true);
        EXPECT_EQ(r["why"], "");
        EXPECT_EQ(r["unshown"], 0);
        EXPECT_TRUE(view.cells.empty());
        EXPECT_EQ(s.c64_data(s.picture().pixels)->size(), hires ? 9003u : 10004u);
        EXPECT_EQ(s.c64_data(s.picture().pixels)->back(), 0);
    }
}

TEST(KoalaSpritesReport, SpritesPinsAndSlots) {
    KoalaSpritesResult r = solution_of({{0, 0, false, 7, size_t(1)}, {100, 40, true, 3, std::nullopt},
                                        {200, 90, true, 4, size_t(3)}},
                                       false)
                               .result();
    r.pin_ids = {11, 12};  // pin 3 has no id of its own: 3 + 1
    r.rejected = {{0, "it overlaps another sprite"}};
    const KoalaSpritesSolution s(r);
    const json report = s.view(s.picture()).report;
    EXPECT_EQ(report["hires"], 1);
    EXPECT_EQ(report["mc"], 2);
    EXPECT_EQ(report["sprites"][0],
              (json{{"x", 0}, {"y", 0}, {"kind", "hires"}, {"own", 7}, {"pin", 1}, {"pin_id", 12},
                    {"slot", r.plan.hardware[0]}}));
    EXPECT_EQ(report["sprites"][1]["pin"], nullptr);
    EXPECT_EQ(report["sprites"][1]["pin_id"], nullptr);
    EXPECT_EQ(report["sprites"][2]["pin_id"], 4);
    EXPECT_EQ(report["dropped"], json::array({json::array({0, 11, "it overlaps another sprite"})}));
    EXPECT_EQ(report["bytes"], 10004 + 3 * 70);
    EXPECT_EQ(report["sprite_use"]["roles"],
              json::array({"1 hires (a color of its own each), over the Koala",
                           "2 multicolor (its own color and the shared $D025, $D026), over the Koala",
                           "2 placed by pins"}));
    EXPECT_EQ(report["sprite_use"]["hardware"], 3);

    // One sprite at (0, 0): 14 + 7 stores + 34.
    const KoalaSpritesSolution one = solution_of({{0, 0, true, 7, std::nullopt}}, true);
    const json one_report = one.view(one.picture()).report;
    EXPECT_EQ(one_report["cycles"], 90);
    EXPECT_EQ(one_report["raster_pct"], 0.5);
    EXPECT_EQ(one_report["sprite_use"]["roles"][0],
              "1 multicolor (its own color and the shared $D025, $D026), over the hires bitmap");
    // A slot list shorter than the sprites (a plan made for fewer) gives null.
    KoalaSpritesResult shorter = one.result();
    shorter.sprites.push_back({100, 100, true, 1, std::nullopt});
    EXPECT_EQ(koala_sprites_report(KoalaSpritesSolution(shorter), {})["sprites"][1]["slot"], nullptr);
}

TEST(KoalaSpritesReport, APlanThatFails) {
    std::vector<PlacedSprite> nine;
    for (int32_t i = 0; i < 9; ++i) nine.push_back({30 * i, 0, true, 1, std::nullopt});
    const KoalaSpritesSolution s = solution_of(nine, false);
    const json r = s.view(s.picture()).report;
    EXPECT_EQ(r["time"], false);
    EXPECT_EQ(r["why"], "more than 8 sprites on a line");
    EXPECT_EQ(r["cycles"], 0);
    EXPECT_EQ(r["raster_pct"], 0.0);
    EXPECT_EQ(r["handlers"], 0);
    EXPECT_EQ(r["frame_use"], nullptr);
    EXPECT_EQ(r["sprite_use"]["roles"].back(), "can't be timed: more than 8 sprites on a line");
    EXPECT_EQ(r["sprite_use"]["hardware"], 8);  // no assignment: the sprites, at most 8
    const auto viewer = s.viewer_program(s.picture().pixels);
    ASSERT_FALSE(viewer);
    EXPECT_EQ(viewer.error(), "the sprites can't be shown: more than 8 sprites on a line");
    // The data doesn't need the plan: hardware sprite 0 for every record.
    const auto data = s.c64_data(s.picture().pixels);
    ASSERT_EQ(data->size(), 10004u + 9 * 70);
    EXPECT_EQ((*data)[10004 + 5], 0);
}

TEST(RasterPercent, TenthsRoundedHalvesAwayFromZero) {
    EXPECT_EQ(raster_percent(1000), 5.1);
    EXPECT_EQ(raster_percent(66), 0.3);
    EXPECT_EQ(raster_percent(0), 0.0);
    EXPECT_EQ(raster_percent(19656), 100.0);
    EXPECT_EQ(raster_percent(-1000), -5.1);
}

TEST(KoalaSpritesView, MarksTheCellsOfUnshownPixels) {
    const KoalaSpritesSolution s = solution_of({}, false);
    Picture edited = s.picture();
    // A wide pixel whose halves differ can't be shown: cell (13, 7).
    edited.pixels[(7 * 8 + 3) * 320 + 13 * 8 + 1] = 5;
    const ModeView view = s.view(edited);
    EXPECT_EQ(view.cells, (std::vector<std::pair<uint32_t, uint32_t>>{{13, 7}}));
    EXPECT_EQ(view.report["unshown"], 1);

    std::vector<uint8_t> unshown(64000, 0);
    unshown[199 * 320 + 319] = unshown[0] = unshown[2560 + 8] = 1;
    EXPECT_EQ(unshown_cells(unshown), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 1}, {39, 24}}));
}

}  // namespace
}  // namespace zentaril
