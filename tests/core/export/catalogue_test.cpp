#include "core/export/catalogue.h"

#include <gtest/gtest.h>

#include "export_fixtures.h"
#include "fake_solution.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

const ExportTarget* find(const std::vector<ExportTarget>& targets, const std::string& id) {
    for (const auto& t : targets)
        if (t.id == id) return &t;
    return nullptr;
}

TEST(ExportCatalogue, KoalaInOrder) {
    const Conversion c = conversion_of(Format::koala, 160, 200);
    const auto targets = export_catalogue(c, c.picture);
    EXPECT_EQ(ids(targets), (std::vector<std::string>{"koala", "ocp", "ipt", "bin", "asm", "png",
                                                      "png-screen", "prg", "viewer-asm", "d64"}));
    std::vector<std::string> names;
    for (const auto& t : targets) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Koala Painter", "Advanced Art Studio",
                                               "Interpaint multicolor", "Koala data",
                                               "Assembly source", "PNG, 1:1",
                                               "PNG as shown on screen", "C64 program",
                                               "Viewer source", "C64 program on a disk"}));
    EXPECT_EQ(targets[0].ext, "koa");
    EXPECT_EQ(targets[0].kind, ExportKind::standardfile);
    EXPECT_EQ(targets[3].description,
              "Bitmap (8,000 bytes), screen (1,000), color RAM (1,000), background (1): 10,001 "
              "bytes, a Koala Painter file without its load address.");
    EXPECT_EQ(targets[4].description,
              "The data as byte lines under labels (bitmap, screen, colors, background), with a "
              "header that gives each part's size and the addresses Zentaril's viewer uses. For "
              "KickAssembler, ACME or 64tass / ca65 (choose below).");
    EXPECT_EQ(targets[5].description,
              "One PNG pixel per C64 pixel: 160 × 200 (a C64 shows each 2 pixels wide). Zentaril "
              "opens it again exactly.");
    EXPECT_EQ(targets[6].description,
              "The picture as a screen shows it: 320 × 200 screen pixels at 1×, times the scale "
              "you choose, in square, PAL or NTSC pixel shape.");
    EXPECT_EQ(targets[7].description,
              "Shows the picture. LOAD and RUN it on any C64, PAL or NTSC (or an emulator).");
    EXPECT_EQ(targets[8].kind, ExportKind::source);
}

TEST(ExportCatalogue, HiresListsItsFourPaintPrograms) {
    const Conversion c = conversion_of(Format::hires, 320, 200);
    EXPECT_EQ(ids(export_catalogue(c, c.picture)),
              (std::vector<std::string>{"art", "doodle", "hed", "iph", "bin", "asm", "png",
                                        "png-screen", "prg", "viewer-asm", "d64"}));
}

TEST(ExportCatalogue, BitmapWithSpritesListsPaintProgramsOnlyWithoutSprites) {
    Conversion c = conversion_of(Format::koalaspr, 160, 200);
    auto s = with_fake_solution(c);
    s->data = std::vector<uint8_t>(10004, 0);
    EXPECT_EQ(ids(export_catalogue(c, c.picture)),
              (std::vector<std::string>{"koala", "ocp", "ipt", "bin", "asm", "png", "png-screen",
                                        "prg", "viewer-asm", "d64"}));
    std::vector<uint8_t> one_sprite(10004 + 70, 0);
    one_sprite[10003] = 1;
    s->data = one_sprite;
    EXPECT_EQ(ids(export_catalogue(c, c.picture)),
              (std::vector<std::string>{"bin", "asm", "png", "png-screen", "prg", "viewer-asm", "d64"}));
    EXPECT_EQ(find(export_catalogue(c, c.picture), "bin")->name, "Bitmap and sprites");
}

TEST(ExportCatalogue, FormatsThatNeedASolutionOfferLessWithoutOne) {
    const Conversion fli = conversion_of(Format::fli, 160, 200);
    EXPECT_EQ(ids(export_catalogue(fli, fli.picture)),
              (std::vector<std::string>{"png", "png-screen"}));
    // The raw data of AFLI is offered even before its mode has solved it.
    const Conversion afli = conversion_of(Format::afli, 296, 200);
    EXPECT_EQ(ids(export_catalogue(afli, afli.picture)),
              (std::vector<std::string>{"bin", "asm", "png", "png-screen"}));
    const Conversion chunky = conversion_of(Format::chunky80, 80, 50);
    const auto targets = export_catalogue(chunky, chunky.picture);
    EXPECT_EQ(ids(targets), (std::vector<std::string>{"bin", "asm", "png", "png-screen", "prg",
                                                      "viewer-asm", "d64"}));
    EXPECT_EQ(find(targets, "png")->description,
              "One PNG pixel per C64 pixel: 80 × 50 (a C64 shows each as a 4 × 4 block). "
              "Zentaril opens it again exactly.");
    EXPECT_EQ(find(targets, "png-screen")->description,
              "The picture as a screen shows it: 320 × 200 screen pixels at 1×, times the scale "
              "you choose, in square, PAL or NTSC pixel shape.");
}

