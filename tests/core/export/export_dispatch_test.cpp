#include "core/export/export_dispatch.h"

#include <gtest/gtest.h>

#include <random>

#include "core/chars/charpad_file.h"
#include "core/export/bitmap_codec.h"
#include "core/export/data_source_export.h"
#include "core/export/known_formats.h"
#include "core/export/meta.h"
#include "core/pack/packer.h"
#include "core/export/picture_data.h"
#include "core/export/png_read.h"
#include "core/export/spritepad_export.h"
#include "core/prg/program.h"
#include "core/sprites/sheet_solution.h"
#include "export_fixtures.h"
#include "fake_solution.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

std::string png_note_text(const std::vector<uint8_t>& png) {
    const uint32_t length = be32(png, 33);
    return std::string(png.begin() + 50, png.begin() + 41 + long(length));
}

TEST(ExportPicture, RefusesBeforeBuildingAnything) {
    Conversion c = conversion_of(Format::koala, 160, 200);
    const ExportOptions options;
    EXPECT_EQ(export_picture(c, Picture::filled(160, 199), "koala", options).error(),
              "the picture is 160 × 199, its settings 160 × 200");
    EXPECT_EQ(export_picture(c, c.picture, "charset", options).error(),
              "charset isn't an export this picture can have");
    EXPECT_EQ(export_picture(c, c.picture, "Koala", options).error(),
              "Koala isn't an export this picture can have");
    ExportOptions ca65;
    ca65.asm_ = AsmSyntax::ca65;
    Conversion raced = conversion_of(Format::chunky80, 80, 50);
    EXPECT_EQ(export_picture(raced, raced.picture, "viewer-asm", ca65).error(),
              "The viewer source is for KickAssembler or ACME: the assemblers it is checked with, "
              "byte for byte (64tass and ca65 aren't).");
}

// The character files need the character solution: a solution of another
// kind answers that the picture has none, though the catalogue offers them.
TEST(ExportPicture, CharacterFilesNeedTheCharacterSolution) {
    for (const Format f : {Format::hireschars, Format::mcchars, Format::ecmchars}) {
        Conversion c = conversion_of(f, 64, 32);
        with_fake_solution(c);
        for (const char* target : {"charset", "screen-map", "color-map"})
            EXPECT_EQ(export_picture(c, c.picture, target, ExportOptions{}).error(),
                      "this picture has no characters")
                << target;
    }
}

TEST(ExportPicture, PaintProgramFilesAndTheirBorder) {
    Conversion c = conversion_of(Format::koala, 160, 200);
    c.background = 6;
    const Picture p = noisy(160, 200, 1);
    const auto e = multicolor_encode(p, uint8_t(6), std::nullopt, c.palette);
    ExportOptions options;
    const auto koala = export_picture(c, p, "koala", options);
    ASSERT_TRUE(koala.has_value());
    EXPECT_EQ(*koala, encode_known_format(*known_format_by_id("koala"), e, 0));
    EXPECT_EQ((*export_picture(c, p, "ocp", options))[9002], 6);  // the background
    options.border = 2;
    EXPECT_EQ((*export_picture(c, p, "ocp", options))[9002], 2);

    Conversion hires = conversion_of(Format::hires, 320, 200);
    EXPECT_EQ((*export_picture(hires, noisy(320, 200, 2), "art", ExportOptions{}))[9002], 0);
    EXPECT_EQ(export_picture(hires, hires.picture, "art", ExportOptions{})->size(), 9009u);
}

// A bitmap-with-sprites mode whose data holds one sprite exactly when the
// first pixel of the edited picture is painted.
class SpriteWhenPainted final : public ModeSolution {
public:
    Picture pic = Picture::filled(160, 200);
    std::vector<uint8_t> layer = std::vector<uint8_t>(10001, 0x21);
    [[nodiscard]] SolutionAny as_any() const override { return {this, &typeid(*this)}; }
    [[nodiscard]] const Picture& picture() const override { return pic; }
    [[nodiscard]] std::optional<uint8_t> background() const override { return 1; }
    [[nodiscard]] ModeView view(const Picture& edited) const override { return {edited, {}, {}}; }
    [[nodiscard]] Result<std::vector<uint8_t>> c64_data(std::span<const uint8_t> e) const override {
        std::vector<uint8_t> out = layer;
        out.insert(out.end(), {3, 4, uint8_t(e[0] != 0 ? 1 : 0)});
        if (e[0] != 0) out.resize(out.size() + 70, 0);
        return out;
    }
    [[nodiscard]] Result<Program> viewer_program(std::span<const uint8_t>) const override {
        return std::unexpected(std::string("no"));
    }
};

