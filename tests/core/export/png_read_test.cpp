#include "core/export/png_read.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <fmt/format.h>

#include "core/convert/colour/palette.h"
#include "core/export/meta_read.h"
#include "core/export/pixel_scale.h"
#include "core/export/png_export.h"
#include "core/settings/settings_value.h"
#include "peer_tools.h"
#include "python_peer.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

Picture random_picture(size_t w, size_t h, unsigned seed, unsigned colours = 16) {
    std::mt19937 rng(seed);
    Picture p = Picture::filled(w, h);
    for (uint8_t& v : p.pixels) v = uint8_t(rng() % colours);
    return p;
}

std::vector<uint8_t> png_of(const RgbPixels& rgb, const Meta* meta) {
    auto png = write_png_with_note(rgb.width, rgb.height, rgb.bytes, meta);
    EXPECT_TRUE(png);
    return png ? *png : std::vector<uint8_t>{};
}

// Every PNG the exporter writes at least as wide as its picture reopens as
// that picture, with the note's format, palette and records.
TEST(ReadPngPicture, ReopensTheProgramsOwnExportsExactly) {
    struct Case {
        const char* name;
        Format format;
        size_t w, h;
        unsigned scale;
        Aspect aspect;
    };
    const Case cases[] = {
        {"koala native", Format::koala, 160, 200, 0, Aspect::square},
        {"koala screen pal", Format::koala, 160, 200, 1, Aspect::pal},
        {"koala screen ntsc x3", Format::koala, 160, 200, 3, Aspect::ntsc},
        {"hires screen x2", Format::hires, 320, 200, 2, Aspect::square},
        {"hires screen pal x2", Format::hires, 320, 200, 2, Aspect::pal},
        {"chunky80 screen", Format::chunky80, 80, 50, 1, Aspect::square},
        {"mixed native", Format::mixed, 320, 200, 0, Aspect::square},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture picture = random_picture(c.w, c.h, 7);
        Meta meta;
        meta.format = c.format;
        meta.w = c.w;
        meta.h = c.h;
        meta.bg = 6;
        meta.view = c.scale == 0 ? "native" : "screen";
        meta.palette = pepto_palette();
        if (c.format == Format::mixed) {
            meta.mixed = Mixed{40, 120, ChunkySize::c4x4};
            meta.clock = Clock::mhz48;
        }
        meta.reserve = 3;
        RgbPixels rgb;
        if (c.scale == 0) {
            rgb = render_png_pixels(picture, meta.palette, 1, 1, 1, Aspect::square);
        } else {
            const auto [fx, fy] = pixel_factors(c.format);
            rgb = render_png_pixels(picture, meta.palette, fx, fy, c.scale, c.aspect);
        }
        const auto read = read_png_picture(png_of(rgb, &meta));
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(read->picture, picture);
        EXPECT_EQ(read->format, c.format);
        EXPECT_EQ(read->palette, pepto_palette());
        EXPECT_EQ(read->bg, 6);
        EXPECT_EQ(read->reserve, 3);
        EXPECT_EQ(read->mixed, meta.mixed);
        EXPECT_EQ(read->clock, meta.clock);
        EXPECT_FALSE(read->note);
    }
}

// A hires picture at scale 1 with the NTSC aspect is 240 PNG columns for 320
// picture columns: some columns can only guess, but nothing else is lost.
TEST(ReadPngPicture, ReadsANarrowerScreenPngAsNearAsItCan) {
    const Picture picture = random_picture(320, 200, 3);
    Meta meta;
    meta.format = Format::hires;
    meta.w = 320;
    meta.h = 200;
    meta.view = "screen";
    meta.palette = colodore_palette();
    const RgbPixels rgb = render_png_pixels(picture, meta.palette, 1, 1, 1, Aspect::ntsc);
    ASSERT_EQ(rgb.width, 240u);
    const auto read = read_png_picture(png_of(rgb, &meta));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->picture.width, 320u);
    EXPECT_EQ(read->picture.height, 200u);
    EXPECT_EQ(read->format, Format::hires);
    EXPECT_EQ(read->palette, colodore_palette());
    // Columns that share every PNG column with one not yet read can only
    // guess; the others unmix their PNG column and come back.
    size_t same = 0;
    for (size_t i = 0; i < picture.pixels.size(); ++i) same += read->picture.pixels[i] == picture.pixels[i];
    EXPECT_GT(same, picture.pixels.size() / 2);
}

