#include "core/export/bitmap_program.h"

#include <gtest/gtest.h>

#include <random>

#include "core/bitmapspr/koala_sprites_solution.h"
#include "core/convert/colour/format_info.h"
#include "core/export/bitmap_codec.h"
#include "core/export/picture_data.h"
#include "core/export/raced_viewer.h"
#include "core/hires240/hires240_layout.h"
#include "core/mixed/mixed_blocks.h"
#include "export_fixtures.h"
#include "fake_solution.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

// The value of an equate of the program's code block.
int64_t constant(const Program& p, const char* name) {
    return *std::get<Block::Code>(p.blocks()[1].kind).assembler.eval(Operand::label(name));
}

TEST(BitmapFamilyProgram, HiresIsBlackAroundWhateverThePicture) {
    Conversion c = conversion_of(Format::hires, 320, 200);
    const Picture p = noisy(320, 200, 1);
    auto program = bitmap_family_program(c, p);
    ASSERT_TRUE(program.has_value()) << program.error();
    EXPECT_EQ(constant(*program, "background"), 0);
    EXPECT_EQ(constant(*program, "border"), 0);
    const auto e = hires_encode(p, c.palette);
    const auto& prg = program->prg();
    EXPECT_TRUE(std::equal(e.data.begin(), e.data.begin() + 8000, prg.begin() + 2 + 0x6000 - 0x0801));
    EXPECT_TRUE(std::equal(e.data.begin() + 8000, e.data.end(), prg.begin() + 2 + 0x4000 - 0x0801));
}

TEST(BitmapFamilyProgram, KoalaBorderIsItsBackground) {
    Conversion c = conversion_of(Format::koala, 160, 200);
    const Picture p = noisy(160, 200, 2);
    c.background = 11;
    auto fixed = bitmap_family_program(c, p);
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(constant(*fixed, "background"), 11);
    EXPECT_EQ(constant(*fixed, "border"), 11);

    c.background.reset();
    c.settings.cells.bg = 5;
    auto from_cells = bitmap_family_program(c, p);
    ASSERT_TRUE(from_cells.has_value());
    EXPECT_EQ(constant(*from_cells, "border"), 5);

    c.settings.cells.bg.reset();
    auto chosen = bitmap_family_program(c, p);
    const auto e = multicolor_encode(p, std::nullopt, std::nullopt, c.palette);
    EXPECT_EQ(constant(*chosen, "background"), e.background);
    // The colour RAM follows the code and is copied to $D800 at run time.
    const auto& code = std::get<Block::Code>(chosen->blocks()[1].kind).bytes;
    EXPECT_TRUE(std::equal(e.data.begin() + 9000, e.data.begin() + 10000, code.end() - 1000));
}

TEST(BitmapFamilyProgram, SizeCheckAndRouting) {
    Conversion c = conversion_of(Format::koala, 160, 200);
    EXPECT_EQ(bitmap_family_program(c, Picture::filled(159, 200)).error(),
              "the painted picture is 159 × 200, the conversion 160 × 200");
    Conversion fli = conversion_of(Format::afli, 296, 200);
    EXPECT_EQ(bitmap_family_program(fli, fli.picture).error(),
              "no viewer for the " + std::string(format_info(Format::afli).name) + " format");
    EXPECT_EQ(build_format_program(fli, fli.picture).error(), "this format has no program");
    with_fake_solution(fli);
    EXPECT_EQ(build_format_program(fli, fli.picture).error(), "the fake mode has no viewer");
    EXPECT_EQ(bitmap_family_program(fli, fli.picture).error(), "the fake mode has no viewer");
    Conversion raced = conversion_of(Format::chunky80, 80, 50);
    EXPECT_TRUE(build_format_program(raced, raced.picture).has_value());
    EXPECT_EQ(bitmap_family_program(raced, Picture::filled(80, 49)).error(),
              "the painted picture is 80 × 49, the conversion 80 × 50");
    EXPECT_TRUE(build_format_program(c, c.picture).has_value());
}

