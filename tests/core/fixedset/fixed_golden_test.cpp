#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/fixedset/fixed_solver.h"
#include "fixedset_fixtures.h"

namespace zentaril {
namespace {

using testing::rule_set;
using testing::test_lab;

// A wave between -1 and 1 of period 1, made of exact operations only, so
// that no library's rounding of a sine reaches the picture.
float wave(float x) { return 4.0f * std::abs(x - std::floor(x) - 0.5f) - 1.0f; }

// A photograph-like picture: smooth light and colour gradients with a
// little noise, the same on every machine (the engine's raw numbers are
// fixed by the standard, unlike its distributions).
std::vector<Lab> photo(size_t width, size_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Lab> out(width * height);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const float u = float(x) / float(width), v = float(y) / float(height);
            const float noise = float(int(rng() % 21) - 10);
            out[y * width + x] = Lab{std::clamp(15.0f + 70.0f * u * (1.0f - 0.5f * v) + noise, 0.0f, 100.0f),
                                     40.0f * wave(u + 0.3f * v) + noise * 0.5f,
                                     35.0f * wave(0.8f * v - 0.5f * u + 0.25f) - noise * 0.5f};
        }
    return out;
}

// The picture's choices as one number: its shared colours and every cell's
// code and colour, FNV-1a.
uint64_t fingerprint(const FixedPicture& p) {
    uint64_t h = 0xCBF29CE484222325ull;
    auto mix = [&](uint8_t b) { h = (h ^ b) * 0x100000001B3ull; };
    for (uint8_t c : p.shared) mix(c);
    for (const FixedCell& c : p.cells) mix(c.code), mix(c.color);
    return h;
}

struct GoldenCase {
    const char* name;
    uint8_t kind;
    bool reverse;
    const char* omit;
    size_t glyphs;
    uint16_t allowed;
    std::optional<uint8_t> background;
    float diffusion;
    uint64_t expected;
};

// The choices the search makes on a few pictures and settings stay what
// they were when they were recorded: the search may grow faster, never
// choose otherwise.
TEST(SolveFixedSet, MakesTheRecordedChoices) {
    const PaletteLab lab = test_lab();
    const std::vector<Lab> picture = photo(160, 64, 3);
    const GoldenCase cases[] = {
        {"hires", 0, true, "", 256, 0xFFFF, std::nullopt, 0.0f, 0xfc004bce6f01446eull},
        {"hires diffused", 0, true, "", 256, 0xFFFF, std::nullopt, 0.75f, 0x627ff8277fdcb2e8ull},
        {"hires reverse off", 0, false, "", 256, 0xFFFF, std::nullopt, 0.0f, 0xe7d6042b3d1ecd04ull},
        {"hires letters left out", 0, true, "1-26, 65-90", 256, 0xFFFF, std::nullopt, 1.0f, 0x237cba3290cfc89cull},
        {"hires 128 glyphs, fixed background", 0, true, "", 128, 0b1010'0110'1100'1011, uint8_t(6), 0.0f, 0x40a444f73c61e758ull},
        {"mc", 1, true, "", 256, 0xFFFF, std::nullopt, 0.0f, 0x4ced45989e1e17a3ull},
        {"mc diffused", 1, true, "", 256, 0xFFFF, std::nullopt, 0.75f, 0x981dd80502118d5dull},
        {"mc reverse off", 1, false, "", 256, 0xFFFF, std::nullopt, 0.0f, 0x8b4296a7f1716935ull},
        {"mc letters left out", 1, true, "1-26, 65-90", 256, 0xFFFF, std::nullopt, 1.0f, 0xf549516ac16dce22ull},
        {"mc few colours, fixed background", 1, true, "", 256, 0b1010'0110'1100'1011, uint8_t(6), 0.0f, 0xeece984fc9836cd6ull},
        {"ecm", 2, true, "", 256, 0xFFFF, std::nullopt, 0.0f, 0x219815de3ca70f62ull},
        {"ecm diffused", 2, true, "", 256, 0xFFFF, std::nullopt, 0.75f, 0xde73f1324b85da5cull},
        {"ecm letters left out", 2, false, "1-26", 256, 0xFFFF, std::nullopt, 0.0f, 0x9096bdfdcc1b97aull},
        {"ecm few colours, fixed background", 2, true, "", 128, 0b1010'0110'1100'1011, uint8_t(0), 1.0f, 0xbc71589b53e11500ull},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        CharSet s = rule_set(c.glyphs);
        s.reverse = c.reverse;
        s.omit = c.omit;
        auto set = glyph_set_of(s, c.kind);
        ASSERT_TRUE(set) << set.error();
        FixedSearch search{c.kind, c.allowed, {c.background, std::nullopt, std::nullopt, std::nullopt}, c.diffusion};
        const size_t width = c.kind == 1 ? 80 : 160;
        std::vector<Lab> px;
        for (size_t y = 0; y < 64; ++y)
            for (size_t x = 0; x < width; ++x) px.push_back(picture[y * 160 + x * (160 / width)]);
        const FixedPicture got = solve_fixed_set(search, *set, px, width, 64, lab);
        EXPECT_EQ(fingerprint(got), c.expected) << std::hex << "0x" << fingerprint(got) << "ull";
    }
}

}  // namespace
}  // namespace zentaril
