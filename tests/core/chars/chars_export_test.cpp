// Character pictures end to end: converted from a photo-like source, their
// exports checked against independent peers. A Python reading of the data by
// the VIC's character-mode rules must give the picture as shown, the three
// element files must be the data's first bytes, the CharPad project must be
// the one Python builds from the CTM layout, and the viewer, run on the PAL
// and NTSC model, must show the picture pixel for pixel.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <random>

#include "chars_fixtures.h"
#include "core/chars/cell_display.h"
#include "core/chars/chars_mode.h"
#include "core/chars/chars_solver.h"
#include "core/convert/colour/normalize.h"
#include "core/export/catalogue.h"
#include "core/export/export_dispatch.h"
#include "core/export/picture_data.h"
#include "core/export/png_read.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "core/prg/vic_probe.h"
#include "core/settings/settings.h"
#include "peer_tools.h"
#include "python_peer.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

DecodedPicture wavy_source(uint32_t w, uint32_t h, uint32_t seed) {
    DecodedPicture pic{w, h, std::vector<uint8_t>(size_t(w) * h * 4), false};
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const float u = float(x) / float(w), v = float(y) / float(h);
            const float t = 40.0f * std::sin(u * 23.0f + std::sin(v * 7.0f) * 3.0f);
            uint8_t* p = &pic.pixels[(size_t(y) * w + x) * 4];
            auto clamp = [](float f) { return uint8_t(std::clamp(f, 0.0f, 255.0f)); };
            p[0] = clamp(60.0f + 150.0f * v + t + float(rng() % 17) - 8.0f);
            p[1] = clamp(170.0f - 90.0f * u + t);
            p[2] = clamp(200.0f - 140.0f * v + 0.5f * t);
            p[3] = 255;
        }
    return pic;
}

struct ExportCase {
    const char* name;
    Format format;
    uint64_t w, h;
};

const ExportCase cases[] = {
    {"hireschars full screen", Format::hireschars, 320, 200},
    {"mcchars full screen", Format::mcchars, 160, 200},
    {"ecmchars full screen", Format::ecmchars, 320, 200},
    {"hireschars small", Format::hireschars, 72, 40},
    {"mcchars small", Format::mcchars, 44, 56},
    {"ecmchars small", Format::ecmchars, 24, 104},
};

Conversion convert_case(const ExportCase& c, bool per_char = false) {
    Settings s = default_settings();
    s.format = c.format;
    s.w = c.w;
    s.h = c.h;
    s.chars.per_char = per_char;
    s = normalize_settings(s);
    const DecodedPicture pic = wavy_source(400, 250, 5);
    const RenderedSource src = render_source(pic, s, std::nullopt);
    auto conv = convert(s, &src);
    if (!conv) throw std::runtime_error(conv.error());
    return std::move(*conv);
}