// A note chunk with its data cut, or bytes after the keyword that are not a
// Meta, leaves an ordinary PNG.
TEST(MetaFromJson, FindsOnlyAWholeValidNote) {
    const RgbPixels rgb = render_png_pixels(Picture::filled(4, 4, 1), colodore_palette(), 1, 1, 1,
                                            Aspect::square);
    Meta meta;
    meta.format = Format::hires16;
    meta.w = 4;
    meta.h = 4;
    meta.view = "native";
    meta.palette = colodore_palette();
    const std::vector<uint8_t> png = png_of(rgb, &meta);
    ASSERT_TRUE(meta_from_json(png));
    EXPECT_EQ(*meta_from_json(png), meta);

    // The note as a chunk spliced in by hand after the header.
    const auto with_text = [&](const std::string& data) {
        std::vector<uint8_t> plain = png_of(rgb, nullptr);
        std::vector<uint8_t> chunk{uint8_t(data.size() >> 24), uint8_t(data.size() >> 16),
                                   uint8_t(data.size() >> 8), uint8_t(data.size())};
        chunk.insert(chunk.end(), {'t', 'E', 'X', 't'});
        chunk.insert(chunk.end(), data.begin(), data.end());
        chunk.insert(chunk.end(), {0, 0, 0, 0});  // checksums are not looked at
        plain.insert(plain.begin() + 33, chunk.begin(), chunk.end());
        return plain;
    };
    const std::string palette =
        "[[0,0,0],[255,255,255],[129,51,56],[117,206,200],[142,60,151],[86,172,77],[46,44,155],"
        "[237,241,113],[142,80,41],[85,56,0],[196,108,113],[74,74,74],[123,123,123],[169,255,159],"
        "[112,109,235],[178,178,178]]";
    struct Case {
        const char* name;
        std::string data;
        bool note;
    };
    const Case cases[] = {
        {"object", std::string("Zentaril\0", 9) + R"({"format":"hires","w":4,"h":4,"view":"native","palette":)" + palette + "}", true},
        {"array of six", std::string("Zentaril\0", 9) + R"( ["koala",4,4,null,"screen",)" + palette + "] ", true},
        {"keyword only", "Zentaril", false},
        {"no view", std::string("Zentaril\0", 9) + R"({"format":"hires","w":4,"h":4,"palette":)" + palette + "}", false},
        {"unknown format", std::string("Zentaril\0", 9) + R"({"format":"foo","w":4,"h":4,"view":"native","palette":)" + palette + "}", false},
        {"key twice", std::string("Zentaril\0", 9) + R"({"format":"hires","w":4,"w":4,"h":4,"view":"native","palette":)" + palette + "}", false},
        {"text after", std::string("Zentaril\0", 9) + R"({"format":"hires","w":4,"h":4,"view":"native","palette":)" + palette + "}x", false},
        {"other keyword", std::string("Comment\0", 8) + "hello", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(meta_from_json(with_text(c.data)).has_value(), c.note);
    }
    EXPECT_FALSE(meta_from_json(std::vector<uint8_t>(png.begin(), png.begin() + 19)));
    // A chunk running past the file's end hides everything after it.
    std::vector<uint8_t> cut = png;
    cut[8] = 0x7F;
    EXPECT_FALSE(meta_from_json(cut));
}

// The settings beside the note come back whole; a look too deep for the
// JSON budget, or none at all, leaves the note alone to speak.
TEST(LookFromPng, ReadsTheSettingsBesideTheNote) {
    const RgbPixels rgb = render_png_pixels(Picture::filled(4, 4, 1), colodore_palette(), 1, 1, 1,
                                            Aspect::square);
    Meta meta;
    meta.format = Format::hires16;
    meta.w = 4;
    meta.h = 4;
    meta.view = "native";
    meta.palette = colodore_palette();
    Settings look = default_settings();
    look.dither.method = DitherMethod::atkinson;
    struct Case { const char* name; std::string text; bool read; };
    const Case cases[] = {{"whole settings", settings_to_value(look).dump(), true},
                          {"none", "", false},
                          {"too deep", "{\"dither\":" + std::string(5000, '[') + std::string(5000, ']') + "}", false},
                          {"no settings", "[1, 2]", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto png = write_png_with_note(rgb.width, rgb.height, rgb.bytes, &meta, c.text);
        ASSERT_TRUE(png);
        EXPECT_EQ(meta_from_json(*png), meta);
        const auto read = look_from_png(*png);
        ASSERT_EQ(read.has_value(), c.read);
        if (read) {
            EXPECT_EQ(*read, look);
        }
    }
}

TEST(ReadPngPicture, RefusesANoteThatDoesNotMatchTheSize) {
    struct Case {
        Format format;
        uint64_t w, h;       // the note's size
        size_t png_w, png_h;  // the PNG's
        bool opens;
    };
    const Case cases[] = {
        {Format::hires16, 8, 0, 8, 8, false},
        {Format::hires16, 8, 9, 8, 8, false},   // higher than the PNG
        {Format::hires16, 0, 8, 8, 8, false},
        {Format::hires16, UINT64_MAX, 8, 8, 8, false},
        {Format::hires16, 385, 8, 385, 8, false},  // wider than the format's widest
        {Format::koala, 100, 50, 100, 50, false},   // the settings would make it 160 x 200
        {Format::hires, 321, 200, 321, 200, false},
        {Format::hireschars, 100, 64, 100, 64, false},  // not a whole number of cells
        // A wider note than the PNG is no fault: each column reads its nearest.
        {Format::hires16, 16, 8, 8, 8, true},
        {Format::hireschars, 96, 64, 96, 64, true},
        {Format::koala, 160, 200, 80, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} x {} from {} x {}", enum_id(c.format), c.w, c.h, c.png_w, c.png_h));
        const RgbPixels rgb = render_png_pixels(Picture::filled(c.png_w, c.png_h, 1), colodore_palette(),
                                                1, 1, 1, Aspect::square);
        Meta meta;
        meta.format = c.format;
        meta.w = c.w;
        meta.h = c.h;
        meta.view = "screen";
        meta.palette = colodore_palette();
        const auto read = read_png_picture(png_of(rgb, &meta));
        if (!c.opens) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().text(), "The PNG's Zentaril note doesn't match its size.");
            continue;
        }
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(read->picture, Picture::filled(size_t(c.w), size_t(c.h), 1));
    }
}

