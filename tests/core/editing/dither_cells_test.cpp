#include "core/editing/dither_cells.h"

#include <gtest/gtest.h>

#include "core/convert/colour/palette.h"

namespace zentaril {
namespace {

// A piece whose left half is one palette colour and right half another.
RgbImage two_halves(size_t w, size_t h, uint8_t left, uint8_t right) {
    const PaletteRgb& rgb = colodore_palette();
    RgbImage image = RgbImage::filled(w, h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (size_t k = 0; k < 3; ++k)
                image.at(x, y)[k] = float(rgb[x < w / 2 ? left : right][k]);
    return image;
}

DitherPiece piece_of(const RgbImage& image, const std::vector<uint8_t>& mask,
                     std::optional<DitherCells> cells, uint16_t allowed = 0xFFFF) {
    DitherPiece piece;
    piece.image = &image;
    piece.mask = mask;
    piece.palette = palette_to_lab(colodore_palette());
    piece.allowed = allowed;
    piece.cells = cells;
    return piece;
}

TEST(DitherCells, WithoutARuleEveryPixelMayUseTheAllowedColours) {
    const RgbImage image = two_halves(8, 4, 2, 6);
    const std::vector<uint8_t> mask(32, 0);
    for (const DitherContext& context :
         {DitherContext::none(), DitherContext::mix(), DitherContext::edges()})
        EXPECT_EQ(dither_cells(piece_of(image, mask, std::nullopt, 0x0F0F), context),
                  std::vector<uint16_t>(32, 0x0F0F));
}

TEST(DitherCells, EachCellChoosesItsColoursAndKeepsTheFreeOnes) {
    const RgbImage image = two_halves(8, 4, 2, 6);  // red left, blue right
    const std::vector<uint8_t> mask(32, 1);
    struct Case {
        const char* name;
        DitherCells cells;
        uint16_t allowed;
        uint16_t left, right;
    };
    const Case cases[] = {
        {"one colour each", {4, 4, 1, 0}, 0xFFFF, 1u << 2, 1u << 6},
        {"free black everywhere", {4, 2, 1, 1}, 0xFFFF, 1u << 2 | 1, 1u << 6 | 1},
        // Free colours are kept even where they are not allowed.
        {"free but not allowed", {4, 4, 1, 1u << 15}, 0x00FF, 1u << 2 | 1u << 15,
         1u << 6 | 1u << 15},
        {"none chosen", {4, 4, 0, 1u << 3}, 0xFFFF, 1u << 3, 1u << 3},
        {"nothing at all", {4, 4, 0, 0}, 0xFFFF, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const DitherContext& context : {DitherContext::none(), DitherContext::mix()}) {
            const std::vector<uint16_t> masks =
                dither_cells(piece_of(image, mask, c.cells, c.allowed), context);
            ASSERT_EQ(masks.size(), 32u);
            for (size_t y = 0; y < 4; ++y)
                for (size_t x = 0; x < 8; ++x)
                    EXPECT_EQ(masks[y * 8 + x], x < 4 ? c.left : c.right) << x << "," << y;
        }
    }
}

// Pixels outside the region must not sway their cell's choice.
TEST(DitherCells, PixelsOutsideTheRegionDoNotCount) {
    const RgbImage image = two_halves(8, 4, 2, 6);
    std::vector<uint8_t> mask(32, 0);
    for (size_t y = 0; y < 4; ++y) mask[y * 8 + 3] = 1;  // one red column of the first cell
    const std::vector<uint16_t> masks =
        dither_cells(piece_of(image, mask, DitherCells{8, 4, 1, 0}), DitherContext::mix());
    EXPECT_EQ(masks, std::vector<uint16_t>(32, 1u << 2));
}

}  // namespace
}  // namespace zentaril
