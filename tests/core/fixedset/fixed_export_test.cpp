// Fixed-set pictures end to end: converted from a photo-like source with a
// set drawn by rule standing in for the ROM, their data read back by the
// VIC's rules, the ROM-set program run on the PAL and NTSC model with the
// rule set where the VIC finds the ROM, the set kept through the settings
// and the PNG note.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/chars/chars_mode.h"
#include "core/chars/chars_solver.h"
#include "core/chars/chars_fixtures.h"
#include "core/convert/colour/normalize.h"
#include "core/export/picture_data.h"
#include "core/export/png_read.h"
#include "core/fixedset/fixed_solver.h"
#include "core/fixedset/print_stream.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "core/prg/vic_probe.h"
#include "core/settings/json_writer.h"
#include "core/settings/settings_read.h"
#include "core/settings/settings_text.h"
#include "fixedset_fixtures.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

DecodedPicture wavy_source(uint32_t w, uint32_t h) {
    DecodedPicture pic{w, h, std::vector<uint8_t>(size_t(w) * h * 4), false};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const float u = float(x) / float(w), v = float(y) / float(h);
            const float t = 40.0f * std::sin(u * 23.0f + std::sin(v * 7.0f) * 3.0f);
            uint8_t* p = &pic.pixels[(size_t(y) * w + x) * 4];
            auto clamp = [](float f) { return uint8_t(std::clamp(f, 0.0f, 255.0f)); };
            p[0] = clamp(60.0f + 150.0f * v + t);
            p[1] = clamp(170.0f - 90.0f * u + t);
            p[2] = clamp(200.0f - 140.0f * v + 0.5f * t);
            p[3] = 255;
        }
    return pic;
}

struct Case {
    const char* name;
    Format format;
    uint64_t w, h;
    bool rom;
    bool lower;
    DitherMethod dither;
};

const Case cases[] = {
    {"hireschars ROM upper", Format::hireschars, 320, 200, true, false, DitherMethod::none},
    {"mcchars ROM lower", Format::mcchars, 160, 200, true, true, DitherMethod::floyd},
    {"ecmchars ROM", Format::ecmchars, 320, 200, true, false, DitherMethod::none},
    {"hireschars set file, small", Format::hireschars, 72, 40, false, false, DitherMethod::floyd},
    {"mcchars set file, small", Format::mcchars, 44, 56, false, false, DitherMethod::none},
    {"ecmchars set file, small", Format::ecmchars, 24, 104, false, false, DitherMethod::atkinson},
};

Settings case_settings(const Case& c) {
    Settings s = default_settings();
    s.format = c.format;
    s.w = c.w;
    s.h = c.h;
    s.dither.method = c.dither;
    CharSet set;
    set.glyphs = base64_encode(c.rom ? rule_rom() : rule_set_bytes(128));
    set.lower = c.lower;
    s.chars.set = set;
    return normalize_settings(s);
}

Conversion convert_case(const Case& c) {
    const Settings s = case_settings(c);
    const RenderedSource src = render_source(wavy_source(400, 250), s, std::nullopt);
    auto conv = convert(s, &src);
    if (!conv) throw std::runtime_error(conv.error());
    return std::move(*conv);
}

// The data holds the set's own glyphs and codes, and the VIC's reading of
// it is the picture; the screen and colour files are its parts.
TEST(FixedSetExport, DataIsTheSetsCodesAndShowsThePicture) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Conversion conv = convert_case(c);
        const auto* chars = solution_cast<CharsSolution>(conv.solution);
        ASSERT_NE(chars, nullptr);
        ASSERT_TRUE(chars->set);
        const uint8_t kind = kind_of(c.format);
        const size_t columns = c.w / char_cell_width(kind), rows = c.h / 8, cells = columns * rows;
        const size_t max = chars->limits.max;
        const auto data = exported(conv, "bin");
        ASSERT_EQ(data.size(), max * 8 + 2 * cells + 4);
        for (size_t code = 0; code < max; ++code)
            for (size_t r = 0; r < 8; ++r)
                ASSERT_EQ(data[code * 8 + r], uint8_t(chars->set->glyphs[code] >> (8 * r)));
        const std::span<const uint8_t> screen(data.data() + max * 8, cells);
        EXPECT_EQ(exported(conv, "screen-map"), std::vector<uint8_t>(screen.begin(), screen.end()));
        const Picture read = decode_character_screen(kind, std::span(data).first(max * 8), screen,
                                                     std::span(data).subspan(max * 8 + cells, cells),
                                                     std::span(data).subspan(max * 8 + 2 * cells, 4),
                                                     columns, rows);
        EXPECT_EQ(read.pixels, conv.picture.pixels);
        EXPECT_EQ(as_shown(conv, conv.picture).pixels, conv.picture.pixels);
        // The PRINT stream sets each cell's colour, as the colour map holds it.
        const auto seq = exported(conv, "seq");
        const std::span<const uint8_t> colours = std::span(data).subspan(max * 8 + cells, cells);
        for (uint8_t colour : colours)
            EXPECT_NE(std::find(seq.begin(), seq.end(), petscii_colour_code(colour)), seq.end()) << int(colour);
    }
}

// The frame a program shows on the model; the ROM-set program's VIC finds
// the rule set where it would find the ROM.
Result<ProbePicture> frame_of(std::span<const uint8_t> prg, bool ntsc, const std::vector<uint8_t>* rom) {
    Emulator emu(ntsc);
    VicRecorder recorder;
    emu.set_observer(&recorder);
    if (auto loaded = emu.load_prg(prg); !loaded) return std::unexpected(std::move(loaded.error()));
    if (auto ran = run_watched(emu, recorder, 5 * emu.standard().frame_cycles()); !ran)
        return std::unexpected(std::move(ran.error()));
    return rebuild_frame(emu, recorder, 4, rom ? std::span<const uint8_t>(*rom) : std::span<const uint8_t>{});
}