TEST(ReadPngPicture, TellsAPlainPngsFormatFromItsPixels) {
    // A hires picture doubled both ways.
    Picture hires = Picture::filled(320, 200);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 320; ++x) hires.at(x, y) = uint8_t(((x * 3 + y) % 5 == 0) ? 1 : 6);
    auto read = read_png_picture(png_of(render_png_pixels(hires, colodore_palette(), 2, 2, 1, Aspect::square), nullptr));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->picture, hires);
    EXPECT_EQ(read->format, Format::hires);
    EXPECT_EQ(read->palette, colodore_palette());
    EXPECT_FALSE(read->note);

    // In pepto's colours it opens with pepto's.
    read = read_png_picture(png_of(render_png_pixels(hires, pepto_palette(), 1, 1, 1, Aspect::square), nullptr));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->palette, pepto_palette());

    const auto size_error = read_png_picture(
        png_of(render_png_pixels(Picture::filled(384, 272), colodore_palette(), 1, 1, 1, Aspect::square), nullptr));
    ASSERT_FALSE(size_error);
    EXPECT_EQ(size_error.error().text(),
              "A 384 × 272 picture isn't a C64 format's size: open it as a source picture to "
              "convert it instead.");
    const auto broken = read_png_picture(std::vector<uint8_t>{137, 80, 78, 71, 13, 10, 26, 10, 0});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, CoreError::Kind::image);
}

TEST(FindPixelScale, GuessesTheFormatBySizeAndCells) {
    Picture koala_cells = Picture::filled(160, 200, 0);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 160; ++x) koala_cells.at(x, y) = uint8_t((x % 4) < 2 ? 0 : 1 + (x + y) % 3);
    Picture crowded = random_picture(160, 200, 11);
    Picture blocks = scale_up(random_picture(80, 50, 12), 2, 4);
    struct Case {
        const char* name;
        Picture picture;
        Format format;
        size_t w, h;
        std::optional<uint8_t> bg;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {"chunky80", random_picture(80, 50, 1), Format::chunky80, 80, 50, {}, {}},
        {"koala", koala_cells, Format::koala, 160, 200, 0, {}},
        {"koala in pairs", scale_up(koala_cells, 2, 1), Format::koala, 160, 200, 0, {}},
        {"koala x4 in pairs", scale_up(koala_cells, 8, 4), Format::koala, 160, 200, 0, {}},
        {"crowded cells", crowded, Format::chunky160, 160, 200, {},
         "Its cells have more colors than Koala gives: opened as chunky 160 × 200."},
        {"2 x 4 blocks", blocks, Format::chunky80, 80, 50, {}, {}},
        {"hires16", random_picture(320, 200, 4), Format::hires16, 320, 200, {},
         "Its cells have more colors than hires gives: opened as hires-16."},
        {"odd size", random_picture(100, 100, 5), Format::hires16, 100, 100, {},
         "A 100 × 100 picture: opened as hires-16."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = find_pixel_scale(c.picture);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->format, c.format);
        EXPECT_EQ(found->picture.width, c.w);
        EXPECT_EQ(found->picture.height, c.h);
        EXPECT_EQ(found->background, c.bg);
        EXPECT_EQ(found->note, c.note);
    }
    EXPECT_FALSE(find_pixel_scale(Picture::filled(385, 200)));
    EXPECT_FALSE(find_pixel_scale(Picture{}));
}

