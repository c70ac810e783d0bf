#include "core/convert/dither/diffusion.h"
#include "core/convert/dither/diffusion_reference.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/convert/colour/nearest_colour.h"
#include "core/convert/dither/quantize.h"
#include "dither_fixtures.h"
#include "python_peer.h"

namespace zentaril {
namespace {

using testing::colodore_lab;

// One tap that carries the whole error to the right-hand neighbour: what
// reaches which pixel is then easy to follow.
constexpr DiffusionTap to_the_right[] = {{1, 0, 1.0f}};
constexpr DiffusionTap down_right[] = {{1, 0, 0.5f}, {0, 1, 0.5f}};

struct PeerCase {
    std::string name;
    RgbImage image;
    bool linear;
    bool serpentine;
};

// Runs every case through the Python scan in one process; one line of
// colour numbers a case.
std::vector<std::vector<uint8_t>> run_peer(const std::vector<PeerCase>& cases) {
    const std::string script =
        std::string(ZENTARIL_SOURCE_DIR) + "/tests/core/convert/peers/floyd_steinberg.py";
    const auto input = std::filesystem::temp_directory_path() /
                       ("zentaril_fs_" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream out(input);
        for (const auto& c : colodore_palette())
            out << int(c[0]) << ' ' << int(c[1]) << ' ' << int(c[2]) << ' ';
        char buffer[32];
        for (const PeerCase& c : cases) {
            out << '\n' << (c.linear ? "linear" : "lab") << ' ' << (c.serpentine ? 1 : 0) << ' '
                << c.image.width << ' ' << c.image.height << '\n';
            for (float v : c.image.pixels) {
                std::snprintf(buffer, sizeof buffer, "%.9g ", double(v));
                out << buffer;
            }
        }
    }
    std::vector<std::vector<uint8_t>> results;
    std::istringstream lines(testing::run_python({script}, testing::PythonIo().reading(input)).output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<uint8_t> indices;
        int value = 0;
        while (words >> value) indices.push_back(uint8_t(value));
        results.push_back(std::move(indices));
    }
    std::filesystem::remove(input);
    return results;
}

// A plain square-pixel Floyd-Steinberg scan written independently in Python
// chooses the same colour for every pixel, with the error in Lab (the plain
// entry) and in linear light (the shaped entry at 1 x 1 pixels).
TEST(ErrorDiffusion, MatchesAnIndependentFloydSteinbergScan) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    RgbImage flat = RgbImage::filled(8, 8, 128.0f, 126.0f, 125.0f);
    for (size_t i = 0; i < flat.pixels.size(); i += 7) flat.pixels[i] += 0.3f;
    RgbImage vivid = testing::noise_image(8, 8, 77);
    for (float& v : vivid.pixels) v = v < 128.0f ? 0.0f : 255.0f;
    const std::pair<const char*, RgbImage> images[] = {
        {"noise 1", testing::noise_image(8, 8, 1)}, {"noise 2", testing::noise_image(8, 8, 2)},
        {"noise 3", testing::noise_image(8, 8, 3)}, {"gradient", testing::gradient_image(8, 8)},
        {"nearly flat", flat},                      {"vivid", vivid},
    };
    std::vector<PeerCase> cases;
    for (const auto& [name, image] : images)
        for (bool serpentine : {false, true})
            for (bool linear : {false, true})
                cases.push_back({std::string(name) + (serpentine ? " serpentine" : "") +
                                     (linear ? " linear" : " lab"),
                                 image, linear, serpentine});
    const auto peer = run_peer(cases);
    ASSERT_EQ(peer.size(), cases.size());
    Dither floyd;
    floyd.method = DitherMethod::floyd;
    for (size_t k = 0; k < cases.size(); ++k) {
        const PeerCase& c = cases[k];
        SCOPED_TRACE(c.name);
        floyd.serpentine = c.serpentine;
        const auto ours =
            c.linear ? quantize(c.image, colodore_lab(), floyd, {}, std::nullopt, 1, 1)
                     : quantize_plain(c.image, colodore_lab(), floyd, {}, std::nullopt);
        ASSERT_EQ(peer[k].size(), 64u);
        for (size_t i = 0; i < 64; ++i) EXPECT_EQ(ours[i], peer[k][i]) << "pixel " << i;
    }
}

TEST(ColorBounds, ClampsTightAndRelaxed) {
    const uint16_t mask = 0b111;  // black, white, red
    const ColorBounds b = color_bounds(mask, colodore_lab());
    EXPECT_EQ(b.l_min, colodore_lab()[0].l);
    EXPECT_EQ(b.l_max, colodore_lab()[1].l);
    EXPECT_EQ(b.a_max, colodore_lab()[2].a);

    const Lab far{120.0f, 90.0f, -90.0f};
    const Lab box = clamp_to_bounds(b, far);
    EXPECT_EQ(box.l, b.l_max);
    EXPECT_EQ(box.a, b.a_max);
    EXPECT_EQ(box.b, b.b_min);
    const Lab relaxed = clamp_relaxed(b, far);
    // L 120 lies within the luminance range widened by itself on each side.
    EXPECT_NEAR(relaxed.l, 120.0f, 1e-3f);
    EXPECT_FLOAT_EQ(relaxed.a, b.a_max + (b.a_max - b.a_min) / 2);
    EXPECT_FLOAT_EQ(relaxed.b, b.b_min - (b.b_max - b.b_min) / 2);
    // Past twice the luminance range it is held at its edge.
    EXPECT_NEAR(lightness_to_luminance(clamp_relaxed(b, Lab{200.0f, 0, 0}).l), 2.0f, 1e-4f);
}

TEST(DiffusionPick, ASingleColourMaskGivesThatColourAndNoError) {
    for (bool linear : {false, true}) {
        const DiffusionContext ctx = diffusion_context(colodore_lab(), linear);
        const uint16_t mask = 1u << 7;
        const Rgb wanted = linear ? Rgb{0.2f, 0.5f, 0.9f} : Rgb{40.0f, -20.0f, 30.0f};
        const DiffusionPick pick = diffusion_pick(ctx, wanted, color_bounds(mask, colodore_lab()),
                                                  mask, colodore_lab(), 0.0f, 0, wanted);
        EXPECT_EQ(pick.index, 7);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(pick.box_error[k], 0.0f, 1e-4f);
            EXPECT_NEAR(pick.relaxed_error[k], 0.0f, 1e-3f);
        }
    }
}

