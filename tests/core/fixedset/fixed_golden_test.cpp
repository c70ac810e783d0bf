#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/fixedset/fixed_solver.h"
#include "fixedset_fixtures.h"

namespace zentaril {
namespace {

using testing::rule_set;
using testing::test_lab;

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
                                     40.0f * std::sin(6.0f * u + 2.0f * v) + noise * 0.5f,
                                     35.0f * std::cos(5.0f * v - 3.0f * u) - noise * 0.5f};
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
        {"hires", 0, true, "", 256, 0xFFFF, std::nullopt, 0.0f, 0xdaaf82bd1a0b5666ull},
        {"hires diffused", 0, true, "", 256, 0xFFFF, std::nullopt, 0.75f, 0xd33fb414205bfbc6ull},
        {"hires reverse off", 0, false, "", 256, 0xFFFF, std::nullopt, 0.0f, 0x7a4ac9607917dea4ull},
        {"hires letters left out", 0, true, "1-26, 65-90", 256, 0xFFFF, std::nullopt, 1.0f, 0x6d65d73736b19a84ull},
        {"hires 128 glyphs, fixed background", 0, true, "", 128, 0b1010'0110'1100'1011, uint8_t(6), 0.0f, 0xea3a945e6ec256e7ull},
        {"mc", 1, true, "", 256, 0xFFFF, std::nullopt, 0.0f, 0x776465be1c69f031ull},
        {"mc diffused", 1, true, "", 256, 0xFFFF, std::nullopt, 0.75f, 0xcb6b511d8c56266ull},
        {"mc reverse off", 1, false, "", 256, 0xFFFF, std::nullopt, 0.0f, 0xef97539c721f81d9ull},
        {"mc letters left out", 1, true, "1-26, 65-90", 256, 0xFFFF, std::nullopt, 1.0f, 0x48e67e068bd2a3b2ull},
        {"mc few colours, fixed background", 1, true, "", 256, 0b1010'0110'1100'1011, uint8_t(6), 0.0f, 0xbb4ff1e4966b7c3aull},
        {"ecm", 2, true, "", 256, 0xFFFF, std::nullopt, 0.0f, 0x41bdf6a45eb80be9ull},
        {"ecm diffused", 2, true, "", 256, 0xFFFF, std::nullopt, 0.75f, 0x7d2294f7990ee2f2ull},
        {"ecm letters left out", 2, false, "1-26", 256, 0xFFFF, std::nullopt, 0.0f, 0xad1e702d3f421130ull},
        {"ecm few colours, fixed background", 2, true, "", 128, 0b1010'0110'1100'1011, uint8_t(0), 1.0f, 0xe59dbc05ad08dfddull},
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