// Each raced format reaches the viewer of its clock with the picture and
// band it should: the program is the one built from them directly, with the
// delays of the width the viewer gets.
TEST(BitmapFamilyProgram, RacedFormatsChooseClockPictureAndBand) {
    struct Case {
        const char* name;
        Format format;
        Clock clock;
        size_t w, h;
        Mixed settings_band;  // the settings' record, for "mixed"
        bool at_64;           // the viewer expected
        Mixed band;           // the band it gets
    };
    using C = ChunkySize;
    const Case cases[] = {
        {"hires16 at 48 still races at 64", Format::hires16, Clock::mhz48, 300, 120, {}, true,
         {0, 120, C::c2x2}},
        {"chunky160 192 wide gets 384", Format::chunky160, Clock::mhz64, 192, 200, {}, true,
         {0, 0, C::c2x1}},
        {"chunky160 at 48", Format::chunky160, Clock::mhz48, 160, 100, {}, false, {0, 0, C::c2x1}},
        {"chunky80 80 x 50 gets 320 x 200", Format::chunky80, Clock::mhz48, 80, 50, {}, false,
         {0, 0, C::c4x4}},
        {"mixed 64-128 in 2x2", Format::mixed, Clock::mhz64, 320, 200, {64, 128, C::c2x2}, true,
         {64, 128, C::c2x2}},
        {"mixed: y0 65 in 4x4 starts at 64", Format::mixed, Clock::mhz64, 320, 200,
         {65, 128, C::c4x4}, true, {64, 128, C::c4x4}},
        {"mixed: y1 130 in 4x4 ends at 128", Format::mixed, Clock::mhz48, 384, 200,
         {64, 130, C::c4x4}, false, {64, 128, C::c4x4}},
        {"mixed: y1 below y0 leaves no band", Format::mixed, Clock::mhz64, 320, 200,
         {100, 50, C::c2x2}, true, {100, 100, C::c2x2}},
        {"mixed: y0 past the picture", Format::mixed, Clock::mhz64, 320, 200, {300, 310, C::c2x1},
         true, {200, 200, C::c2x1}},
        {"mixed: a band to the last line keeps it", Format::mixed, Clock::mhz64, 320, 150,
         {10, 150, C::c4x4}, true, {8, 150, C::c4x4}},
        {"mixed: a band short of the last line ends on a block", Format::mixed, Clock::mhz64,
         320, 150, {10, 149, C::c4x4}, true, {8, 148, C::c4x4}},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion conversion = conversion_of(c.format, c.w, c.h);
        conversion.settings.clock = c.clock;
        conversion.settings.mixed = c.settings_band;
        const Picture painted = noisy(c.w, c.h, seed++);
        const auto program = bitmap_family_program(conversion, painted);
        ASSERT_TRUE(program.has_value()) << program.error();

        Picture shown = painted;
        if (c.format == Format::hires16) shown = center_raced_rows(painted);
        if (c.format == Format::chunky160) shown = scale_up(painted, 2, 1);
        if (c.format == Format::chunky80) shown = scale_up(painted, 4, 4);
        if (c.format == Format::mixed) {
            snap_picture_to_blocks(shown, c.band);
            if (!c.at_64) pair_hires240_columns(shown, size_t(c.band.y0), size_t(c.band.y1));
        }
        const int64_t d = raced_line_delay(c.at_64, shown.width);
        const auto expected = c.at_64 ? build_raced_viewer(shown, c.band, d, d)
                                      : build_raced_viewer_48(shown, c.band, d, d);
        ASSERT_TRUE(expected.has_value()) << expected.error();
        EXPECT_EQ(program->prg(), expected->prg());
    }

    // hires240 is always raced at 48 MHz, in its widened layout.
    Conversion h240 = conversion_of(Format::hires240, 240, 100);
    h240.settings.clock = Clock::mhz64;
    const Picture painted = noisy(240, 100, 99);
    const auto [widened, layout] = widen_hires240(painted);
    const auto expected = build_raced_viewer_48(widened, layout, raced_line_delay(false, 320),
                                                raced_line_delay(false, 320));
    ASSERT_TRUE(expected.has_value()) << expected.error();
    EXPECT_EQ(bitmap_family_program(h240, painted)->prg(), expected->prg());

    // A viewer's refusal is passed on unchanged.
    Conversion odd = conversion_of(Format::chunky160, 170, 100);
    EXPECT_EQ(bitmap_family_program(odd, odd.picture).error(),
              "a raced picture is 320 or 384 wide, not 340");
}