// Halfway between black and white the jitter tips the choice; the second
// colour is only taken when the source leaves room for that step in
// luminance, and only when it is in the pair mask.
TEST(DiffusionPick, JitterTipsBetweenTheTwoNearestColours) {
    const DiffusionContext ctx = diffusion_context(colodore_lab(), false);
    const uint16_t mask = 0b11;
    const ColorBounds b = color_bounds(mask, colodore_lab());
    const float mid = (colodore_lab()[0].l + colodore_lab()[1].l) / 2;
    const Rgb wanted{mid, 0.0f, 0.0f};
    struct Case { const char* name; float jitter; uint16_t pair; float source_l; uint8_t expect; };
    const Case cases[] = {
        {"no jitter", 0.0f, 0b11, 60.0f, 0},
        {"pushed light", -0.1f, 0b11, 60.0f, 1},
        {"pushed dark", 0.1f, 0b11, 60.0f, 0},
        {"no room", -0.1f, 0b11, 30.0f, 0},
        {"not a pair", -0.1f, 0b01, 60.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DiffusionPick pick = diffusion_pick(ctx, wanted, b, mask, colodore_lab(), c.jitter,
                                                  c.pair, Rgb{c.source_l, 0.0f, 0.0f});
        EXPECT_EQ(pick.index, c.expect);
    }
}

TEST(ErrorDiffusion, SerpentineRowsRunRightToLeftWithMirroredTaps) {
    const RgbImage image = RgbImage::filled(3, 2, 100.0f, 100.0f, 100.0f);
    const std::vector<uint16_t> masks(6, 0b11);
    const std::vector<uint16_t> near(6, 0);
    const DiffusionKernel kernel{to_the_right, 0.0f, false};
    const auto left_to_right =
        error_diffuse(image, colodore_lab(), masks, {}, kernel, 1.0f, false, false, near);
    const auto serpentine =
        error_diffuse(image, colodore_lab(), masks, {}, kernel, 1.0f, true, false, near);
    const Lab src = srgb_to_lab(100.0f, 100.0f, 100.0f);
    auto l_at = [](const DiffusionResult& r, size_t p) { return r.working[3 * p]; };
    // Row 1 starts at its left end without serpentine, at its right end with.
    EXPECT_EQ(l_at(left_to_right, 3), src.l);
    EXPECT_NE(l_at(left_to_right, 5), src.l);
    EXPECT_EQ(l_at(serpentine, 5), src.l);
    EXPECT_NE(l_at(serpentine, 3), src.l);
    // Row 0 runs left to right either way.
    EXPECT_EQ(l_at(serpentine, 0), src.l);
    EXPECT_EQ(l_at(serpentine, 1), l_at(left_to_right, 1));
}

TEST(ErrorDiffusion, FlaggedPixelsNeitherSendNorReceive) {
    const RgbImage image = testing::noise_image(6, 3, 11);
    const std::vector<uint16_t> masks(18, 0b1000100010001);
    const std::vector<uint16_t> near(18, 0);
    std::vector<uint8_t> flags(18, 0);
    flags[7] = 1;  // (1, 1)
    const DiffusionKernel kernel{down_right, 0.0f, false};
    const auto r = error_diffuse(image, colodore_lab(), masks, flags, kernel, 1.0f, false, false, near);
    const Lab own = srgb_to_lab(image.at(1, 1)[0], image.at(1, 1)[1], image.at(1, 1)[2]);
    EXPECT_EQ(r.working[3 * 7], own.l);  // received nothing
    EXPECT_EQ(r.indices[7], nearest_allowed(own, masks[7], colodore_lab()));
    // (2, 1) gets only what (2, 0) sends down; (1, 2) only what (0, 2) sends right.
    const auto unflagged =
        error_diffuse(image, colodore_lab(), masks, {}, kernel, 1.0f, false, false, near);
    EXPECT_NE(r.working[3 * 8], unflagged.working[3 * 8]);
    EXPECT_NE(r.working[3 * 13], unflagged.working[3 * 13]);
}

// The error a neighbour receives: the relaxed one when it shares the
// sender's mask, the box one when its mask differs or the pixels are wide.
TEST(ErrorDiffusion, NeighboursWithOtherMasksReceiveTheBoxError) {
    const RgbImage image = RgbImage::filled(2, 1, 255.0f, 0.0f, 0.0f);  // far redder than red
    const uint16_t mask = 0b111;
    const DiffusionContext ctx = diffusion_context(colodore_lab(), false);
    const Lab src = srgb_to_lab(255.0f, 0.0f, 0.0f);
    const Rgb own{src.l, src.a, src.b};
    const DiffusionPick pick = diffusion_pick(ctx, own, color_bounds(mask, colodore_lab()), mask,
                                              colodore_lab(), 0.0f, 0, own);
    ASSERT_NE(pick.box_error[1], pick.relaxed_error[1]);
    const std::vector<uint16_t> near(2, 0);
    struct Case { const char* name; uint16_t second_mask; bool wide; const Rgb* error; };
    const Case cases[] = {
        {"same mask", mask, false, &pick.relaxed_error},
        {"other mask", 0b1011, false, &pick.box_error},
        {"wide pixels", mask, true, &pick.box_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint16_t> masks = {mask, c.second_mask};
        const DiffusionKernel kernel{to_the_right, 0.0f, c.wide};
        const auto r = error_diffuse(image, colodore_lab(), masks, {}, kernel, 0.5f, false, false, near);
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(r.working[3 + k], own[k] + (*c.error)[k] * 0.5f * 1.0f);
    }
}

TEST(ErrorDiffusion, NearNarrowsOnlyMasksOfThreeOrMore) {
    const Rgb white{255.0f, 255.0f, 255.0f};
    const RgbImage image = RgbImage::filled(1, 1, white[0], white[1], white[2]);
    const DiffusionKernel kernel{diffusion_taps(7), 0.0f, false};
    struct Case { const char* name; uint16_t mask; uint16_t near; uint8_t expect; };
    const Case cases[] = {
        {"narrowed", 0b1000000000000011, 1u << 15, 15},
        {"no overlap", 0b0000000000000111, 1u << 15, 1},
        {"two colours", 0b1000000000000010, 1u << 15, 1},
        {"no near", 0b1000000000000011, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint16_t> masks = {c.mask};
        const std::vector<uint16_t> near = {c.near};
        EXPECT_EQ(error_diffuse(image, colodore_lab(), masks, {}, kernel, 1.0f, true, true, near)
                      .indices[0],
                  c.expect);
    }
}

// A flat grey a little lighter than palette grey 12: plain diffusion mixes
// in lighter greys now and then to make up the difference, the flat-area
// masks keep the whole area in grey 12.
TEST(ErrorDiffusion, FlatAreasStayInTheirNearColours) {
    const RgbImage image = RgbImage::filled(24, 24, 125.5f, 125.5f, 125.5f);
    ASSERT_LT(lab_distance(srgb_to_lab(125.5f, 125.5f, 125.5f), colodore_lab()[12]), 5.29f);
    const auto near = local_color_bounds(image, colodore_lab(), {});
    for (uint16_t m : near) EXPECT_EQ(m, 1u << 12);
    const auto kernel = diffusion_kernel(7, 1, 1);
    const auto masked =
        error_diffuse_masked(image, colodore_lab(), {}, {}, kernel, 1.0f, true, true);
    for (uint8_t c : masked.indices) EXPECT_EQ(c, 12);
    const std::vector<uint16_t> nothing(image.pixel_count(), 0);
    const auto plain = error_diffuse(image, colodore_lab(), {}, {}, kernel, 1.0f, true, true, nothing);
    EXPECT_NE(plain.indices, masked.indices);
}

TEST(LocalColorBounds, FlatBusyAndIgnoredWindows) {
    RgbImage image = RgbImage::filled(20, 1, 123.0f, 123.0f, 123.0f);
    image.at(10, 0)[0] = 250.0f;  // one bright red dot
    const auto busy = local_color_bounds(image, colodore_lab(), {});
    for (size_t x = 0; x < 20; ++x) {
        SCOPED_TRACE(x);
        const bool sees_dot = x + 4 >= 10 && x <= 14;
        EXPECT_EQ(busy[x], sees_dot ? 0 : 1u << 12);
    }
    std::vector<uint8_t> ignore(20, 0);
    ignore[10] = 1;
    const auto ignored = local_color_bounds(image, colodore_lab(), ignore);
    for (size_t x = 0; x < 20; ++x)
        if (x != 10) {
            EXPECT_EQ(ignored[x], 1u << 12);
        }
    // A window with nothing left in it counts as flat.
    std::vector<uint8_t> all(20, 1);
    EXPECT_EQ(local_color_bounds(image, colodore_lab(), all)[0], 1u << 12);
    EXPECT_TRUE(local_color_bounds(RgbImage{}, colodore_lab(), {}).empty());
}

// Pictures of the size the converter diffuses have their flat-area masks
// kept for the next call with the same pixels: a changed pixel, palette or
// ignore array must each give fresh masks, never the kept ones.
TEST(LocalColorBounds, KeptMasksFollowEveryChangeOfTheirInputs) {
    const size_t w = 64, h = 64;
    const RgbImage grey = RgbImage::filled(w, h, 123.0f, 123.0f, 123.0f);
    RgbImage dotted = grey;
    dotted.at(30, 30)[0] = 250.0f;
    PaletteLab moved = colodore_lab();
    moved[12].l += 10.0f;
    std::vector<uint8_t> ignore_dot(w * h, 0);
    ignore_dot[30 * w + 30] = 1;
    auto sees_dot = [](size_t x, size_t y) { return x + 4 >= 30 && x <= 34 && y + 4 >= 30 && y <= 34; };
    struct Case {
        const char* name;
        const RgbImage* image;
        const PaletteLab* palette;
        const std::vector<uint8_t>* ignore;
        bool dot_busy;
        uint16_t flat_mask;
    };
    const std::vector<uint8_t> none;
    const Case cases[] = {
        {"grey", &grey, &colodore_lab(), &none, false, 1u << 12},
        {"dotted", &dotted, &colodore_lab(), &none, true, 1u << 12},
        {"grey again", &grey, &colodore_lab(), &none, false, 1u << 12},
        {"dot ignored", &dotted, &colodore_lab(), &ignore_dot, false, 1u << 12},
        {"dotted again", &dotted, &colodore_lab(), &none, true, 1u << 12},
        {"palette moved", &grey, &moved, &none, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto masks = local_color_bounds(*c.image, *c.palette, *c.ignore);
        ASSERT_EQ(masks.size(), w * h);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                // An ignored pixel still gets the colours near its own.
                if (!c.ignore->empty() && (*c.ignore)[y * w + x]) continue;
                const bool busy = c.dot_busy && sees_dot(x, y);
                ASSERT_EQ(masks[y * w + x], busy ? 0 : c.flat_mask) << x << ", " << y;
            }
    }
}

TEST(ErrorDiffusion, EmptyPicturesGiveEmptyResults) {
    const auto r = error_diffuse_masked(RgbImage{}, colodore_lab(), {}, {}, diffusion_kernel(7, 2, 1),
                                        1.0f, true, true);
    EXPECT_TRUE(r.indices.empty());
    EXPECT_TRUE(r.working.empty());
}

TEST(ErrorDiffusion, KeepsEveryPixelToItsMask) {
    const RgbImage image = testing::noise_image(40, 24, 21);
    const auto masks = testing::four_colour_cells(40, 24, 4, 8);
    for (uint8_t method = 7; method <= 14; ++method)
        for (auto [pw, ph] : {std::pair{1, 1}, std::pair{2, 1}}) {
            const auto r = error_diffuse_masked(image, colodore_lab(), masks, {},
                                                diffusion_kernel(method, pw, ph), 1.0f, true, true);
            for (size_t i = 0; i < r.indices.size(); ++i)
                EXPECT_TRUE(masks[i] >> r.indices[i] & 1) << int(method) << " pixel " << i;
        }
}

TEST(ErrorDiffusion, SameBytesAtAnyThreadCount) {
    const RgbImage image = testing::gradient_image(160, 200);
    const auto masks = testing::four_colour_cells(160, 200, 4, 8);
    const auto kernel = diffusion_kernel(10, 2, 1);
    const auto [one, many] = testing::one_and_many_threads<std::vector<uint8_t>>([&] {
        return error_diffuse_masked(image, colodore_lab(), {}, {}, kernel, 1.0f, true, true).indices;
    });
    EXPECT_EQ(one, many);
    const auto [mone, mmany] = testing::one_and_many_threads<std::vector<uint8_t>>([&] {
        return error_diffuse_masked(image, colodore_lab(), masks, {}, kernel, 1.0f, true, true).indices;
    });
    EXPECT_EQ(mone, mmany);
}

// The bits of a pick, so that two picks compare exactly, -0 and NaN included.
std::array<uint32_t, 7> pick_bits(const DiffusionPick& pick) {
    std::array<uint32_t, 7> bits = {pick.index};
    for (size_t k = 0; k < 3; ++k) {
        bits[1 + k] = std::bit_cast<uint32_t>(pick.box_error[k]);
        bits[4 + k] = std::bit_cast<uint32_t>(pick.relaxed_error[k]);
    }
    return bits;
}

std::vector<uint32_t> float_bits(const std::vector<float>& values) {
    std::vector<uint32_t> bits(values.size());
    std::memcpy(bits.data(), values.data(), values.size() * sizeof(float));
    return bits;
}

// A palette with colour 9 a copy of colour 3 and colour 14 a copy of colour
// 1: every distance to one equals the distance to its copy, so the rule that
// the lower colour number wins a tie decides every such pick.
PaletteLab palette_with_copies() {
    PaletteLab lab = colodore_lab();
    lab[9] = lab[3];
    lab[14] = lab[1];
    return lab;
}

// The pick finds its nearest colours in lanes; it must give the plain pick's
// bits under every one of the 65535 masks, with and without jitter, in both
// spaces, on wanted colours inside the palette, far outside it, exactly on a
// palette colour, and not numbers.
TEST(DiffusionPick, SameBitsAsThePlainPickUnderEveryMask) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const PaletteLab& palette : {colodore_lab(), palette_with_copies()})
        for (bool linear : {false, true}) {
            SCOPED_TRACE(linear ? "linear" : "lab");
            const DiffusionContext ctx = diffusion_context(palette, linear);
            const Rgb on_colour = ctx.working_palette[3];
            const Rgb lab_like{55.0f, 20.0f, -30.0f};
            const Rgb linear_like{0.3f, 0.1f, 0.6f};
            const Rgb usual = linear ? linear_like : lab_like;
            const std::vector<Rgb> wanted = {usual,
                                             on_colour,
                                             linear ? Rgb{-0.4f, 1.7f, 0.2f}
                                                    : Rgb{130.0f, -140.0f, 150.0f},
                                             Rgb{-0.0f, 0.0f, -0.0f},
                                             Rgb{nan, usual[1], usual[2]},
                                             Rgb{usual[0], inf, -inf}};
            struct Jitter { float value; uint16_t pair; };
            const Jitter jitters[] = {{0.0f, 0}, {0.25f, 0xFFFF}, {-0.3f, 0xFFFF}, {-0.2f, 0x00F0}};
            const bool copies = palette[9] == palette[3];
            for (uint32_t mask = 1; mask <= 0xFFFF; ++mask) {
                // Under the palette with copies only masks holding a colour
                // and its copy test something new.
                if (copies && (mask & 0x208u) != 0x208u && (mask & 0x4002u) != 0x4002u) continue;
                const ColorBounds bounds = color_bounds(uint16_t(mask), palette);
                for (size_t k = 0; k < wanted.size(); ++k) {
                    const Jitter& j = jitters[(mask + k) % 4];
                    const Rgb source = k % 2 ? wanted[k] : usual;
                    const auto fast = diffusion_pick(ctx, wanted[k], bounds, uint16_t(mask), palette,
                                                     j.value, j.pair, source);
                    const auto plain = diffusion_pick_plain(ctx, wanted[k], bounds, uint16_t(mask),
                                                            palette, j.value, j.pair, source);
                    ASSERT_EQ(pick_bits(fast), pick_bits(plain)) << "mask " << mask << " colour " << k;
                }
            }
        }
}

// Eight picks side by side in lanes give, lane by lane, the bits of one
// pick each: every mask, with and without jitter and the relaxed error, in
// both spaces, on wanted colours of every kind the chain meets (dark ones on
// the straight part of the Lab curve, bright ones past the range of the
// lanes' root, out of gamut, signed zeros, not numbers, infinities), with
// the source's lightness inside and outside each mask's range.
TEST(DiffusionPick, LanesGiveTheBitsOfOnePickEach) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Rgb> linear_wanted = {
        {0.3f, 0.1f, 0.6f},    {0.002f, 0.001f, 0.004f}, {80.0f, 90.0f, 70.0f},
        {-0.4f, 1.7f, 0.2f},   {-0.0f, 0.0f, -0.0f},     {nan, 0.1f, 0.6f},
        {0.3f, inf, -inf},     {0.9f, 0.95f, 1.0f},      {0.05f, 0.2f, 0.01f},
        {1e-30f, 0.5f, 0.25f}, {0.2f, 0.2f, 0.2f}};
    const std::vector<Rgb> lab_wanted = {{55.0f, 20.0f, -30.0f}, {130.0f, -140.0f, 150.0f},
                                         {-0.0f, 0.0f, -0.0f},   {nan, 1.0f, 2.0f},
                                         {20.0f, inf, -inf},     {97.0f, -3.0f, 4.0f}};
    struct Jitter { float value; uint16_t pair; };
    const Jitter jitters[] = {{0.0f, 0}, {0.25f, 0xFFFF}, {-0.3f, 0xFFFF}, {-0.2f, 0x00F0}};
    const float lightness[] = {50.0f, 5.0f, 95.0f};
    for (const PaletteLab& palette : {colodore_lab(), palette_with_copies()})
        for (bool linear : {true, false}) {
            SCOPED_TRACE(linear ? "linear" : "lab");
            const DiffusionContext ctx = diffusion_context(palette, linear);
            const std::vector<Rgb>& wanted = linear ? linear_wanted : lab_wanted;
            const bool copies = palette[9] == palette[3];
            // Lane k of a pick takes mask `first + k` (a mask past 0xFFFF
            // wraps round to a low one) and the wanted colour after the
            // last lane's.
            size_t next = 0;
            for (uint32_t first = 1; first <= 0xFFFF; first += copies ? 61 : 5)
                for (bool relaxed : {true, false}) {
                    const Jitter& j = jitters[(first / 5) % 4];
                    const float source_l = lightness[first % 3];
                    PickLanes lanes;
                    uint16_t masks[8];
                    Rgb wants[8];
                    ColorBounds bounds[8];
                    for (size_t k = 0; k < 8; ++k) {
                        masks[k] = uint16_t((first + k - 1) % 0xFFFF + 1);
                        wants[k] = wanted[next++ % wanted.size()];
                        bounds[k] = color_bounds(masks[k], palette);
                        const float b[6] = {bounds[k].l_min, bounds[k].l_max, bounds[k].a_min,
                                            bounds[k].a_max, bounds[k].b_min, bounds[k].b_max};
                        for (size_t q = 0; q < 6; ++q) lanes.bounds[q][k] = b[q];
                        for (size_t q = 0; q < 3; ++q) lanes.wanted[q][k] = wants[k][q];
                        lanes.mask[k] = masks[k];
                        lanes.pair_mask[k] = j.pair;
                    }
                    diffusion_pick_lanes(ctx, palette, j.value, source_l, relaxed, lanes);
                    for (size_t k = 0; k < 8; ++k) {
                        const DiffusionPick one = diffusion_pick_lit(
                            ctx, wants[k], bounds[k], masks[k], palette, j.value, j.pair, source_l,
                            relaxed);
                        DiffusionPick lane;
                        lane.index = lanes.index[k];
                        for (size_t q = 0; q < 3; ++q) {
                            lane.box_error[q] = lanes.box_error[q][k];
                            lane.relaxed_error[q] = lanes.relaxed_error[q][k];
                        }
                        ASSERT_EQ(pick_bits(lane), pick_bits(one))
                            << "mask " << masks[k] << " lane " << k << " relaxed " << relaxed;
                    }
                }
        }
}

