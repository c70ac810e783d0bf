// The FLI + sprites view: the marked cells and the ten-key report.
#include "core/flispr/fli_sprites_view.h"

#include <gtest/gtest.h>

#include "core/convert/colour/palette.h"

namespace zentaril {
namespace {

FliSpritesSolution solution_of(uint8_t kind, std::optional<uint8_t> background) {
    FliSpritesSolution s;
    s.kind = kind;
    const size_t w = kind ? 160 : 320;
    s.picture_ = Picture::filled(w, 200, 5);
    s.palette = colodore_palette();
    for (size_t i = 0; i < 36; ++i) s.band_colors[i] = uint8_t(i % 16);
    s.background_ = background;
    s.d025 = 9;
    s.d026 = 14;
    return s;
}

TEST(FliSpritesView, MarksEachCellOnceByColumnThenLinePair) {
    for (const uint8_t kind : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(int(kind));
        const FliSpritesSolution s = solution_of(kind, kind ? std::optional<uint8_t>(3) : std::nullopt);
        const size_t w = s.picture_.width, cw = kind ? 4 : 8;
        FliSpritesViewParts parts{std::vector<uint8_t>(w * 200, 7), std::vector<uint8_t>(w * 200, 0),
                                  std::vector<uint8_t>(w * 200, 11)};
        auto mark = [&](size_t x, size_t y) { parts.unshown[y * w + x] = 1; };
        mark(cw + 1, 0);            // (1, 0)
        mark(0, 199);               // (0, 99)
        mark(cw - 1, 198);          // (0, 99) again
        mark(39 * cw, 1);           // (39, 0)
        mark(2 * cw + 2, 77);       // (2, 38)
        parts.fli_layer[1] = 10;
        parts.shown[2] = 12;
        const ModeView view = fli_sprites_view(s, parts);
        EXPECT_EQ(view.cells, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 99}, {1, 0}, {2, 38}, {39, 0}}));
        EXPECT_EQ(view.picture.width, w);
        EXPECT_EQ(view.picture.pixels, parts.shown);

        const nlohmann::json& r = view.report;
        std::vector<std::string> keys;
        for (const auto& [key, value] : r.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"bands", "bg", "bitmap", "bytes", "frame_use", "kind", "owns",
                                                  "shared", "sprite_use", "unshown"}));
        ASSERT_EQ(r["bands"].size(), 36u);
        EXPECT_EQ(r["bands"][0], nlohmann::json({0, -2}));
        EXPECT_EQ(r["bands"][30], nlohmann::json({6, -12}));
        EXPECT_EQ(r["bands"][35], nlohmann::json({6, 198}));
        EXPECT_EQ(r["bg"], kind ? nlohmann::json(3) : nlohmann::json(nullptr));
        const std::string bitmap = r["bitmap"];
        EXPECT_EQ(bitmap.size(), w * 200);
        EXPECT_EQ(bitmap.substr(0, 3), "bab");
        EXPECT_EQ(r["bytes"], kind ? 15343 : 14342);
        EXPECT_EQ(r["kind"], kind ? "koala" : "hires");
        EXPECT_EQ(r["owns"][17], 1);
        EXPECT_EQ(r["shared"], nlohmann::json({9, 14}));
        EXPECT_EQ(r["unshown"], 5);
        ASSERT_TRUE(r["frame_use"].is_object());
        EXPECT_TRUE(r["frame_use"]["how"].get<std::string>().starts_with("The kernel: interrupts at raster lines 35 and 36"));

        const nlohmann::json& use = r["sprite_use"];
        EXPECT_EQ(use["bands"], nlohmann::json::parse("[[0, 199, 7]]"));
        EXPECT_EQ(use["hardware"], 7);
        EXPECT_EQ(use["most"], 7);
        EXPECT_EQ(use["placed"], 36);
        EXPECT_EQ(use["roles"],
                  (nlohmann::json{"sprite 0: x 0-23, in front, covering the FLI bug (5 bands)",
                                  kind ? "sprites 1-6: double width, in front of the bitmap, for more colors (31 bands)"
                                       : "sprites 1-6: double width, behind the bitmap's foreground pixels, for more "
                                         "colors (31 bands)",
                                  "every sprite multicolor and double height, used again every 42 lines with its own "
                                  "color"}));
    }
}

TEST(FliSpritesView, PartsOfAnotherSizeAreAFault) {
    const FliSpritesSolution s = solution_of(1, 0);
    EXPECT_THROW((void)fli_sprites_view(s, FliSpritesViewParts{}), std::logic_error);
}

}  // namespace
}  // namespace zentaril
