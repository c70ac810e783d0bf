#include "core/convert/cells/cells.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "core/convert/cells/cell_choice.h"
#include "core/convert/dither/quantize.h"
#include "peer_util.h"
#include "photo_fixtures.h"

namespace zentaril {
namespace {

using testing::photo_like;

struct Fixture {
    Settings settings = default_settings();
    PaletteLab palette = palette_to_lab(colodore_palette());
    RgbImage target;
    std::vector<Lab> lab;

    Fixture(Format format, size_t w, size_t h) {
        settings.format = format;
        settings.w = w;
        settings.h = h;
        target = photo_like(w, h, 3);
        lab = colors_to_lab(target.pixels);
    }
    std::optional<CellChoice> solve(uint16_t allowed, DitherMethod method, size_t effort) const {
        const FormatInfo& info = format_info(settings.format);
        return solve_cells(lab, target.width, target.height, palette, info.cells, settings, allowed,
                           method, info.px_w, info.px_h, effort);
    }
};

TEST(SolveCells, KoalaUsesTheSetBackgroundEvenWhenItIsNotAllowed) {
    Fixture f(Format::koala, 160, 200);
    f.settings.cells.bg = 6;
    const auto cells = f.solve(0xFFFF & ~(1 << 6), DitherMethod::none, 1);
    ASSERT_TRUE(cells);
    EXPECT_EQ(cells->background, 6);
    for (uint16_t m : cells->masks) {
        EXPECT_TRUE(m >> 6 & 1);
        EXPECT_LE(std::popcount(m), 4);
    }
}

TEST(SolveCells, AReserveColourIsInEveryCellAndLeavesTwoFreeColours) {
    Fixture f(Format::koala, 160, 200);
    f.settings.cells.reserve = 1;
    for (std::optional<uint8_t> bg : {std::optional<uint8_t>(), std::optional<uint8_t>(1)}) {
        f.settings.cells.bg = bg;
        const auto cells = f.solve(0xFFFF, DitherMethod::none, 1);
        ASSERT_TRUE(cells && cells->background);
        const uint8_t b = *cells->background;
        SCOPED_TRACE(int(b));
        EXPECT_EQ(cells->masks.size(), 40u * 25);
        for (uint16_t m : cells->masks) {
            EXPECT_TRUE(m >> 1 & 1);
            EXPECT_TRUE(m >> b & 1);
            EXPECT_EQ(std::popcount(m), b == 1 ? 3 : 4);
        }
    }
}

TEST(SolveCells, KeepsOneAlternativeAtEffortOneAndUpToEffortAbove) {
    for (Format format : {Format::hires, Format::koala}) {
        const FormatInfo& info = format_info(format);
        // A part of a picture is enough: the cells do not know where they are.
        Fixture f(format, info.w / 4, info.h / 4);
        const auto fast = f.solve(0xFFFF, DitherMethod::bayer4, 1);
        const auto best = f.solve(0xFFFF, DitherMethod::bayer4, 32);
        ASSERT_TRUE(fast && best);
        EXPECT_EQ(fast->cell_w, info.cells.cw);
        EXPECT_EQ(fast->cell_h, info.cells.ch);
        for (size_t i = 0; i < fast->masks.size(); ++i) {
            ASSERT_EQ(fast->alternatives[i], std::vector<uint16_t>{fast->masks[i]});
            ASSERT_LE(best->alternatives[i].size(), 32u);
            ASSERT_GE(best->alternatives[i].size(), 2u);
            ASSERT_EQ(best->alternatives[i].front(), best->masks[i]);
        }
        // Free cells hold two colours, background cells the background and three.
        for (uint16_t m : best->masks)
            EXPECT_LE(std::popcount(m), format == Format::hires ? 2 : 4);
    }
}

TEST(SolveCells, AHiresPictureWithOneAllowedColourPairsItWithItself) {
    Fixture f(Format::hires, 320, 200);
    const auto cells = f.solve(1 << 11, DitherMethod::pair2, 1);
    ASSERT_TRUE(cells);
    EXPECT_FALSE(cells->background);
    for (uint16_t m : cells->masks) ASSERT_EQ(m, 1 << 11);
}

TEST(SolveCells, GivesNothingForFormatsWithoutCells) {
    Fixture f(Format::hires16, 320, 200);
    EXPECT_FALSE(f.solve(0xFFFF, DitherMethod::none, 1));
    const PixelMasks masks = pixel_masks(f.lab, 320, 200, f.palette, format_info(Format::hires16).cells,
                                         f.settings, 0x00FF);
    EXPECT_EQ(masks.masks, std::vector<uint16_t>(320 * 200, 0x00FF));
    EXPECT_FALSE(masks.background);
}

TEST(PixelMasks, SpreadTheCellsOfTheSettingsMethod) {
    Fixture f(Format::koala, 80, 96);
    f.settings.dither.method = DitherMethod::bayer2;
    const CellRule& rule = format_info(Format::koala).cells;
    const PixelMasks masks = pixel_masks(f.lab, 80, 96, f.palette, rule, f.settings, 0xFFFF);
    const auto cells = f.solve(0xFFFF, DitherMethod::none, 1);
    EXPECT_EQ(masks.background, cells->background);
    EXPECT_EQ(masks.masks, expand_cell_masks(cells->masks, 80, 96, 4, 8));
}

TEST(QuantizeCells, KeepsEveryPixelInsideItsCell) {
    const size_t w = 80, h = 64;
    Fixture f(Format::koala, w, h);
    const std::optional<EdgeMask> no_edges;
    for (DitherMethod method : {DitherMethod::none, DitherMethod::bayer4, DitherMethod::pair2,
                                DitherMethod::floyd}) {
        SCOPED_TRACE(int(method));
        f.settings.dither.method = method;
        const auto cells = f.solve(0x7FFE, method, 1);
        const CellQuantizeJob job{0x7FFE, w, h, f.target, f.palette, f.settings.dither, no_edges, 2, 1};
        const auto pixels = quantize_cells(job, &*cells);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                ASSERT_TRUE(cells->masks[(y / 8) * (w / 4) + x / 4] >> pixels[y * w + x] & 1);
    }
}

TEST(QuantizeCells, WithoutCellsUsesTheAllowedMaskOrNoMasks) {
    Fixture f(Format::hires16, 320, 200);
    const std::optional<EdgeMask> no_edges;
    f.settings.dither.method = DitherMethod::floyd;
    const CellQuantizeJob all{0xFFFF, 320, 200, f.target, f.palette, f.settings.dither, no_edges, 1, 1};
    EXPECT_EQ(quantize_cells(all, nullptr), quantize(f.target, f.palette, f.settings.dither, {}, no_edges, 1, 1));
    const CellQuantizeJob some{0x00F0, 320, 200, f.target, f.palette, f.settings.dither, no_edges, 1, 1};
    for (uint8_t c : quantize_cells(some, nullptr)) ASSERT_TRUE(0x00F0 >> c & 1);
}

TEST(SolveCells, IsTheSameAtOneThreadAndAtMany) {
    Fixture koala(Format::koala, 80, 96);
    Fixture hires(Format::hires, 160, 96);
    auto [one, many] = test::at_one_and_many_threads([&] {
        std::vector<uint16_t> out;
        for (const Fixture* f : {&koala, &hires}) {
            const auto cells = f->solve(0xFFFF, DitherMethod::pair4, 32);
            for (const auto& alt : cells->alternatives) out.insert(out.end(), alt.begin(), alt.end());
            out.push_back(cells->background.value_or(99));
        }
        return out;
    });
    EXPECT_EQ(one, many);
}

}  // namespace
}  // namespace zentaril