// `diffusion_pick_lit` is `diffusion_pick` with the source's lightness
// given; without the relaxed error it leaves that equal to the box error.
TEST(DiffusionPick, WithTheLightnessGivenIsThePick) {
    for (bool linear : {true, false}) {
        const DiffusionContext ctx = diffusion_context(colodore_lab(), linear);
        const Rgb wanted = linear ? Rgb{0.3f, 0.1f, 0.6f} : Rgb{55.0f, 20.0f, -30.0f};
        const Rgb source = linear ? Rgb{0.2f, 0.15f, 0.5f} : Rgb{48.0f, 10.0f, -20.0f};
        for (uint16_t mask : {uint16_t(0x0003), uint16_t(0x0F0F), uint16_t(0xFFFF)}) {
            const ColorBounds bounds = color_bounds(mask, colodore_lab());
            const float l = diffusion_source_lightness(ctx, source);
            const DiffusionPick pick =
                diffusion_pick(ctx, wanted, bounds, mask, colodore_lab(), 0.2f, 0xFFFF, source);
            EXPECT_EQ(pick_bits(diffusion_pick_lit(ctx, wanted, bounds, mask, colodore_lab(), 0.2f,
                                                   0xFFFF, l, true)),
                      pick_bits(pick));
            const DiffusionPick boxed =
                diffusion_pick_lit(ctx, wanted, bounds, mask, colodore_lab(), 0.2f, 0xFFFF, l, false);
            EXPECT_EQ(boxed.index, pick.index);
            for (size_t q = 0; q < 3; ++q) {
                EXPECT_EQ(std::bit_cast<uint32_t>(boxed.box_error[q]),
                          std::bit_cast<uint32_t>(pick.box_error[q]));
                EXPECT_EQ(std::bit_cast<uint32_t>(boxed.relaxed_error[q]),
                          std::bit_cast<uint32_t>(pick.box_error[q]));
            }
        }
    }
}

