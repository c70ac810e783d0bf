#include "core/export/png_export.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <random>

#include "export_fixtures.h"
#include "peer_tools.h"
#include "python_peer.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

TEST(RenderPngPixels, SizesByFormatScaleAndAspect) {
    struct Case { const char* name; size_t w, h; unsigned a, b, scale; Aspect aspect; uint32_t W, H; };
    const Case cases[] = {
        {"koala square", 160, 200, 2, 1, 1, Aspect::square, 320, 200},
        {"koala pal", 160, 200, 2, 1, 1, Aspect::pal, 300, 200},
        {"koala ntsc", 160, 200, 2, 1, 1, Aspect::ntsc, 240, 200},
        {"koala pal at 2", 160, 200, 2, 1, 2, Aspect::pal, 599, 400},
        {"chunky80", 80, 50, 4, 4, 1, Aspect::square, 320, 200},
        {"scale 0 is 1", 160, 200, 2, 1, 0, Aspect::square, 320, 200},
        {"one pixel ntsc", 1, 1, 1, 1, 1, Aspect::ntsc, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = render_png_pixels(Picture::filled(c.w, c.h, 1), colodore_palette(), c.a,
                                           c.b, c.scale, c.aspect);
        EXPECT_EQ(out.width, c.W);
        EXPECT_EQ(out.height, c.H);
        EXPECT_EQ(out.bytes.size(), size_t(c.W) * c.H * 3);
    }
    EXPECT_EQ(pixel_factors(Format::chunky80), (std::pair<unsigned, unsigned>{4, 4}));
    EXPECT_EQ(pixel_factors(Format::koalascpu), (std::pair<unsigned, unsigned>{2, 1}));
    EXPECT_EQ(pixel_factors(Format::koalaspr), (std::pair<unsigned, unsigned>{1, 1}));
}

TEST(RenderPngPixels, SquareWholeScalesRepeatPixelsExactly) {
    Picture p = Picture::filled(3, 2);
    p.pixels = {0, 1, 2, 3, 4, 5};
    const auto& pal = colodore_palette();
    const auto out = render_png_pixels(p, pal, 2, 1, 3, Aspect::square);
    ASSERT_EQ(out.width, 18u);
    ASSERT_EQ(out.height, 6u);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 18; ++x)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(out.bytes[(y * 18 + x) * 3 + ch], pal[p.at(x / 6, y / 3)][ch]);
}

TEST(RenderPngPixels, NarrowColumnsBlendByOverlap) {
    // Two picture pixels, black and white, at scale 2 in NTSC shape: four
    // units of width into three output columns.
    PaletteRgb pal{};
    pal[1] = {255, 255, 255};
    Picture p = Picture::filled(2, 1);
    p.pixels = {0, 1};
    const auto out = render_png_pixels(p, pal, 1, 1, 2, Aspect::ntsc);
    ASSERT_EQ(out.width, 3u);  // 0.75 x 4
    // Columns cover 4/3 units each: the middle one is half black, half white.
    EXPECT_EQ(out.bytes[0], 0);
    EXPECT_NEAR(out.bytes[3], 127.5, 0.5);
    EXPECT_EQ(out.bytes[6], 255);
}

TEST(RenderPngPixels, SameBytesAtAnyThreadCount) {
    std::mt19937 rng(1);
    Picture p = Picture::filled(160, 200);
    for (auto& px : p.pixels) px = uint8_t(rng() % 16);
    const auto many = render_png_pixels(p, colodore_palette(), 2, 1, 3, Aspect::pal);
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(render_png_pixels(p, colodore_palette(), 2, 1, 3, Aspect::pal).bytes, many.bytes);
}

Meta koala_meta() {
    Meta m;
    m.format = Format::koala;
    m.w = 160;
    m.h = 200;
    m.bg = 6;
    m.view = "native";
    m.palette = colodore_palette();
    return m;
}

TEST(Meta, KeysInOrderWithNullsForTheAlwaysWrittenOnes) {
    Meta m = koala_meta();
    m.bg.reset();
    const std::string json = meta_json_text(m);
    EXPECT_TRUE(json.starts_with("{\"format\":\"koala\",\"w\":160,\"h\":200,\"bg\":null,\"view\":"
                                 "\"native\",\"palette\":[["))
        << json;
    EXPECT_TRUE(json.ends_with("]],\"mixed\":null}")) << json;

    Meta mixed = koala_meta();
    mixed.format = Format::mixed;
    mixed.mixed = Mixed{};
    mixed.clock = Clock::mhz48;
    mixed.reserve = 3;
    const std::string j2 = meta_json_text(mixed);
    EXPECT_NE(j2.find("\"mixed\":{\"y0\":64,\"y1\":128,\"chunky\":\"2x2\"},\"clock\":\"48\","
                      "\"reserve\":3}"),
              std::string::npos)
        << j2;
}

