#include "core/chars/chars_solver.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <random>
#include <set>

#include "chars_fixtures.h"
#include "core/chars/chars_mode.h"
#include "core/convert/colour/nearest_colour.h"
#include "core/convert/colour/normalize.h"
#include "core/export/picture_data.h"
#include "core/picture/source.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "core/settings/settings.h"
#include "core/convert/photo_fixtures.h"

namespace zentaril {
namespace {

using testing::kind_of;
using testing::photo_source;

Settings chars_settings(Format format) {
    Settings s = default_settings();
    s.format = format;
    s.w = 0;
    s.h = 0;
    return normalize_settings(s);
}

Result<Conversion> convert_photo(const Settings& s, uint32_t seed = 3) {
    const DecodedPicture pic = photo_source(400, 250, seed);
    const RenderedSource src = render_source(pic, normalize_settings(s), std::nullopt);
    return convert(s, &src);
}

// Every cell obeys its mode's colour rule, counted straight from the pixels.
void expect_cells_obey_rules(const Picture& p, uint8_t kind, const std::array<uint8_t, 4>& shared) {
    const size_t cw = kind == 1 ? 4 : 8;
    for (size_t cy = 0; cy < p.height / 8; ++cy)
        for (size_t cx = 0; cx < p.width / cw; ++cx) {
            std::set<uint8_t> colours;
            for (size_t y = 0; y < 8; ++y)
                for (size_t x = 0; x < cw; ++x) colours.insert(p.at(cx * cw + x, cy * 8 + y));
            std::set<uint8_t> own;
            const size_t registers = kind == 0 ? 1 : kind == 1 ? 3 : 0;
            for (uint8_t c : colours) {
                bool is_shared = false;
                for (size_t i = 0; i < registers; ++i) is_shared = is_shared || shared[i] == c;
                if (!is_shared) own.insert(c);
            }
            SCOPED_TRACE(::testing::Message() << "cell " << cx << "," << cy);
            if (kind == 2) {
                // One of the four backgrounds and one colour of the cell's own.
                ASSERT_LE(colours.size(), 2u);
                bool has_background = false;
                for (uint8_t c : colours)
                    for (uint8_t b : shared) has_background = has_background || b == c;
                ASSERT_TRUE(has_background || colours.size() == 1);
            } else {
                ASSERT_LE(own.size(), 1u);
                if (kind == 1 && !own.empty()) {
                    ASSERT_LT(*own.begin(), 8);
                }
            }
        }
}

struct LimitCase {
    const char* name;
    Format format;
    bool per_char;
    DitherMethod method;
    uint64_t limit;
    uint64_t reserved;
};

// The solved picture obeys the hardware: its data holds at most the
// charset's glyphs, from the first code the picture may use, and a VIC-II
// reading the charset, screen and colour RAM shows exactly the picture.
TEST(SolveChars, PicturesKeepTheHardwareLimits) {
    const LimitCase cases[] = {
        {"hires", Format::hireschars, false, DitherMethod::pair2, 256, 0},
        {"hires per char, floyd", Format::hireschars, true, DitherMethod::floyd, 256, 0},
        {"hires limit 40 from 32", Format::hireschars, false, DitherMethod::bayer4, 72, 32},
        {"multicolor", Format::mcchars, false, DitherMethod::pair2, 256, 0},
        {"multicolor per char", Format::mcchars, true, DitherMethod::none, 256, 0},
        {"multicolor limit 100", Format::mcchars, false, DitherMethod::floyd, 100, 0},
        {"ecm", Format::ecmchars, false, DitherMethod::pair2, 64, 0},
        {"ecm per char", Format::ecmchars, true, DitherMethod::floyd, 64, 0},
        {"ecm limit 20 from 4", Format::ecmchars, false, DitherMethod::none, 20, 4},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = chars_settings(c.format);
        s.chars.per_char = c.per_char;
        s.dither.method = c.method;
        s.chars.limit = c.limit;
        s.chars.reserved = c.reserved;
        const auto conv = convert_photo(s);
        ASSERT_TRUE(conv) << conv.error();
        const auto* chars = solution_cast<CharsSolution>(conv->solution);
        ASSERT_NE(chars, nullptr);
        const uint8_t kind = kind_of(c.format);
        const Picture& p = conv->picture;
        ASSERT_EQ(p.width, kind == 1 ? 160u : 320u);
        ASSERT_EQ(p.height, 200u);
        expect_cells_obey_rules(p, kind, chars->mode.shared);

        const auto data = chars->c64_data(p.pixels);
        ASSERT_TRUE(data) << data.error();
        const size_t max = kind == 2 ? 64 : 256, n = 1000;
        ASSERT_EQ(data->size(), max * 8 + 2 * n + 4);
        const std::span<const uint8_t> bytes(*data);
        const auto charset = bytes.subspan(0, max * 8), screen = bytes.subspan(max * 8, n),
                   colours = bytes.subspan(max * 8 + n, n), registers = bytes.subspan(max * 8 + 2 * n, 4);
        EXPECT_LE(testing::distinct_screen_glyphs(kind, screen), size_t(c.limit - c.reserved));
        for (uint8_t code : screen) EXPECT_GE(size_t(kind == 2 ? code & 63 : code), c.reserved);
        if (kind == 1) {
            for (uint8_t colour : colours) ASSERT_TRUE(colour & 8);
        }
        const Picture shown =
            testing::decode_character_screen(kind, charset, screen, colours, registers, 40, 25);
        EXPECT_EQ(shown.pixels, p.pixels);

        // The solved picture as it stands is clean: nothing to outline.
        const ModeView view = chars->view(p);
        EXPECT_TRUE(view.cells.empty());
        EXPECT_EQ(view.report["clashes"], 0);
        EXPECT_EQ(view.report["over"], 0);
        EXPECT_EQ(conv->background, chars->mode.shared[0]);
        EXPECT_EQ(view.report["warnings"].size(), chars->notes.size());
    }
}

TEST(SolveChars, GivesTheSameBytesAtAnyThreadCount) {
    for (Format f : {Format::hireschars, Format::mcchars, Format::ecmchars}) {
        SCOPED_TRACE(enum_id(f));
        Settings s = chars_settings(f);
        s.w = f == Format::mcchars ? 80 : 160;
        s.h = 96;
        s.chars.limit = 48;  // makes the charset fit merge
        s = normalize_settings(s);
        std::vector<uint8_t> one, many;
        {
            tbb::global_control only(tbb::global_control::max_allowed_parallelism, 1);
            const auto conv = convert_photo(s, 9);
            ASSERT_TRUE(conv) << conv.error();
            one = conv->picture.pixels;
        }
        {
            tbb::global_control all(tbb::global_control::max_allowed_parallelism, 8);
            const auto conv = convert_photo(s, 9);
            ASSERT_TRUE(conv) << conv.error();
            many = conv->picture.pixels;
        }
        EXPECT_EQ(one, many);
    }
}

// The votes taken eight pixels at a time agree with `nearest_allowed` one
// pixel at a time, for any mask and any count (the tail included), with
// pixels sitting on palette colours and halfway between two of them.
TEST(NearestVotes, CountWhatNearestAllowedChooses) {
    // Colours 9 and 13 repeat 3 and 5: their pixels tie exactly.
    PaletteLab palette = palette_to_lab(colodore_palette());
    palette[9] = palette[3];
    palette[13] = palette[5];
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> l(0.0f, 100.0f), ab(-80.0f, 80.0f);
    std::vector<Lab> pixels;
    for (size_t i = 0; i < 300; ++i) pixels.push_back({l(rng), ab(rng), ab(rng)});
    for (size_t c = 0; c < 16; ++c) {
        pixels.push_back(palette[c]);
        const Lab& d = palette[(c + 5) % 16];
        pixels.push_back({(palette[c].l + d.l) / 2, (palette[c].a + d.a) / 2, (palette[c].b + d.b) / 2});
    }
    for (uint16_t mask : {uint16_t(0xFFFF), uint16_t(0), uint16_t(1), uint16_t(0x8000), uint16_t(0x0F0A),
                          uint16_t(0xA5C3)}) {
        for (size_t n : {pixels.size(), size_t(7), size_t(8), size_t(13)}) {
            SCOPED_TRACE(::testing::Message() << "mask " << mask << " pixels " << n);
            std::array<uint64_t, 16> expected{};
            for (size_t i = 0; i < n; ++i) ++expected[nearest_allowed(pixels[i], mask, palette)];
            EXPECT_EQ(nearest_votes(std::span<const Lab>(pixels.data(), n), mask, palette), expected);
        }
    }
}

// A job over a plain grey source at a size `convert` would have normalised.
struct RawJob {
    Settings settings;
    RgbImage source;
    PaletteRgb palette = colodore_palette();
    Result<CharsSolution> run(uint16_t allowed = 0xFFFF) const {
        const ConvertJob job{settings, source, palette, nullptr, {source.width, source.height},
                             Rect{0, 0, double(source.width), double(source.height)},
                             palette_to_lab(palette), allowed};
        return solve_chars(job);
    }
};

RawJob raw_job(Format format, size_t w, size_t h, float grey = 120.0f) {
    RawJob job;
    job.settings = default_settings();
    job.settings.format = format;
    job.settings.w = w;
    job.settings.h = h;
    job.source = RgbImage::filled(std::max<size_t>(w, 1), std::max<size_t>(h, 1), grey, grey, grey);
    return job;
}

TEST(SolveChars, RefusesSizesTheCellsDontTile) {
    struct Case {
        const char* name;
        Format format;
        size_t w, h;
        const char* error;
    };
    const Case cases[] = {
        {"hires 324 wide", Format::hireschars, 324, 200, "a picture in characters is whole 8 × 8 cells"},
        {"multicolor 162 wide", Format::mcchars, 162, 200, "a picture in characters is whole 4 × 8 cells"},
        {"height 4", Format::ecmchars, 320, 4, "a picture in characters is whole 8 × 8 cells"},
        {"height 0", Format::hireschars, 320, 0, "a picture in characters is whole 8 × 8 cells"},
        {"width 0", Format::mcchars, 0, 200, "a picture in characters is whole 4 × 8 cells"},
        {"not characters", Format::koala, 160, 200, "not a character format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto solved = raw_job(c.format, c.w, c.h).run();
        ASSERT_FALSE(solved);
        EXPECT_EQ(solved.error(), c.error);
    }
}

TEST(SolveChars, ABlankSourceIsItsBackgroundColour) {
    struct Case {
        const char* name;
        Format format;
        uint16_t allowed;
        std::array<std::optional<uint8_t>, 4> fixed;
        std::array<uint8_t, 4> shared;
    };
    // Black matte: the nearest allowed colour is black (0) when allowed.
    const Case cases[] = {
        {"hires", Format::hireschars, 0xFFFF, {}, {0, 0, 0, 0}},
        {"hires fixed background", Format::hireschars, 0xFFFF, {uint8_t(6)}, {6, 0, 0, 0}},
        {"multicolor only colour 5", Format::mcchars, 1u << 5, {}, {5, 5, 5, 0}},
        {"multicolor free slots", Format::mcchars, 0xFFFF, {}, {0, 1, 2, 0}},
        {"multicolor fixed slot 1", Format::mcchars, 0xFFFF, {std::nullopt, uint8_t(1)}, {0, 1, 2, 0}},
        {"multicolor fixed slot 2", Format::mcchars, 0xFFFF, {std::nullopt, std::nullopt, uint8_t(1)}, {0, 2, 1, 0}},
        {"ecm two allowed", Format::ecmchars, (1u << 0) | (1u << 11), {}, {0, 11, 11, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = chars_settings(c.format);
        for (size_t i = 0; i < 4; ++i) s.chars.colors[i] = c.fixed[i];
        for (size_t i = 0; i < 16; ++i) s.allowed[i] = (c.allowed >> i) & 1;
        const auto conv = convert(s, nullptr);
        ASSERT_TRUE(conv) << conv.error();
        const auto* chars = solution_cast<CharsSolution>(conv->solution);
        ASSERT_NE(chars, nullptr);
        EXPECT_EQ(chars->mode.shared, c.shared);
        EXPECT_TRUE(chars->notes.empty());
        EXPECT_TRUE(chars->changed.empty());
        for (uint8_t px : conv->picture.pixels) ASSERT_EQ(px, c.shared[0]);
        EXPECT_EQ(conv->background, c.shared[0]);
    }
}

TEST(SolveChars, WithoutReduceNothingIsChangedEvenOverTheLimit) {
    Settings s = chars_settings(Format::hireschars);
    s.chars.reduce = false;
    s.chars.limit = 8;
    const auto conv = convert_photo(s);
    ASSERT_TRUE(conv) << conv.error();
    const auto* chars = solution_cast<CharsSolution>(conv->solution);
    ASSERT_NE(chars, nullptr);
    EXPECT_TRUE(chars->changed.empty());
    const ModeView view = chars->view(conv->picture);
    EXPECT_GT(view.report["glyphs"].get<size_t>(), 8u);
    const std::string last = view.report["warnings"].back();
    EXPECT_NE(last.find("characters"), std::string::npos) << last;
}

TEST(SolveChars, WithReduceTheFitMarksTheCellsItRedrew) {
    Settings s = chars_settings(Format::hireschars);
    s.chars.limit = 16;
    const auto conv = convert_photo(s);
    ASSERT_TRUE(conv) << conv.error();
    const auto* chars = solution_cast<CharsSolution>(conv->solution);
    ASSERT_NE(chars, nullptr);
    EXPECT_FALSE(chars->changed.empty());
    for (size_t i = 1; i < chars->changed.size(); ++i) {
        const auto& a = chars->changed[i - 1];
        const auto& b = chars->changed[i];
        EXPECT_TRUE(a.second < b.second || (a.second == b.second && a.first < b.first));
    }
}

TEST(SolveChars, TheMajorityFilterTakesTheNearestColourOfEachCell) {
    Settings s = chars_settings(Format::hireschars);
    s.w = 160;
    s.h = 96;
    s.frame.filter = Filter::majority;
    s.dither.method = DitherMethod::floyd;
    const auto conv = convert_photo(s);
    ASSERT_TRUE(conv) << conv.error();
    const auto* chars = solution_cast<CharsSolution>(conv->solution);
    ASSERT_NE(chars, nullptr);
    expect_cells_obey_rules(conv->picture, 0, chars->mode.shared);
}

// The raw data export is the mode's C64 data, and the picture as shown
// redraws a cell the user broke the way the C64 would show it.
TEST(SolveChars, ExportsItsDataAndShowsEditsAsTheC64Would) {
    Settings s = chars_settings(Format::hireschars);
    const auto conv = convert_photo(s);
    ASSERT_TRUE(conv) << conv.error();
    const auto* chars = solution_cast<CharsSolution>(conv->solution);
    ASSERT_NE(chars, nullptr);
    const auto data = picture_data(*conv, conv->picture);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(*data, *chars->c64_data(conv->picture.pixels));

    Picture edited = conv->picture;
    const uint8_t back = chars->mode.shared[0];
    for (size_t x = 0; x < 8; ++x) edited.at(x, 0) = uint8_t((back + 1 + x % 3) & 15);
    const Picture shown = as_shown(*conv, edited);
    EXPECT_EQ(shown.pixels, render_chars_as_shown(*chars, edited).pixels);
    EXPECT_NE(shown.pixels, edited.pixels);
    expect_cells_obey_rules(shown, 0, chars->mode.shared);
    const ModeView view = chars->view(edited);
    ASSERT_FALSE(view.cells.empty());
    EXPECT_EQ(view.cells.front(), (std::pair<uint32_t, uint32_t>{0, 0}));
    EXPECT_GE(view.report["clashes"].get<size_t>(), 1u);
}

TEST(CharsetLimits, FollowTheSettings) {
    struct Case {
        const char* name;
        uint8_t kind;
        uint64_t limit, reserved;
        CharsetLimits want;
    };
    const Case cases[] = {
        {"defaults", 0, 256, 0, {256, 0, 256}},
        {"reserved 300", 0, 256, 300, {256, 255, 256}},
        {"limit below reserved", 1, 10, 20, {256, 20, 21}},
        {"ecm", 2, 256, 0, {64, 0, 64}},
        {"ecm reserved 70", 2, 64, 70, {64, 63, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chars chars;
        chars.limit = c.limit;
        chars.reserved = c.reserved;
        EXPECT_EQ(charset_limits(c.kind, chars), c.want);
    }
}

}  // namespace
}  // namespace zentaril