TEST(NearestC64Color, TakesTheLowerNumberOnATie) {
    // Halfway between purple (142, 60, 151) and blue (46, 44, 155).
    EXPECT_EQ(nearest_c64_color(colodore_palette(), {94, 52, 153}), (std::pair<uint8_t, uint32_t>{4, 2372}));
    EXPECT_EQ(nearest_c64_color(colodore_palette(), {255, 255, 255}).first, 1);
}

TEST(CellsWithinColors, LooksOnlyAtWholeCells) {
    Picture p = Picture::filled(12, 10, 0);
    p.at(1, 1) = 1;
    p.at(2, 2) = 2;
    EXPECT_FALSE(cells_within_colors(p, 8, 2, 0));
    EXPECT_TRUE(cells_within_colors(p, 8, 2, 1u << 0));  // black exempt
    p = Picture::filled(12, 10, 0);
    p.at(9, 9) = 1;
    p.at(10, 9) = 2;  // outside every whole cell
    EXPECT_TRUE(cells_within_colors(p, 8, 1, 0));
    EXPECT_TRUE(cells_within_colors(Picture::filled(3, 3), 8, 0, 0));
}

// Pillow's PNGs: a note it wrote, and a palette-mode PNG of a doubled hires
// picture without one.
TEST(ReadPngPicture, ReadsPngsPillowWrote) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    TempDir dir;
    write_text(dir / "write.py", fmt::format(R"(
import json
from PIL import Image, PngImagePlugin
pal = [(0,0,0),(255,255,255),(129,51,56),(117,206,200),(142,60,151),(86,172,77),(46,44,155),
       (237,241,113),(142,80,41),(85,56,0),(196,108,113),(74,74,74),(123,123,123),(169,255,159),
       (112,109,235),(178,178,178)]
im = Image.new('RGB', (480, 200))
px = im.load()
for y in range(200):
    for x in range(480):
        px[x, y] = pal[(x // 3 + y) % 16]
info = PngImagePlugin.PngInfo()
info.add_text('Zentaril', json.dumps({{'format': 'chunky160', 'w': 160, 'h': 200, 'bg': None,
    'view': 'screen', 'palette': [list(c) for c in pal], 'clock': '48', 'extra': [1, 2]}}))
im.save('{0}/noted.png', pnginfo=info)
p = Image.new('P', (640, 400))
p.putpalette([v for c in pal for v in c])
pp = p.load()
for y in range(400):
    for x in range(640):
        pp[x, y] = 1 if ((x // 2) // 8 + (y // 2) // 8) % 2 else 11
p.save('{0}/indexed.png')
)",
                                             dir.path.string()));
    ASSERT_EQ(run_python_status({(dir / "write.py").string()}), 0);

    auto noted = read_png_picture(read_bytes(dir / "noted.png"));
    ASSERT_TRUE(noted) << noted.error().text();
    EXPECT_EQ(noted->format, Format::chunky160);
    EXPECT_EQ(noted->clock, Clock::mhz48);
    EXPECT_FALSE(noted->bg);
    ASSERT_EQ(noted->picture.width, 160u);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 160; ++x) ASSERT_EQ(noted->picture.at(x, y), (x + y) % 16) << x << "," << y;

    auto indexed = read_png_picture(read_bytes(dir / "indexed.png"));
    ASSERT_TRUE(indexed) << indexed.error().text();
    EXPECT_EQ(indexed->format, Format::hires);
    EXPECT_EQ(indexed->picture.width, 320u);
    EXPECT_EQ(indexed->picture.at(0, 0), 11);
    EXPECT_EQ(indexed->picture.at(8, 0), 1);
}

}  // namespace
}  // namespace zentaril