TEST(PictureData, ByFormat) {
    Conversion koala = conversion_of(Format::koala, 160, 200);
    koala.background = 9;
    const auto k = picture_data(koala, noisy(160, 200, 3));
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->size(), 10001u);
    EXPECT_EQ(k->back(), 9);
    Conversion hires = conversion_of(Format::hires, 320, 200);
    EXPECT_EQ(picture_data(hires, hires.picture)->size(), 9000u);
    Conversion wide = conversion_of(Format::hires16, 321, 200);
    EXPECT_EQ(picture_data(wide, wide.picture)->size(), 32200u);
    Conversion chunky = conversion_of(Format::chunky80, 80, 50);
    EXPECT_EQ(picture_data(chunky, chunky.picture)->size(), 4000u);
    Conversion fli = conversion_of(Format::fli, 160, 200);
    EXPECT_EQ(picture_data(fli, fli.picture).error(),
              "this picture has no data of its own to export");
    auto s = with_fake_solution(fli);
    s->data = std::vector<uint8_t>{1, 2, 3};
    EXPECT_EQ(*picture_data(fli, fli.picture), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(AsShown, BitmapsShowWhatTheirCellsHold) {
    Conversion hires = conversion_of(Format::hires, 320, 200);
    Picture three = Picture::filled(320, 200, 0);
    three.at(0, 0) = 1;
    three.at(1, 0) = 1;
    three.at(2, 0) = 2;
    const Picture shown = as_shown(hires, three);
    EXPECT_NE(shown, three);
    EXPECT_NE(shown.at(2, 0), 2);
    Conversion fli = conversion_of(Format::fli, 160, 200);
    const Picture p = noisy(160, 200, 4);
    EXPECT_EQ(as_shown(fli, p), p);
}

TEST(BitmapLayerData, OnlyWithoutPlacedSprites) {
    Conversion c = conversion_of(Format::koalaspr, 160, 200);
    EXPECT_FALSE(bitmap_layer_data(c, c.picture).has_value());
    auto s = with_fake_solution(c);
    std::vector<uint8_t> none(10004, 7);
    none.back() = 0;
    s->data = none;
    const auto layer = bitmap_layer_data(c, c.picture);
    ASSERT_TRUE(layer.has_value());
    EXPECT_EQ(layer->size(), 10001u);
    none.back() = 1;
    s->data = none;
    EXPECT_FALSE(bitmap_layer_data(c, c.picture).has_value());
    s->data = std::unexpected(std::string("no"));
    EXPECT_FALSE(bitmap_layer_data(c, c.picture).has_value());
    Conversion koala = conversion_of(Format::koala, 160, 200);
    EXPECT_FALSE(bitmap_layer_data(koala, koala.picture).has_value());
}

TEST(ReopenKoalaSprites, PlacedSpritesBecomePinsKeepingMatchedIds) {
    KoalaSprites settings;
    settings.auto_ = 12;
    Pin pinned;
    pinned.x = 10;
    pinned.y = 20;
    pinned.id = 7;
    settings.pins = {pinned};
    settings.avoid = {Avoid{}};
    const PlacedSprite placed[] = {{10, 20, true, 3, std::nullopt}, {40, 20, false, 5, std::nullopt}};
    const KoalaSprites out = reopen_koala_sprites(settings, placed, 1, 2);
    ASSERT_EQ(out.pins.size(), 2u);
    EXPECT_EQ(out.pins[0].id, 7u);
    EXPECT_EQ(out.pins[0].kind, PinKind::mc);
    EXPECT_EQ(out.pins[1].id, 8u);
    EXPECT_EQ(out.pins[1].kind, PinKind::hires);
    EXPECT_EQ(out.pins[1].own, 5);
    EXPECT_EQ(out.auto_, 0u);
    EXPECT_TRUE(out.avoid.empty());
    EXPECT_EQ(out.d025, 1);
    EXPECT_EQ(out.d026, 2);

    // Two pins at one place and one sprite there: the first pin's id.
    Pin second = pinned;
    second.id = 9;
    settings.pins = {pinned, second};
    const PlacedSprite one[] = {{10, 20, true, 3, std::nullopt}};
    const KoalaSprites merged = reopen_koala_sprites(settings, one, 1, 2);
    ASSERT_EQ(merged.pins.size(), 1u);
    EXPECT_EQ(merged.pins[0].id, 7u);
}

TEST(BitmapSpritesSolution, ReopensWithItsSpritesAndShowsItsParts) {
    Conversion c = conversion_of(Format::koalaspr, 160, 200);
    c.settings.ks.pins = {Pin{100, 50, PinKind::automatic, std::nullopt, 4}};
    KoalaSpritesResult r;
    r.picture = Picture::filled(320, 200, 0);
    r.sprites = {{100, 50, true, 7, size_t(0)}, {200, 100, false, 9, std::nullopt}};
    r.palette_lab = palette_to_lab(c.palette);
    r.d025 = 1;
    r.d026 = 2;
    c.solution = std::make_shared<const KoalaSpritesSolution>(r);
    const ReopenSettings reopen = exact_reopen_settings(c);
    ASSERT_TRUE(reopen.ks);
    EXPECT_EQ(*reopen.ks, reopen_koala_sprites(c.settings.ks, r.sprites, 1, 2));
    ASSERT_EQ(reopen.ks->pins.size(), 2u);
    EXPECT_EQ(reopen.ks->pins[0].id, 4u);

    // A pair with different halves is not the multicolor sprite's: the C64
    // shows the left half twice.
    Picture p = Picture::filled(320, 200, 0);
    p.at(100, 50) = 7;
    p.at(101, 50) = 3;
    const Picture shown = as_shown(c, p);
    EXPECT_EQ(shown.at(101, 50), 7);
    EXPECT_EQ(shown, KoalaSpritesSolution(r).parts(p).shown);
}

}  // namespace
}  // namespace zentaril