TEST(ExportPicture, BitmapWithSpritesWritesItsOwnBitmapOnlyWithoutSprites) {
    Conversion c = conversion_of(Format::koalaspr, 160, 200);
    auto s = std::make_shared<SpriteWhenPainted>();
    s->layer[10000] = 0x13;
    c.solution = s;
    const auto koala = export_picture(c, c.picture, "koala", ExportOptions{});
    ASSERT_TRUE(koala.has_value()) << koala.error();
    EXPECT_TRUE(std::equal(s->layer.begin(), s->layer.end() - 1, koala->begin() + 2));
    EXPECT_EQ(koala->back(), 3);  // the background's colour number
    EXPECT_EQ((*export_picture(c, c.picture, "ocp", ExportOptions{}))[9002], 3);
    Picture painted = c.picture;
    painted.pixels[0] = 5;
    EXPECT_EQ(export_picture(c, painted, "koala", ExportOptions{}).error(),
              "the picture has sprites: a bitmap file can't hold them");
    const auto data = export_picture(c, painted, "bin", ExportOptions{});
    EXPECT_EQ(export_file_name(c, "bin", "picture", *data), "picture.ks-1.bin");
}

TEST(ExportPicture, PngsAndTheirNote) {
    Conversion c = conversion_of(Format::koala, 160, 200);
    const Picture p = noisy(160, 200, 3);
    const auto png = export_picture(c, p, "png", ExportOptions{});
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(be32(*png, 16), 160u);
    EXPECT_EQ(be32(*png, 20), 200u);
    const auto bg = multicolor_encode(p, std::nullopt, std::nullopt, c.palette).background;
    EXPECT_NE(png_note_text(*png).find("\"bg\":" + std::to_string(bg) + ",\"view\":\"native\""),
              std::string::npos)
        << png_note_text(*png);

    ExportOptions options;
    options.scale = 0;
    const auto one = export_picture(c, p, "png-screen", options);
    EXPECT_EQ(be32(*one, 16), 320u);
    options.scale = 20;
    options.aspect = Aspect::pal;
    const auto eight = export_picture(c, p, "png-screen", options);
    EXPECT_EQ(be32(*eight, 16), 2397u);  // 0.9365 x 2560
    EXPECT_EQ(be32(*eight, 20), 1600u);
    EXPECT_NE(png_note_text(*eight).find("\"view\":\"screen\""), std::string::npos);

    Conversion hires = conversion_of(Format::hires, 320, 200);
    const auto h = export_picture(hires, hires.picture, "png", ExportOptions{});
    EXPECT_NE(png_note_text(*h).find("\"bg\":null"), std::string::npos);
    EXPECT_TRUE(png_note_text(*h).ends_with("\"mixed\":null}"));

    Conversion mixed = conversion_of(Format::mixed, 320, 200);
    const auto m = export_picture(mixed, mixed.picture, "png", ExportOptions{});
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(png_note_text(*m).ends_with(
        "\"mixed\":{\"y0\":64,\"y1\":128,\"chunky\":\"2x2\"},\"clock\":\"64\"}"))
        << png_note_text(*m);
}