TEST(WritePngWithNote, TheNoteFollowsTheHeader) {
    const Meta m = koala_meta();
    const auto rgb = render_png_pixels(Picture::filled(160, 200, 6), m.palette, 1, 1, 1,
                                       Aspect::square);
    const auto png = write_png_with_note(rgb.width, rgb.height, rgb.bytes, &m);
    ASSERT_TRUE(png.has_value()) << png.error().text();
    const std::string json = meta_json_text(m);
    EXPECT_EQ(be32(*png, 33), 9 + json.size());
    EXPECT_EQ(std::string(png->begin() + 37, png->begin() + 49), "tEXtZentaril");
    EXPECT_EQ((*png)[49], 0);
    EXPECT_EQ(std::string(png->begin() + 50, png->begin() + 50 + long(json.size())), json);
    const size_t crc_at = 50 + json.size();
    EXPECT_EQ(be32(*png, crc_at),
              png_crc32(std::span<const uint8_t>(*png).subspan(37, 13 + json.size())));
    // IHDR: 8-bit truecolour, no interlace.
    EXPECT_EQ(be32(*png, 16), 160u);
    EXPECT_EQ((*png)[24], 8);
    EXPECT_EQ((*png)[25], 2);
    EXPECT_EQ((*png)[28], 0);

    const auto plain = write_png_with_note(rgb.width, rgb.height, rgb.bytes, nullptr);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->size() + 21 + json.size(), png->size());
}

TEST(WritePngWithNote, EncoderRefusalIsAnError) {
    const auto png = write_png_with_note(0, 0, {}, nullptr);
    ASSERT_FALSE(png.has_value());
    EXPECT_EQ(png.error().kind, CoreError::Kind::image);
    EXPECT_TRUE(png.error().text().starts_with("couldn't read the picture: ")) << png.error().text();
    EXPECT_FALSE(png.error().detail.empty());
}

TEST(PngCrc, KnownValue) {
    const std::string text = "123456789";
    EXPECT_EQ(png_crc32(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())),
              0xCBF43926u);
}

// pngcheck accepts the file and sees the note as the chunk after IHDR;
// Pillow reads the same pixels and the same note.
TEST(WritePngWithNotePeers, PngcheckAndPillowReadIt) {
    std::mt19937 rng(5);
    Picture p = Picture::filled(160, 200);
    for (auto& px : p.pixels) px = uint8_t(rng() % 16);
    Meta m = koala_meta();
    m.view = "screen";
    const auto rgb = render_png_pixels(p, m.palette, 2, 1, 2, Aspect::pal);
    const auto png = write_png_with_note(rgb.width, rgb.height, rgb.bytes, &m);
    ASSERT_TRUE(png.has_value());
    TempDir dir;
    write_bytes(dir / "out.png", *png);
    write_bytes(dir / "out.rgb", rgb.bytes);

    if (have_program("pngcheck")) {
        const PngcheckLog check = pngcheck(dir / "out.png");
        ASSERT_TRUE(check.accepted) << check.text;
        const std::string& text = check.text;
        const size_t ihdr = text.find("chunk IHDR at offset 0x0000c");
        const size_t note = text.find("chunk tEXt at offset 0x00025");
        EXPECT_NE(ihdr, std::string::npos) << text;
        EXPECT_NE(note, std::string::npos) << text;
        EXPECT_NE(text.find("Zentaril"), std::string::npos) << text;
        EXPECT_NE(text.find("No errors detected"), std::string::npos) << text;
    }
    if (access("/usr/bin/python3", X_OK) == 0) {
        const auto script = dir / "check.py";
        write_text(script, fmt::format(R"(
import sys
from PIL import Image
im = Image.open('{0}/out.png')
assert im.mode == 'RGB', im.mode
assert im.size == ({1}, {2}), im.size
assert im.tobytes() == open('{0}/out.rgb', 'rb').read()
assert im.text['Zentaril'] == open('{0}/note.json').read()
)",
                                       dir.path.string(), rgb.width, rgb.height));
        write_text(dir / "note.json", meta_json_text(m));
        EXPECT_EQ(run_python_status({script.string()}), 0);
    }
}

}  // namespace
}  // namespace zentaril
