#include "core/convert/colour/normalize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/convert/colour/format_info.h"

namespace zentaril {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr float nanf = std::numeric_limits<float>::quiet_NaN();

Settings with_format(Format f, uint64_t w = 0, uint64_t h = 0) {
    Settings s;
    s.format = f;
    s.w = w;
    s.h = h;
    return s;
}

TEST(NormalizeSettings, FitsThePictureSizeToTheFormat) {
    struct Case { const char* name; Format f; uint64_t w, h, want_w, want_h; };
    const Case cases[] = {
        {"chars width 0", Format::hireschars, 0, 200, 320, 200},
        {"chars to the step", Format::hireschars, 317, 250, 312, 200},
        {"chars to the maximum", Format::hireschars, 333, 200, 320, 200},
        {"chars at least a step", Format::hireschars, 5, 9, 8, 8},
        {"sheet", Format::sprites, 100, 50, 96, 42},
        {"hires16 to the maximum", Format::hires16, 400, 300, 384, 200},
        {"mixed 300", Format::mixed, 300, 200, 320, 200},
        {"mixed 350", Format::mixed, 350, 200, 320, 200},
        {"mixed 383", Format::mixed, 383, 200, 320, 200},
        {"mixed 384", Format::mixed, 384, 200, 384, 200},
        {"mixed 1000", Format::mixed, 1000, 200, 384, 200},
        {"logo default", Format::ecm, 0, 0, 320, 64},
        {"mc chars", Format::mcchars, 161, 7, 160, 8},
        {"hires240", Format::hires240, 389, 1, 384, 1},
        {"fixed koala", Format::koala, 7, 7, 160, 200},
        {"fixed afli", Format::afli, 0, 0, 296, 200},
        {"fixed fli", Format::fli, 1, 1, 148, 200},
        {"fixed chunky80", Format::chunky80, 320, 200, 80, 50},
        {"fixed scpu", Format::koalascpu, 320, 200, 160, 200},
        {"huge", Format::hires16, std::numeric_limits<uint64_t>::max(), 1u << 31, 384, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings s = normalize_settings(with_format(c.f, c.w, c.h));
        EXPECT_EQ(s.w, c.want_w);
        EXPECT_EQ(s.h, c.want_h);
    }
}

TEST(NormalizeSettings, FitsTheMixedBandToTheHeight) {
    struct Case { uint64_t y0, y1, want0, want1; };
    const Case cases[] = {{65, 129, 64, 128}, {300, 0, 200, 200}, {100, 50, 100, 100},
                          {0, 0, 0, 0},       {199, 201, 198, 200}};
    for (const Case& c : cases) {
        Settings s = with_format(Format::mixed, 320, 200);
        s.mixed.chunky = ChunkySize::c2x2;
        s.mixed.y0 = c.y0;
        s.mixed.y1 = c.y1;
        const Settings n = normalize_settings(s);
        EXPECT_EQ(n.mixed.y0, c.want0) << c.y0 << " " << c.y1;
        EXPECT_EQ(n.mixed.y1, c.want1) << c.y0 << " " << c.y1;
    }
    // Other formats keep the band, only capped to the height it is used at.
    Settings koala = with_format(Format::koala);
    koala.mixed.y0 = 65;
    koala.mixed.y1 = uint64_t(1) << 60;
    const Settings n = normalize_settings(koala);
    EXPECT_EQ(n.mixed.y0, 65u);
    EXPECT_EQ(n.mixed.y1, 200u);
}

TEST(NormalizeSettings, RemembersTheClockChoiceAcrossSingleClockFormats) {
    Settings s = with_format(Format::mixed, 320, 200);
    s.clock = Clock::mhz48;
    s = normalize_settings(s);
    EXPECT_EQ(s.clock, Clock::mhz48);
    s.format = Format::hires16;
    s = normalize_settings(s);
    EXPECT_EQ(s.clock, Clock::mhz64);
    EXPECT_EQ(s.clock_choice, Clock::mhz48);
    s.format = Format::mixed;
    s = normalize_settings(s);
    EXPECT_EQ(s.clock, Clock::mhz48);
    EXPECT_FALSE(s.clock_choice);
    s.format = Format::hires240;
    s.clock = Clock::mhz64;
    s = normalize_settings(s);
    EXPECT_EQ(s.clock, Clock::mhz48);
    EXPECT_EQ(s.clock_choice, Clock::mhz64);
    // Formats without turbo clocks keep both as they are.
    for (Format f : {Format::hires, Format::koala, Format::sprites, Format::koalascpu}) {
        Settings other = with_format(f);
        other.clock = Clock::mhz48;
        other.clock_choice = Clock::mhz64;
        const Settings n = normalize_settings(other);
        EXPECT_EQ(n.clock, Clock::mhz48);
        EXPECT_EQ(n.clock_choice, Clock::mhz64);
    }
}

TEST(NormalizeSettings, MakesTheFrameNumbersFinite) {
    Settings s;
    s.frame.zoom = std::nan("");
    s.frame.pan = {inf, -5};
    s.frame.rotate = -inf;
    Settings n = normalize_settings(s);
    EXPECT_EQ(n.frame.zoom, 1.0);
    EXPECT_EQ(n.frame.pan, (std::array<double, 2>{0.5, -1}));
    EXPECT_EQ(n.frame.rotate, 0.0);
    s.frame.zoom = 0;
    EXPECT_EQ(normalize_settings(s).frame.zoom, 0.001);
    s.frame.zoom = 1e9;
    s.frame.rotate = 725.5;
    n = normalize_settings(s);
    EXPECT_EQ(n.frame.zoom, 1000.0);
    EXPECT_EQ(n.frame.rotate, 725.5);
    s.frame.place = std::array<double, 4>{0, std::nan(""), 1, 1};
    EXPECT_FALSE(normalize_settings(s).frame.place);
    // At least one pixel wide and tall: format 0 is 320 wide.
    Settings hires = with_format(Format::hires);
    hires.frame.place = std::array<double, 4>{0.5, 0.5, 0.25, -3e9};
    n = normalize_settings(hires);
    ASSERT_TRUE(n.frame.place);
    EXPECT_EQ((*n.frame.place)[2], 0.5 + 1.0 / 320);
    EXPECT_EQ((*n.frame.place)[3], 0.5 + 1.0 / 200);
    // The FLI band widens the picture the placement is measured in.
    Settings afli = with_format(Format::afli);
    afli.frame.place = std::array<double, 4>{2000, 0, 0, 1};
    n = normalize_settings(afli);
    EXPECT_EQ((*n.frame.place)[0], 1000 - 1.0 / 320);
    EXPECT_EQ((*n.frame.place)[2], 1000.0);
}

TEST(NormalizeSettings, RewritesTheMatteColour) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {{"#ABCDEF", "#abcdef"}, {"  #ffffff\t", "#ffffff"}, {"red", "#000000"}};
    for (const Case& c : cases) {
        Settings s;
        s.frame.matte = c.in;
        EXPECT_EQ(normalize_settings(s).frame.matte, c.out);
    }
}

TEST(NormalizeSettings, BoundsToneDitherEdgesAndModes) {
    Settings s;
    s.tone.contrast = 11;
    s.tone.gamma = 0;
    s.tone.black = 1;
    s.dither.strength = -1;
    s.dither.spread = 9;
    s.edges.grow = 100;
    s.edges.protect = 2;
    s.cells.bg = 16;
    s.cells.reserve = 15;
    s.chars.colors = {std::optional<uint8_t>(200), std::nullopt, std::optional<uint8_t>(3),
                      std::optional<uint8_t>(16)};
    s.chars.limit = 1000;
    s.chars.reserved = 300;
    s.ks.blend = -2;
    s.interlace.flicker = 250;
    s.ks.d025 = 5;
    s.ks.d026 = 5;
    s.ks.auto_ = 65;
    s.ecm.cut = 1;
    s.ecm.limit = std::numeric_limits<uint64_t>::max();
    s.ecm.reserved = uint64_t(1) << 60;
    s.fli.d025 = 5;
    s.fli.d026 = 5;
    const Settings n = normalize_settings(s);
    EXPECT_EQ(n.tone.contrast, 10.0f);
    EXPECT_EQ(n.tone.gamma, 0.05f);
    EXPECT_EQ(n.tone.black, 0.95f);
    EXPECT_EQ(n.dither.strength, 0.0f);
    EXPECT_EQ(n.dither.spread, 4.0f);
    EXPECT_EQ(n.edges.grow, 8u);
    EXPECT_EQ(n.edges.protect, 1.0f);
    EXPECT_FALSE(n.cells.bg);
    EXPECT_EQ(n.cells.reserve, 15);
    EXPECT_EQ(n.chars.colors, (std::array<std::optional<uint8_t>, 4>{
                                  std::nullopt, std::nullopt, std::optional<uint8_t>(3), std::nullopt}));
    EXPECT_EQ(n.chars.limit, 256u);
    EXPECT_EQ(n.chars.reserved, 255u);
    EXPECT_EQ(n.ks.blend, 0.0f);
    EXPECT_EQ(n.interlace.flicker, 100.0f);
    EXPECT_EQ(n.ks.d025, 5);
    EXPECT_FALSE(n.ks.d026);
    EXPECT_EQ(n.ks.auto_, 64u);
    EXPECT_EQ(n.ecm.cut, 0.99f);
    EXPECT_EQ(n.ecm.limit, 256u);
    EXPECT_EQ(n.ecm.reserved, 255u);
    EXPECT_EQ(n.fli.d025, 5);
    EXPECT_EQ(n.fli.d026, 5);
    Settings zero;
    zero.chars.limit = 0;
    EXPECT_EQ(normalize_settings(zero).chars.limit, 1u);
}

// A value that is not a number would make every target pixel NaN, and the
// stored forms cannot hold it: it takes its field's default, as an infinity
// does in a field without bounds. A clamped field takes the bound on the
// infinity's side, as it would for any value past it.
TEST(NormalizeSettings, ReplacesNaNsAndClampsInfinities) {
    Settings s;
    s.tone = Tone{nanf, nanf, nanf, nanf, nanf, nanf, nanf};
    s.dither.strength = nanf;
    s.dither.spread = nanf;
    s.edges.protect = nanf;
    s.ecm.cut = nanf;
    s.ks.blend = nanf;
    s.interlace.flicker = nanf;
    Settings n = normalize_settings(s);
    const Settings d{};
    EXPECT_EQ(n.tone, d.tone);
    EXPECT_EQ(n.dither, d.dither);
    EXPECT_EQ(n.edges, d.edges);
    EXPECT_EQ(n.ecm, d.ecm);
    EXPECT_EQ(n.ks.blend, d.ks.blend);
    EXPECT_EQ(n.interlace, d.interlace);

    s.tone = Tone{INFINITY, INFINITY, INFINITY, -INFINITY, INFINITY, -INFINITY, INFINITY};
    s.dither.strength = INFINITY;
    s.dither.spread = INFINITY;
    s.edges.protect = INFINITY;
    s.ecm.cut = INFINITY;
    s.ks.blend = INFINITY;
    n = normalize_settings(s);
    EXPECT_EQ(n.tone, (Tone{0.0f, 10.0f, 10.0f, 1.0f, 0.0f, 0.0f, 0.95f}));
    EXPECT_EQ(n.dither.strength, 4.0f);
    EXPECT_EQ(n.dither.spread, 4.0f);
    EXPECT_EQ(n.edges.protect, 1.0f);
    EXPECT_EQ(n.ecm.cut, 0.99f);
    EXPECT_EQ(n.ks.blend, 1.0f);

    s.tone.contrast = s.tone.gamma = s.tone.black = -INFINITY;
    s.dither.strength = s.edges.protect = s.ecm.cut = s.ks.blend = s.interlace.flicker = -INFINITY;
    n = normalize_settings(s);
    EXPECT_EQ(n.tone.contrast, 0.0f);
    EXPECT_EQ(n.tone.gamma, 0.05f);
    EXPECT_EQ(n.tone.black, 0.0f);
    EXPECT_EQ(n.dither.strength, 0.0f);
    EXPECT_EQ(n.edges.protect, 0.0f);
    EXPECT_EQ(n.ecm.cut, 0.01f);
    EXPECT_EQ(n.ks.blend, 0.0f);
    EXPECT_EQ(n.interlace.flicker, 0.0f);
}

TEST(AssignPinIds, GivesFreshIdsWithoutWrapping) {
    const auto ids = [](std::vector<uint32_t> in) {
        std::vector<Pin> pins;
        for (uint32_t id : in) pins.push_back(Pin{0, 0, PinKind::automatic, std::nullopt, id});
        assign_pin_ids(pins);
        std::vector<uint32_t> out;
        for (const Pin& p : pins) out.push_back(p.id);
        return out;
    };
    using V = std::vector<uint32_t>;
    constexpr uint32_t top = std::numeric_limits<uint32_t>::max();
    EXPECT_EQ(ids({0, 3, 3, 0}), (V{4, 3, 5, 6}));
    EXPECT_EQ(ids({}), V{});
    EXPECT_EQ(ids({0, 0}), (V{1, 2}));
    EXPECT_EQ(ids({top, 0, 1, 0}), (V{top, 2, 1, 3}));
    EXPECT_EQ(ids({top - 1, 0, 0, top - 1}), (V{top - 1, top, 1, 2}));
    EXPECT_EQ(ids({0, top, top}), (V{1, top, 2}));
}

// Random settings, wild values included: normalising the result again
// changes nothing, and the result keeps to the format's rules.
TEST(NormalizeSettings, IsIdempotent) {
    std::mt19937_64 rng(12345);
    const auto pick = [&](std::initializer_list<double> values) {
        return *(values.begin() + rng() % values.size());
    };
    const auto any_double = [&] {
        return pick({0.0, -0.0, 1.0, -1.5, 0.25, 1e-300, 3e9, -3e9, 999.9999, inf, -inf,
                     std::nan(""), double(rng() % 2000) / 7.0 - 100.0});
    };
    const auto any_float = [&] { return float(any_double()); };
    const auto any_size = [&] {
        const uint64_t sizes[] = {0, 1, 5, 63, 64, 65, 129, 199, 200, 201, 255, 256, 257, 383,
                                  384, 1000, uint64_t(1) << 53, ~uint64_t(0)};
        return rng() % 3 == 0 ? rng() % 500 : sizes[rng() % std::size(sizes)];
    };
    const auto any_colour = [&]() -> std::optional<uint8_t> {
        if (rng() % 3 == 0) return std::nullopt;
        return uint8_t(rng() % 40);
    };
    for (int round = 0; round < 3000; ++round) {
        Settings s;
        s.format = Format(rng() % format_count);
        s.w = any_size();
        s.h = any_size();
        s.frame.zoom = any_double();
        s.frame.pan = {any_double(), any_double()};
        s.frame.rotate = any_double();
        if (rng() % 2)
            s.frame.place = std::array<double, 4>{any_double(), any_double(), any_double(), any_double()};
        const char* mattes[] = {"#FfA500", "red", " #000001 ", ""};
        s.frame.matte = mattes[rng() % 4];
        s.tone = Tone{any_float(), any_float(), any_float(), any_float(),
                      any_float(), any_float(), any_float()};
        s.dither.strength = any_float();
        s.dither.spread = any_float();
        s.edges.protect = any_float();
        s.edges.grow = uint32_t(rng() % 20);
        s.cells.bg = any_colour();
        s.cells.reserve = any_colour();
        s.mixed.y0 = any_size();
        s.mixed.y1 = any_size();
        s.mixed.chunky = ChunkySize(rng() % 3);
        s.ecm.cut = any_float();
        s.ecm.limit = any_size();
        s.ecm.reserved = any_size();
        for (auto& c : s.chars.colors) c = any_colour();
        s.chars.limit = any_size();
        s.chars.reserved = any_size();
        s.ks.auto_ = any_size();
        s.ks.blend = any_float();
        s.ks.d025 = any_colour();
        s.ks.d026 = any_colour();
        const uint32_t ids[] = {0, 1, 2, 7, 0xFFFFFFFEu, 0xFFFFFFFFu};
        for (size_t i = rng() % 5; i > 0; --i)
            s.ks.pins.push_back(Pin{0, 0, PinKind::automatic, std::nullopt, ids[rng() % 6]});
        s.fli.d025 = any_colour();
        s.fli.d026 = any_colour();
        s.clock = Clock(rng() % 2);
        if (rng() % 2) s.clock_choice = Clock(rng() % 2);

        const Settings once = normalize_settings(s);
        const Settings twice = normalize_settings(once);
        ASSERT_EQ(once, twice) << "round " << round;

        const FormatInfo& info = format_info(once.format);
        ASSERT_GE(once.w, 1u);
        ASSERT_GE(once.h, 1u);
        if (info.size.kind == FormatSize::Kind::free) {
            ASSERT_LE(once.w, info.size.max_w);
            ASSERT_LE(once.h, info.size.max_h);
            ASSERT_EQ(once.w % info.size.step_w, 0u);
            ASSERT_EQ(once.h % info.size.step_h, 0u);
        }
        std::vector<uint32_t> seen;
        for (const Pin& p : once.ks.pins) {
            ASSERT_NE(p.id, 0u);
            ASSERT_EQ(std::count(seen.begin(), seen.end(), p.id), 0);
            seen.push_back(p.id);
        }
        ASSERT_LE(once.mixed.y1, 200u);
        if (once.format == Format::mixed) {
            ASSERT_LE(once.mixed.y0, once.mixed.y1);
            ASSERT_LE(once.mixed.y1, once.h);
        }
    }
}

}  // namespace
}  // namespace zentaril
