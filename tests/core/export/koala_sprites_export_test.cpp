// The exports of a bitmap with sprites through the dispatch, on a solution
// made by hand: the raw data, its file name, the program and its failure.
#include <gtest/gtest.h>

#include "core/bitmapspr/koala_sprites_solution.h"
#include "core/export/export_dispatch.h"
#include "fake_solution.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

Conversion with_sprites(bool hires, std::vector<PlacedSprite> sprites) {
    Conversion c = conversion_of(hires ? Format::hiresspr : Format::koalaspr, 320, 200);
    for (size_t i = 0; i < c.picture.pixels.size(); ++i) c.picture.pixels[i] = uint8_t(i / 320 % 3);
    KoalaSpritesResult r;
    r.plan = plan_multiplex(sprites);
    r.picture = c.picture;
    r.sprites = std::move(sprites);
    r.palette_lab = palette_to_lab(c.palette);
    r.multicolor = !hires;
    r.hires = hires;
    r.d025 = 1;
    r.d026 = 2;
    c.solution = std::make_shared<KoalaSpritesSolution>(std::move(r));
    return c;
}

TEST(KoalaSpritesExport, DataProgramAndBitmapFiles) {
    for (const bool hires : {false, true}) {
        SCOPED_TRACE(hires ? "hiresspr" : "koalaspr");
        const Conversion c = with_sprites(hires, {{0, 0, true, 5, std::nullopt}, {100, 60, false, 7, std::nullopt}});
        const auto bin = export_picture(c, c.picture, "bin", ExportOptions{});
        ASSERT_TRUE(bin) << bin.error();
        EXPECT_EQ(bin->size(), (hires ? 9003u : 10004u) + 2 * 70);
        EXPECT_EQ(export_file_name(c, "bin", "picture", *bin), hires ? "picture.hs-2.bin" : "picture.ks-2.bin");
        ExportOptions unpacked;
        unpacked.pack = false;
        const auto prg = export_picture(c, c.picture, "prg", unpacked);
        ASSERT_TRUE(prg) << prg.error();
        EXPECT_EQ(*prg, c.solution->viewer_program(c.picture.pixels)->prg());
        // A bitmap file can't hold the sprites: the catalogue offers none.
        EXPECT_EQ(export_picture(c, c.picture, hires ? "art" : "koala", ExportOptions{}).error(),
                  hires ? "art isn't an export this picture can have" : "koala isn't an export this picture can have");

        // Without sprites the data holds a bitmap file's picture, and the
        // program runs the frame start alone.
        const Conversion bare = with_sprites(hires, {});
        const auto file = export_picture(bare, bare.picture, hires ? "art" : "koala", ExportOptions{});
        ASSERT_TRUE(file) << file.error();
        const auto plain = export_picture(bare, bare.picture, "prg", ExportOptions{});
        ASSERT_TRUE(plain) << plain.error();
    }
    std::vector<PlacedSprite> nine;
    for (int32_t i = 0; i < 9; ++i) nine.push_back({30 * i, 0, true, 1, std::nullopt});
    const Conversion crowded = with_sprites(false, nine);
    EXPECT_EQ(export_picture(crowded, crowded.picture, "prg", ExportOptions{}).error(),
              "the sprites can't be shown: more than 8 sprites on a line");
    EXPECT_EQ(export_picture(crowded, crowded.picture, "bin", ExportOptions{})->size(), 10004u + 9 * 70);
}

}  // namespace
}  // namespace zentaril