// Every paint-program file a picture exports opens back, by its bytes and
// extension alone, as the picture the C64 would show.
TEST(ExportPicture, PaintProgramFilesOpenBackAsShown) {
    for (const bool mc : {true, false}) {
        Conversion c = mc ? conversion_of(Format::koala, 160, 200)
                          : conversion_of(Format::hires, 320, 200);
        const Picture p = mc ? noisy(160, 200, 8) : noisy(320, 200, 9);
        const Picture shown = as_shown(c, p);
        for (const KnownFormat& f : known_formats()) {
            if (f.multicolor != mc) continue;
            SCOPED_TRACE(std::string(f.id));
            const auto file = export_picture(c, p, f.id, ExportOptions{});
            ASSERT_TRUE(file.has_value()) << file.error();
            EXPECT_EQ(export_file_name(c, f.id, "picture", *file),
                      "picture." + std::string(f.extensions[0]));
            const KnownFormat* found = find_known_format(*file, f.extensions[0]);
            ASSERT_EQ(found, &f);
            EXPECT_EQ(decode_known_format(f, *file).picture, shown);
        }
    }
}

TEST(ExportPicture, ProgramOfABitmap) {
    Conversion c = conversion_of(Format::koala, 160, 200);
    ExportOptions unpacked;
    unpacked.pack = false;
    const auto prg = export_picture(c, noisy(160, 200, 4), "prg", unpacked);
    ASSERT_TRUE(prg.has_value()) << prg.error();
    EXPECT_EQ(prg->size(), 2u + 30527);
    // Packed by default: a program that unpacks to the same memory, with
    // the gaps between the viewer's pieces as zeros.
    const auto packed = export_picture(c, noisy(160, 200, 4), "prg", ExportOptions{});
    ASSERT_TRUE(packed.has_value()) << packed.error();
    EXPECT_LT(packed->size(), prg->size() / 2);
    auto back = unpack_program(*packed);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->prg, *prg);
    // Packing is for programs only.
    ExportOptions pack;
    pack.pack = true;
    EXPECT_EQ(export_picture(c, noisy(160, 200, 4), "koala", pack).error(),
              "packing applies to the C64 program exports only (prg, d64): koala is not a program");
    pack.pack = false;
    EXPECT_EQ(export_picture(c, noisy(160, 200, 4), "png", pack).error(),
              "packing applies to the C64 program exports only (prg, d64): png is not a program");
}

TEST(ExportPicture, ViewerSourceOfTheProgram) {
    Conversion c = conversion_of(Format::koala, 160, 200);
    ExportOptions options;
    options.file = "/home/me/Pics/logo.viewer.asm";
    const auto text = export_picture(c, noisy(160, 200, 4), "viewer-asm", options);
    ASSERT_TRUE(text.has_value()) << text.error();
    const std::string source(text->begin(), text->end());
    EXPECT_TRUE(source.starts_with(
        "// Multicolor bitmap (Koala), 160 x 200: Zentaril viewer source for KickAssembler\n"));
    EXPECT_NE(source.find("\n// Build: java -jar KickAss.jar logo.viewer.asm -o logo.viewer.prg\n"),
              std::string::npos);
    // A mode's viewer error comes back unchanged.
    Conversion chars = conversion_of(Format::hireschars, 320, 200);
    with_fake_solution(chars);
    options.asm_ = AsmSyntax::acme;
    EXPECT_EQ(export_picture(chars, chars.picture, "viewer-asm", options).error(),
              "the fake mode has no viewer");
}

TEST(ExportPicture, SpriteBlocksFromTheSheetsData) {
    Conversion c = conversion_of(Format::sprites, 24, 21);
    auto s = with_fake_solution(c);
    std::vector<uint8_t> data(64 * 2 + 2 + 2, 0);
    data[0] = 0xAB;
    data[128] = 1;           // $D025
    data[130] = 0x15;        // column 0
    data[131] = 7;           // column 1
    s->data = data;
    const auto blocks = export_picture(c, c.picture, "sprite-blocks", ExportOptions{});
    ASSERT_TRUE(blocks.has_value()) << blocks.error();
    ASSERT_EQ(blocks->size(), 128u);
    EXPECT_EQ((*blocks)[0], 0xAB);
    EXPECT_EQ((*blocks)[63], 0x85);
    EXPECT_EQ((*blocks)[127], 0x87);
    s->data = std::vector<uint8_t>(10);
    EXPECT_EQ(export_picture(c, c.picture, "sprite-blocks", ExportOptions{}).error(),
              "the sprite data isn't its sprites and their colors");
}