TEST(CharsExport, ElementFilesAreTheDataAndPythonReadsItAsShown) {
    if (!have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    for (const ExportCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Conversion conv = convert_case(c, true);
        const auto* chars = solution_cast<CharsSolution>(conv.solution);
        ASSERT_NE(chars, nullptr);
        const uint8_t kind = kind_of(c.format);
        const size_t columns = c.w / char_cell_width(kind), rows = c.h / 8, cells = columns * rows;
        const size_t max = chars->limits.max;
        EXPECT_EQ(max, kind == 2 ? 64u : 256u);
        const auto data = exported(conv, "bin");
        ASSERT_EQ(data.size(), max * 8 + 2 * cells + 4);
        const std::vector<uint8_t> parts[] = {exported(conv, "charset"), exported(conv, "screen-map"),
                                              exported(conv, "color-map")};
        EXPECT_EQ(parts[0], std::vector<uint8_t>(data.begin(), data.begin() + long(max * 8)));
        EXPECT_EQ(parts[1], std::vector<uint8_t>(data.begin() + long(max * 8),
                                                 data.begin() + long(max * 8 + cells)));
        EXPECT_EQ(parts[2], std::vector<uint8_t>(data.begin() + long(max * 8 + cells),
                                                 data.begin() + long(max * 8 + 2 * cells)));

        // The colour a character without a colour of its own is given, as
        // the colour map would hold it.
        const CharCells enc = encode_char_cells(chars->mode, chars->palette, conv.picture);
        const uint8_t fallback = default_cell_color(chars->mode, enc.cells);
        const uint8_t held = kind == 1 ? uint8_t((fallback & 7) | 8) : fallback;
        write_bytes(dir / "data.bin", data);
        const auto script = std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/chars/chars_peer.py";
        ASSERT_EQ(run_python_status({script.string(), fmt::format("{}", kind), fmt::format("{}", columns),
                                     fmt::format("{}", rows), fmt::format("{}", max), fmt::format("{}", held),
                                     (dir / "data.bin").string(), (dir / "decoded.bin").string(),
                                     (dir / "charpad.ctm").string()}),
                  0);
        const Picture shown = render_chars_as_shown(*chars, conv.picture);
        EXPECT_EQ(read_bytes(dir / "decoded.bin"), shown.pixels);

        const auto catalogue = export_catalogue(conv, conv.picture);
        const bool offered = std::any_of(catalogue.begin(), catalogue.end(),
                                         [](const ExportTarget& t) { return t.id == "charpad"; });
        // Converted with a colour a character, so CharPad can hold every one.
        ASSERT_TRUE(offered);
        EXPECT_EQ(exported(conv, "charpad"), read_bytes(dir / "charpad.ctm"));
    }
}

TEST(CharsExport, ViewerShowsThePictureOnPalAndNtsc) {
    for (const ExportCase& c : cases) {
        const Conversion conv = convert_case(c);
        const auto* chars = solution_cast<CharsSolution>(conv.solution);
        ASSERT_NE(chars, nullptr);
        const uint8_t kind = kind_of(c.format);
        const size_t cw = char_cell_width(kind), px = 8 / cw;  // screen pixels a picture pixel
        const size_t columns = c.w / cw, rows = c.h / 8;
        const size_t x0 = (40 - columns) / 2 * 8, y0 = (25 - rows) / 2 * 8;
        const Picture shown = as_shown(conv, conv.picture);
        const auto prg = exported(conv, "prg");
        for (const bool ntsc : {false, true}) {
            SCOPED_TRACE(fmt::format("{} {}", c.name, ntsc ? "NTSC" : "PAL"));
            const auto frame = probe_frame(prg, ntsc, 4);
            ASSERT_TRUE(frame) << frame.error();
            size_t wrong = 0;
            for (size_t y = 0; y < 200; ++y)
                for (size_t x = 0; x < 320; ++x) {
                    const bool in = x >= x0 && x < x0 + columns * 8 && y >= y0 && y < y0 + rows * 8;
                    const uint8_t want = in ? shown.pixels[(y - y0) * shown.width + (x - x0) / px]
                                            : uint8_t(chars->mode.shared[0] & 15);
                    wrong += frame->at(x, y) != want;
                }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST(CharsExport, PngNoteKeepsTheSharedColours) {
    for (const ExportCase& c : {cases[0], cases[1], cases[2]}) {
        SCOPED_TRACE(c.name);
        const Conversion conv = convert_case(c);
        const auto* chars = solution_cast<CharsSolution>(conv.solution);
        ASSERT_NE(chars, nullptr);
        const auto png = exported(conv, "png");
        const auto back = read_png_picture(png);
        ASSERT_TRUE(back) << back.error().text();
        ASSERT_TRUE(back->chars);
        const size_t used = c.format == Format::hireschars ? 1 : c.format == Format::mcchars ? 3 : 4;
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(back->chars->colors[i],
                      i < used ? std::optional<uint8_t>(chars->mode.shared[i])
                               : conv.settings.chars.colors[i]);
    }
}

TEST(CharsExport, RefusesCharPadForACharacterInTwoColours) {
    const Conversion conv = convert_case(cases[0]);
    const auto* chars = solution_cast<CharsSolution>(conv.solution);
    ASSERT_NE(chars, nullptr);
    // Two cells of one pattern in two inks: one character, two colours.
    Picture p = Picture::filled(conv.picture.width, conv.picture.height, chars->mode.shared[0]);
    const uint8_t ink1 = uint8_t((chars->mode.shared[0] + 1) & 15);
    const uint8_t ink2 = uint8_t((chars->mode.shared[0] + 2) & 15);
    for (size_t y = 0; y < 8; ++y) {
        p.at(y, y) = ink1;
        p.at(8 + y, y) = ink2;
    }
    EXPECT_FALSE(can_write_charpad(*chars, p));
    const auto refused = check_charpad_single_color(*chars, p);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "A character shows in more than one color: CharPad's per-character coloring can't "
              "hold the picture (choose one color per character).");
    // Not offered, so the dispatch refuses the id.
    Conversion edited = conv;
    edited.picture = p;
    const auto answer = export_picture(edited, p, "charpad", ExportOptions{});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "charpad isn't an export this picture can have");
}

TEST(CharsExport, SameAtOneThreadAndMany) {
    const auto all = [] {
        std::vector<std::vector<uint8_t>> out;
        for (const ExportCase& c : cases) {
            const Conversion conv = convert_case(c);
            for (const char* t : {"bin", "prg", "charset", "screen-map", "color-map"})
                out.push_back(exported(conv, t));
        }
        return out;
    };
    const auto many = all();
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(all(), many);
}

}  // namespace
}  // namespace zentaril