size_t wrong_pixels(const ProbePicture& frame, const Picture& shown, uint8_t kind, uint8_t around) {
    const size_t cw = char_cell_width(kind), px = 8 / cw;
    const size_t columns = shown.width / cw, rows = shown.height / 8;
    const size_t x0 = (40 - columns) / 2 * 8, y0 = (25 - rows) / 2 * 8;
    size_t wrong = 0;
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 320; ++x) {
            const bool in = x >= x0 && x < x0 + columns * 8 && y >= y0 && y < y0 + rows * 8;
            const uint8_t want = in ? shown.pixels[(y - y0) * shown.width + (x - x0) / px] : around;
            wrong += frame.at(x, y) != want;
        }
    return wrong;
}

// The program shows the picture pixel for pixel: with the ROM's set and no
// set loaded, or with the set file's glyphs loaded; one screen code changed
// in the program shows.
TEST(FixedSetExport, ProgramShowsThePictureOnPalAndNtsc) {
    const std::vector<uint8_t> rom = rule_rom();
    for (const Case& c : cases) {
        const Conversion conv = convert_case(c);
        const auto* chars = solution_cast<CharsSolution>(conv.solution);
        const uint8_t kind = kind_of(c.format);
        const auto prg = exported(conv, "prg");
        if (c.rom) {
            // The screen sits at $0C00, 1,023 bytes into a program loaded at $0801.
            ASSERT_GT(prg.size(), 2 + 0x0C00 - 0x0801 + 1000);
        }
        for (const bool ntsc : {false, true}) {
            SCOPED_TRACE(fmt::format("{} {}", c.name, ntsc ? "NTSC" : "PAL"));
            const auto frame = frame_of(prg, ntsc, c.rom ? &rom : nullptr);
            ASSERT_TRUE(frame) << frame.error();
            EXPECT_EQ(wrong_pixels(*frame, conv.picture, kind, chars->mode.shared[0] & 15), 0u);
        }
        if (!c.rom) continue;
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> spoiled = prg;
        const size_t columns = c.w / char_cell_width(kind), rows = c.h / 8;
        const size_t at = 2 + 0x0C00 - 0x0801 + ((25 - rows) / 2) * 40 + (40 - columns) / 2 + 3;
        spoiled[at] = uint8_t(spoiled[at] ^ 0x05);
        const auto frame = frame_of(spoiled, false, &rom);
        ASSERT_TRUE(frame) << frame.error();
        EXPECT_GT(wrong_pixels(*frame, conv.picture, kind, chars->mode.shared[0] & 15), 0u);
    }
}

std::string settings_text(const Settings& s) {
    JsonTextWriter w;
    write_settings_json(w, s);
    return w.take_text();
}

// The set travels with the settings and the PNG note; settings without one
// are written as they always were.
TEST(FixedSetExport, TheSetIsKeptInSettingsAndPngNote) {
    const Settings with = case_settings(cases[1]);
    const std::string text = settings_text(with);
    JsonTextReader reader(text);
    const auto back = settings_from_json(reader);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->chars.set, with.chars.set);
    EXPECT_EQ(settings_text(default_settings()).find("\"set\""), std::string::npos);

    const Conversion conv = convert_case(cases[0]);
    const auto png = read_png_picture(exported(conv, "png"));
    ASSERT_TRUE(png) << png.error().text();
    ASSERT_TRUE(png->chars);
    EXPECT_EQ(png->chars->set, conv.settings.chars.set);
    EXPECT_EQ(png->picture.pixels, conv.picture.pixels);
}

// A painted cell keeps to the set: what the C64 is given is the set's
// nearest glyph, and the cell is outlined.
TEST(FixedSetExport, EditsSnapToTheSet) {
    const Conversion conv = convert_case(cases[0]);
    const auto* chars = solution_cast<CharsSolution>(conv.solution);
    Picture edited = conv.picture;
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 8; ++x) edited.pixels[y * edited.width + x] = (x + y) % 3 ? 1 : 2;
    const ModeView view = chars->view(edited);
    ASSERT_FALSE(view.cells.empty());
    EXPECT_EQ(view.cells.front(), (std::pair<uint32_t, uint32_t>{0, 0}));
    const auto data = chars->c64_data(edited.pixels);
    ASSERT_TRUE(data);
    EXPECT_TRUE(chars->set->usable[(*data)[256 * 8]]);
    const Picture shown = render_chars_as_shown(*chars, edited);
    std::vector<uint8_t> cell;
    for (size_t i = 0; i < 64; ++i) cell.push_back(shown.pixels[(i / 8) * shown.width + i % 8]);
    const FixedCell matched = match_fixed_cell(0, *chars->set, chars->mode.shared, cell);
    EXPECT_EQ(draw_fixed_cell(0, *chars->set, chars->mode.shared, matched), cell);
}

// A set the settings can't use is refused in a sentence.
TEST(FixedSetExport, RefusesAnUnusableSet) {
    Settings s = case_settings(cases[3]);
    s.chars.set->glyphs = base64_encode(std::vector<uint8_t>(1000, 0));
    const RenderedSource src = render_source(wavy_source(100, 100), s, std::nullopt);
    const auto conv = convert(s, &src);
    ASSERT_FALSE(conv);
    EXPECT_NE(conv.error().find("fewer than the 128 or 256"), std::string::npos) << conv.error();
}

}  // namespace
}  // namespace zentaril