// The sheet's exports come from its solution: the data, the PNG as the
// sprites show it with the roles in its note, and the viewer.
TEST(ExportPicture, SpriteSheetTargets) {
    Conversion c = conversion_of(Format::sprites, 12, 21);
    SpriteSheet settings;
    settings.colors = {6, 2, 7, 14};
    settings.owns = {3};
    const SheetRoles roles = sheet_color_roles(settings);
    c.picture = sheet_roles_to_pixels(std::vector<uint8_t>(12 * 21, 2), 12, 21, roles);
    c.solution = std::make_shared<SheetSolution>(c.picture, palette_to_lab(c.palette), true, roles);
    Picture edited = c.picture;
    edited.pixels[0] = 1;  // no role: shown as the nearest of 6, 2, 3 and 14

    const auto bin = export_picture(c, edited, "bin", ExportOptions{});
    ASSERT_TRUE(bin) << bin.error();
    EXPECT_EQ(bin->size(), 67u);
    EXPECT_EQ(export_file_name(c, "bin", "picture", *bin), "picture.spr-1x1.bin");

    const auto png = export_picture(c, edited, "png", ExportOptions{});
    ASSERT_TRUE(png) << png.error();
    const auto read = read_png_picture(*png);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(be32(*png, 16), 12u);
    const uint8_t shown = sprite_lut(roles, 0, palette_to_lab(c.palette))[1];
    EXPECT_EQ(read->picture.pixels[0], shown);
    EXPECT_EQ(read->picture.pixels[1], 3);
    ASSERT_TRUE(read->sheet);
    EXPECT_EQ(sheet_color_roles(*read->sheet), roles);
    EXPECT_FALSE(read->sheet->auto_);

    const auto prg = export_picture(c, edited, "prg", ExportOptions{});
    ASSERT_TRUE(prg) << prg.error();
    EXPECT_EQ((*prg)[0], 0x01);
    EXPECT_EQ((*prg)[1], 0x08);
    ExportOptions acme;
    acme.asm_ = AsmSyntax::acme;
    const auto source = export_picture(c, edited, "viewer-asm", acme);
    ASSERT_TRUE(source) << source.error();
    EXPECT_NE(std::string(source->begin(), source->end()).find("sprites_0"), std::string::npos);
}

// SpritePad's file holds the sheet's sprites, each with its column's own
// colour, its shared colours and the transparent colour the view reports.
TEST(ExportPicture, SpritePadFileOfTheSheet) {
    Conversion c = conversion_of(Format::sprites, 24, 21);
    SpriteSheet settings;
    settings.colors = {6, 2, 7, 14};
    settings.owns = {3, 9};
    const SheetRoles roles = sheet_color_roles(settings);
    std::vector<uint8_t> role_pixels(24 * 21, 2);
    for (size_t i = 0; i < role_pixels.size(); i += 5) role_pixels[i] = uint8_t(i % 4);
    c.picture = sheet_roles_to_pixels(role_pixels, 24, 21, roles);
    c.solution = std::make_shared<SheetSolution>(c.picture, palette_to_lab(c.palette), true, roles);

    const auto bin = export_picture(c, c.picture, "bin", ExportOptions{});
    const auto spd = export_picture(c, c.picture, "spritepad", ExportOptions{});
    ASSERT_TRUE(bin) << bin.error();
    ASSERT_TRUE(spd) << spd.error();
    const uint8_t transparent = uint8_t(c.solution->view(c.picture).report["colors"][0].get<int>());
    std::vector<std::array<uint8_t, 64>> sprites(2);
    std::copy_n(bin->begin(), 64, sprites[0].begin());
    std::copy_n(bin->begin() + 64, 64, sprites[1].begin());
    const std::vector<uint8_t> owns{(*bin)[130], (*bin)[131]};
    EXPECT_EQ(*spd, *write_spritepad_file(sprites, owns, transparent, (*bin)[128], (*bin)[129]));
    EXPECT_EQ(export_file_name(c, "spritepad", "picture", *spd), "picture.spd");

    auto fake = with_fake_solution(c);
    fake->data = std::vector<uint8_t>(64 * 2 + 2 + 1);
    EXPECT_EQ(export_picture(c, c.picture, "spritepad", ExportOptions{}).error(),
              "the sprite data isn't its sprites and their colors");
}

