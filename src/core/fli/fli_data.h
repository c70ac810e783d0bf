#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/settings/settings.h"

namespace zentaril {

// The hardware form of an FLI picture, derived from its pixels alone, so that
// hand edits that break the FLI rules are encoded as well as the C64 allows.
//
// Kind 0 is AFLI (hires: two colours an 8 x 1 cell, 296 x 200 right of a
// band of 24 columns), kind 1 multicolor FLI (wide pixels: the background,
// two colours a 4 x 1 cell and one colour RAM colour a 4 x 8 cell, 148 x 200
// right of a band of 12 columns). Colour lines run from 0 to 196; lines 197
// to 199 show line 196's colours.

inline constexpr uint8_t fli_kind_afli = 0;
inline constexpr uint8_t fli_kind_multicolor = 1;

// The picture width, the full screen width and the FLI bug band of a kind.
[[nodiscard]] constexpr size_t fli_picture_width(uint8_t kind) { return kind ? 148 : 296; }
[[nodiscard]] constexpr size_t fli_full_width(uint8_t kind) { return kind ? 160 : 320; }
[[nodiscard]] constexpr size_t fli_band_width(uint8_t kind) { return kind ? 12 : 24; }
[[nodiscard]] constexpr size_t fli_cell_width(uint8_t kind) { return kind ? 4 : 8; }

struct FliData {
    // One pixel code a full-width pixel, full width x 200, row by row; 0 in
    // the band. AFLI: 1 shows the low byte's colour, 0 the high byte's.
    // Multicolor: 0 the background, 1 the low byte, 2 the high byte, 3 the
    // colour RAM colour.
    std::vector<uint8_t> codes;
    // 40 values a line, 200 lines: low byte the colour of code 1 (the
    // screen byte's upper nybble), high byte that of AFLI code 0 or
    // multicolor code 2. Lines 197 to 199 repeat line 196.
    std::vector<uint16_t> cell_colors;
    // Multicolor only: 40 x 25 colours, cells row by row.
    std::optional<std::vector<uint8_t>> color_ram;
    // Multicolor only: the background (0 when the picture has none).
    std::optional<uint8_t> background;
    bool multicolor = false;

    friend bool operator==(const FliData&, const FliData&) = default;
};

// What the encoder gives: the picture as the C64 shows it (picture width x
// 200), one flag a pixel where that differs from the given pixel, and the
// data.
struct FliEncoding {
    std::vector<uint8_t> shown;
    std::vector<uint8_t> unshown;
    FliData data;
};

// The Euclidean Lab distance between every two palette entries.
using ColorDistances = std::array<std::array<float, 16>, 16>;
[[nodiscard]] ColorDistances color_distances(const PaletteRgb& palette);

// A colour of a cell line and its number of pixels.
struct ColorCount {
    uint8_t color = 0;
    uint32_t count = 0;
};

// The pair chosen for one cell line, with its summed cost.
struct CellPair {
    float cost = 0.0f;
    uint8_t first = 0;
    uint8_t second = 0;
};

// Chooses two colours for one cell line from the colours present (in
// candidate order), given zero to two colours that the line shows anyway:
// every pair (ci, cj), j >= i, is priced by the summed distance of each
// pixel to its nearest of ci, cj and the fixed colours; the first cheapest
// pair wins.
[[nodiscard]] CellPair pick_cell_pair(std::span<const ColorCount> counts,
                                      std::span<const uint8_t> fixed,
                                      const ColorDistances& distances);

// Encodes the picture's pixels (only their low four bits count) of kind 0
// or 1; the background is used by multicolor only. The pixel count must be
// the kind's picture size: any other is an internal error.
[[nodiscard]] FliEncoding encode_fli(std::span<const uint8_t> pixels, uint8_t kind,
                                     std::optional<uint8_t> background, const PaletteRgb& palette);

// The colours of every full-width pixel, full width x 200, band included.
[[nodiscard]] std::vector<uint8_t> render_fli(const FliData& data);

// Full-width rows without the kind's band.
[[nodiscard]] std::vector<uint8_t> crop_fli_band(std::span<const uint8_t> pixels, uint8_t kind);

// The picture the data shows, without the band.
[[nodiscard]] Picture fli_data_to_picture(const FliData& data);

}  // namespace zentaril