TEST(ExportCatalogue, CharacterDataThatFailsLeavesOnlyThePngs) {
    Conversion c = conversion_of(Format::mcchars, 160, 200);
    auto s = with_fake_solution(c);
    s->data = std::unexpected(std::string("too many characters"));
    EXPECT_EQ(ids(export_catalogue(c, c.picture)),
              (std::vector<std::string>{"png", "png-screen"}));
    s->data = std::vector<uint8_t>(10);
    const auto targets = export_catalogue(c, c.picture);
    EXPECT_EQ(ids(targets), (std::vector<std::string>{"bin", "charset", "screen-map",
                                                      "color-map", "asm", "png", "png-screen",
                                                      "prg", "viewer-asm", "d64"}));
    EXPECT_EQ(find(targets, "color-map")->description,
              "Color RAM: a byte for each of the 40 × 25 cells, row by row, bit 3 set (1,000 "
              "bytes, no load address).");
    EXPECT_EQ(find(targets, "prg")->description,
              "Shows the picture centered on the screen in multicolor characters, the cells "
              "around it blank, the border the background color. LOAD and RUN it on any C64, PAL "
              "or NTSC (or an emulator).");
}

TEST(ExportCatalogue, SpriteSheetTexts) {
    struct Case { const char* name; size_t w, h; bool ending; };
    const Case cases[] = {{"eight across", 96, 42, false},
                          {"one row", 36, 21, false},
                          {"two by two", 24, 42, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Conversion c = conversion_of(Format::sprites, k.w, k.h);
        with_fake_solution(c);
        const auto targets = export_catalogue(c, c.picture);
        EXPECT_EQ(ids(targets)[0], "spritepad");
        const std::string ending = ": the file name keeps the sheet's width for Zentaril";
        EXPECT_EQ(find(targets, "spritepad")->description.find(ending) != std::string::npos,
                  k.ending);
        EXPECT_EQ(find(targets, "sprite-blocks")->description.find(
                      "; the file name keeps the sheet's width for Zentaril") != std::string::npos,
                  k.ending);
    }
    Conversion one = conversion_of(Format::sprites, 12, 21);
    with_fake_solution(one);
    const auto targets = export_catalogue(one, one.picture);
    EXPECT_EQ(find(targets, "spritepad")->description,
              "The 1 multicolor sprite and their colors, for SpritePad (a version 1 file, "
              "SpritePad 2.0's), Spritemate and C64 Studio. SpritePad lists sprites without a "
              "grid.");
    EXPECT_EQ(find(targets, "bin")->description,
              "1 sprite (1 across, 1 down) as 64-byte blocks, row by row (64 bytes), then $D025, "
              "$D026 and each column's own color (1 byte). No load address.");
}

TEST(ExportCatalogue, RacedTexts) {
    Conversion wide = conversion_of(Format::hires16, 321, 200);
    EXPECT_EQ(find(export_catalogue(wide, wide.picture), "bin")->description,
              "321 × 200 pixels, two a byte (the left one in the low 4 bits), column pairs top to "
              "bottom: 32,200 bytes, what the hires-16 viewer reads. The file name records the "
              "size.");
    Conversion mixed = conversion_of(Format::mixed, 320, 200);
    mixed.settings.clock = Clock::mhz48;
    const auto targets = export_catalogue(mixed, mixed.picture);
    EXPECT_EQ(find(targets, "bin")->description,
              "The 200-line picture's hires band (lines 64-128, Hires 240's pixels) and chunky "
              "parts as the 48 MHz raced viewer reads them. The file name records the band, so "
              "Zentaril can open it again.");
    EXPECT_TRUE(find(targets, "prg")->description.starts_with("Runs at 48 MHz: made for"));
    EXPECT_TRUE(program_target(conversion_of(Format::chunky160, 160, 200))
                    .description.starts_with("Runs at 64 MHz: needs"));
}

}  // namespace
}  // namespace zentaril