// The logo's CharPad project takes the glyphs its map uses and no more, in
// the mode of its charset.
TEST(ExportPicture, CharPadProjectOfTheLogo) {
    Conversion c = conversion_of(Format::ecm, 32, 16);
    c.settings.ecm.mode = EcmMode::charset;
    auto s = with_fake_solution(c);
    std::vector<uint8_t> data(2048 + 8);
    for (size_t i = 0; i < 2048; ++i) data[i] = uint8_t(i * 13);
    const std::vector<uint8_t> map{0, 3, 9, 3, 1, 0, 2, 4};
    std::copy(map.begin(), map.end(), data.begin() + 2048);
    s->data = data;
    const auto ctm = export_picture(c, c.picture, "charpad", ExportOptions{});
    ASSERT_TRUE(ctm) << ctm.error();
    EXPECT_EQ(*ctm, *write_charpad_logo(std::span(data).first(80), map, 4, true));
    EXPECT_EQ((*ctm)[10], 0);  // hires character mode

    c.settings.ecm.mode = EcmMode::ecm;
    data.resize(512 + 8);
    std::copy(map.begin(), map.end(), data.begin() + 512);
    s->data = data;
    const auto ecm = export_picture(c, c.picture, "charpad", ExportOptions{});
    ASSERT_TRUE(ecm) << ecm.error();
    EXPECT_EQ((*ecm)[10], 2);
    EXPECT_EQ(ecm->size(), 24u + 9 * 10 + 2 * 8);

    s->data = std::vector<uint8_t>(2048 + 7);
    for (const char* target : {"charpad", "charset", "screen-map"})
        EXPECT_EQ(export_picture(c, c.picture, target, ExportOptions{}).error(),
                  "the charset data isn't a charset and a map")
            << target;
}

// The data source holds the "bin" bytes under the layout name of the data
// file's name part.
TEST(ExportPicture, DataSourceOfTheRawData) {
    Conversion c = conversion_of(Format::hiresspr, 320, 200);
    auto s = with_fake_solution(c);
    std::vector<uint8_t> data(9003 + 70, 0);
    data[9002] = 1;
    s->data = data;
    ExportOptions acme;
    acme.asm_ = AsmSyntax::acme;
    const auto text = export_picture(c, c.picture, "asm", acme);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(std::string(text->begin(), text->end()),
              export_data_source(c.settings, data, "hs-1", AsmSyntax::acme));
    EXPECT_EQ(export_file_name(c, "asm", "picture", *text), "picture.asm");

    Conversion koala = conversion_of(Format::koala, 160, 200);
    const auto plain = export_picture(koala, koala.picture, "asm", ExportOptions{});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_NE(std::string(plain->begin(), plain->end()).find("// Zentaril layout: plain\n"),
              std::string::npos);

    s->data = std::unexpected(std::string("the mode could not lay out its data"));
    c.solution = s;
    // The mode's failure reaches the caller unchanged.
    EXPECT_EQ(export_picture(c, c.picture, "asm", acme).error(),
              "the mode could not lay out its data");
}

// A bitmap with sprites pins its placed sprites in the PNG's note, so that
// the PNG converts to the very same picture.
class PlacedSpritesSolution final : public ModeSolution, public PlacedSpriteLayer {
public:
    Picture pic;
    std::vector<PlacedSprite> placed;
    [[nodiscard]] SolutionAny as_any() const override {
        return {this, &typeid(PlacedSpritesSolution)};
    }
    [[nodiscard]] const Picture& picture() const override { return pic; }
    [[nodiscard]] std::optional<uint8_t> background() const override { return 0; }
    [[nodiscard]] ModeView view(const Picture& edited) const override { return {edited, {}, {}}; }
    [[nodiscard]] Result<std::vector<uint8_t>> c64_data(std::span<const uint8_t>) const override {
        return std::vector<uint8_t>(10004, 0);
    }
    [[nodiscard]] Result<Program> viewer_program(std::span<const uint8_t>) const override {
        return std::unexpected("no viewer");
    }
    [[nodiscard]] std::span<const PlacedSprite> placed_sprites() const override { return placed; }
    [[nodiscard]] std::array<uint8_t, 2> shared_sprite_colors() const override { return {11, 15}; }
};