namespace zentaril {
namespace {

// The kernel viewers' refusals come before any program is built: a tune at
// CIA speed, whose interrupts would break their kernels' lines, and a tune
// over what they keep for the picture, with the formats it fits.
TEST(FormatProgramMusic, KernelViewersRefuseBeforeBuilding) {
    struct Case { const char* name; Format format; uint16_t load; bool cia; const char* says; };
    const Case cases[] = {
        {"an FLI viewer, a CIA tune", Format::afli, 0x1000, true,
         "the FLI viewer calls a tune once a frame where its kernel leaves time, and a tune at CIA speed would "
         "interrupt the kernel's lines; the formats whose viewers play one: hires, koala, hireschars, mcchars, "
         "ecmchars"},
        {"a bitmap + sprites viewer, a CIA tune", Format::koalaspr, 0x1000, true,
         "the bitmap + sprites viewer calls a tune once a frame"},
        {"a bitmap + sprites viewer, a tune over its sprite blocks", Format::hiresspr, 0x5000, false,
         "the tune occupies $5000\u2013$5002; the bitmap + sprites viewer needs $4400\u2013$5FFF for the sprite "
         "blocks; formats that fit: hires, koala"},
        {"an FLI + sprites viewer, a tune over its band blocks", Format::koalafli, 0x5000, false,
         "the FLI + sprites viewer needs $5000\u2013$58FF for the sprite bands' blocks"},
        {"a CIA tune over the FLI screens: the formats that fit take a CIA tune", Format::fli, 0x4800, true,
         "the FLI viewer calls a tune once a frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool fli = c.format == Format::afli || c.format == Format::fli;
        Conversion conversion = conversion_of(c.format, fli ? 296 : 320, 200);
        ViewerTune tune;
        tune.load = c.load;
        tune.data = {0x60, 0x60, 0x60};
        tune.init = c.load;
        tune.play = uint16_t(c.load + 1);
        tune.cia = c.cia;
        auto p = build_format_program(conversion, conversion.picture, &tune);
        ASSERT_FALSE(p);
        EXPECT_NE(p.error().find(c.says), std::string::npos) << p.error();
    }
}

}  // namespace
}  // namespace zentaril