// A picture with pixels the scan must take as they come: colours outside the
// sRGB cube, not numbers, and exact copies of one another.
RgbImage awkward_image(size_t w, size_t h) {
    RgbImage image = testing::noise_image(w, h, 5);
    image.at(3, 1)[0] = std::numeric_limits<float>::quiet_NaN();
    image.at(7, 2)[1] = -40.0f;
    image.at(8, 2)[2] = 400.0f;
    image.at(2, 5)[0] = std::numeric_limits<float>::infinity();
    for (size_t x = 10; x < 20; ++x)
        for (size_t k = 0; k < 3; ++k) image.at(x, 6)[k] = 121.0f;
    return image;
}

// The fast scan against the plain one, bit for bit in colour numbers and in
// working colours: every kernel, square, wide and tall pixels (with their
// jitter), serpentine on and off, linear light and Lab, cell masks of one,
// two and four colours or none, frozen pixels, flat-area narrowing, pixels
// without colours and a weaker strength.
TEST(ErrorDiffusion, SameBitsAsThePlainScan) {
    const size_t w = 24, h = 16, n = w * h;
    const RgbImage image = awkward_image(w, h);
    const RgbImage flat = RgbImage::filled(w, h, 125.5f, 125.5f, 125.5f);
    const std::vector<uint16_t> none;
    const auto four = testing::four_colour_cells(w, h, 4, 8);
    const auto two = testing::cell_masks(w, h, 8, 8, {0b11, 0b1000000100, 0b100000001000000});
    auto holes = four;
    for (size_t i = 0; i < n; i += 7) holes[i] = i % 2 ? uint16_t(0) : uint16_t(1u << (i % 16));
    std::vector<uint8_t> frozen(n, 0);
    for (size_t i = 0; i < n; i += 5) frozen[i] = 1;
    struct Masks { const char* name; const RgbImage* image; const std::vector<uint16_t>* masks; bool freeze; };
    const Masks sets[] = {{"all colours", &image, &none, false},
                          {"four-colour cells", &image, &four, false},
                          {"two-colour cells", &image, &two, true},
                          {"single colours and holes", &image, &holes, true},
                          {"flat area", &flat, &none, false}};
    for (const Masks& set : sets) {
        const std::vector<uint16_t> near = local_color_bounds(*set.image, colodore_lab(), {});
        const std::vector<uint8_t> no_diffusion = set.freeze ? frozen : std::vector<uint8_t>{};
        for (uint8_t method = 7; method <= 14; ++method)
            for (auto [pw, ph] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{1, 2}})
                for (bool serpentine : {false, true})
                    for (bool linear : {false, true}) {
                        SCOPED_TRACE(std::string(set.name) + " method " + std::to_string(method) +
                                     " pixel " + std::to_string(pw) + "x" + std::to_string(ph) +
                                     (serpentine ? " serpentine" : "") + (linear ? " linear" : ""));
                        const DiffusionKernel kernel = diffusion_kernel(method, size_t(pw), size_t(ph));
                        const float strength = method % 2 ? 1.0f : 0.7f;
                        const auto fast = error_diffuse(*set.image, colodore_lab(), *set.masks,
                                                        no_diffusion, kernel, strength, serpentine,
                                                        linear, near);
                        const auto plain = error_diffuse_plain(*set.image, colodore_lab(),
                                                               *set.masks, no_diffusion, kernel,
                                                               strength, serpentine, linear, near);
                        ASSERT_EQ(fast.indices, plain.indices);
                        ASSERT_EQ(float_bits(fast.working), float_bits(plain.working));
                    }
    }
}

// A larger picture at the sizes the converter uses, where the pre-pass runs
// in parallel: the same bits as the plain scan on one thread and on many.
TEST(ErrorDiffusion, SameBitsAsThePlainScanAtAnyThreadCount) {
    const RgbImage image = testing::gradient_image(160, 200);
    const auto masks = testing::four_colour_cells(160, 200, 4, 8);
    const auto near = local_color_bounds(image, colodore_lab(), {});
    const auto kernel = diffusion_kernel(7, 2, 1);
    const auto plain =
        error_diffuse_plain(image, colodore_lab(), masks, {}, kernel, 1.0f, true, true, near);
    const auto [one, many] = testing::one_and_many_threads<std::vector<float>>([&] {
        return error_diffuse(image, colodore_lab(), masks, {}, kernel, 1.0f, true, true, near)
            .working;
    });
    EXPECT_EQ(float_bits(one), float_bits(plain.working));
    EXPECT_EQ(float_bits(many), float_bits(plain.working));
}

}  // namespace
}  // namespace zentaril