TEST(ExportPicture, PngNotePinsThePlacedSprites) {
    Conversion c = conversion_of(Format::koalaspr, 320, 200);
    Pin pinned;
    pinned.x = 10;
    pinned.y = 20;
    pinned.id = 7;
    c.settings.ks.pins = {pinned};
    c.settings.ks.avoid = {Avoid{}};
    auto solution = std::make_shared<PlacedSpritesSolution>();
    solution->pic = c.picture;
    solution->placed = {{10, 20, true, 3, {}}, {40, 20, false, 5, {}}};
    c.solution = solution;

    const ReopenSettings reopen = exact_reopen_settings(c);
    ASSERT_TRUE(reopen.ks);
    EXPECT_FALSE(reopen.sheet);
    EXPECT_EQ(*reopen.ks, reopen_koala_sprites(c.settings.ks, solution->placed, 11, 15));

    const auto png = export_picture(c, c.picture, "png", ExportOptions{});
    ASSERT_TRUE(png) << png.error();
    const auto read = read_png_picture(*png);
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_TRUE(read->ks);
    EXPECT_EQ(*read->ks, *reopen.ks);
    ASSERT_EQ(read->ks->pins.size(), 2u);
    EXPECT_EQ(read->ks->pins[0].id, 7u);
    EXPECT_EQ(read->ks->pins[1].kind, PinKind::hires);
    EXPECT_EQ(read->ks->d025, uint8_t(11));
    EXPECT_TRUE(read->ks->avoid.empty());
    EXPECT_FALSE(read->sheet);

    // Any other solution pins nothing.
    with_fake_solution(c);
    EXPECT_FALSE(exact_reopen_settings(c).ks);
}

TEST(ExportFileName, ByTarget) {
    Conversion koala = conversion_of(Format::koala, 160, 200);
    EXPECT_EQ(export_file_name(koala, "bin", "picture", {}), "picture.bin");
    EXPECT_EQ(export_file_name(koala, "koala", "picture", {}), "picture.koa");
    EXPECT_EQ(export_file_name(koala, "png-screen", "picture", {}), "picture.screen.png");
    EXPECT_EQ(export_file_name(koala, "viewer-asm", "logo", {}), "logo.viewer.asm");
    EXPECT_EQ(export_file_name(koala, "nothing", "picture", {}), "picture.bin");

    Conversion hs = conversion_of(Format::hiresspr, 320, 200);
    std::vector<uint8_t> data(9003 + 5 * 70, 0);
    data[9002] = 5;
    EXPECT_EQ(export_file_name(hs, "bin", "picture", data), "picture.hs-5.bin");

    Conversion mixed = conversion_of(Format::mixed, 320, 200);
    mixed.settings.clock = Clock::mhz48;
    EXPECT_EQ(export_file_name(mixed, "bin", "picture", {}),
              "picture.mixed-h200-y64-128-2x2-48.bin");

    struct Case { size_t w, h; const char* target; const char* name; };
    const Case sheets[] = {{36, 42, "spritepad", "picture.spr-3x2.spd"},
                           {96, 42, "spritepad", "picture.spd"},
                           {24, 21, "sprite-blocks", "picture.spr"}};
    for (const Case& k : sheets) {
        Conversion c = conversion_of(Format::sprites, k.w, k.h);
        with_fake_solution(c);
        EXPECT_EQ(export_file_name(c, k.target, "picture", {}), k.name);
    }
}

TEST(CountPhrase, Plurals) {
    EXPECT_EQ(count_phrase(1, "sprite"), "1 sprite");
    EXPECT_EQ(count_phrase(2, "sprite"), "2 sprites");
    EXPECT_EQ(count_phrase(1000, "byte"), "1,000 bytes");
    EXPECT_EQ(count_phrase(0, "byte"), "0 bytes");
}

}  // namespace
}  // namespace zentaril
