#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/settings/settings.h"

namespace zentaril {

// The SuperCPU multicolor picture: 160 x 200 wide pixels in 4 x 8 cells of
// three colours each (the Koala layout), and a background for every 4 x 1
// cell, which the viewer writes to $D021 once a phi2 cycle. A character
// row's first line, its badline, has one background for all 40 cells.

inline constexpr size_t scpu_width = 160;
inline constexpr size_t scpu_height = 200;
inline constexpr size_t scpu_pixels = scpu_width * scpu_height;
inline constexpr size_t scpu_columns = 40;
inline constexpr size_t scpu_rows = 25;
inline constexpr size_t scpu_cells = scpu_columns * scpu_rows;
inline constexpr size_t scpu_backgrounds = scpu_columns * scpu_height;

// Whether the background may not show at pixel (x, y): a C64C's VIC-II
// shows a light grey dot where the viewer writes $D021, which falls on the
// last pixel of a 4 x 1 cell. Off the badlines every cell's last pixel but
// the line's last is hit; on a badline the writes pause and only columns 37
// and 38 are hit.
[[nodiscard]] constexpr bool scpu_barred(size_t x, size_t y, bool c64c) {
    if (!c64c || x % 4 != 3) return false;
    return y % 8 != 0 ? x != 159 : x == 151 || x == 155;
}

// What every step of one SuperCPU solve reads, built once by `solve_scpu`.
struct ScpuContext {
    const std::optional<EdgeMask>& edges;
    std::span<const Lab> lab_target;  // 160 x 200, row by row
    const RgbImage& target;           // 160 x 200
    PaletteRgb palette{};
    PaletteLab lab_palette{};
    Dither dither;
    uint16_t allowed = 0xFFFF;  // never 0
    bool reserve_set = false;
    uint8_t reserve = 0;  // below 16 when set
    bool best = false;
    bool c64c = false;
};

// One colour triple of one cell: the badline's cost under every background,
// the backgrounds chosen for lines 1-7 (entry 0 stays 0: line 0 takes the
// row's badline colour) and their summed cost, and the colours of codes
// %01, %10 and %11 (screen high nybble, screen low nybble, colour RAM).
struct ScpuCandidate {
    std::array<float, 16> line0{};
    std::array<uint8_t, 8> backgrounds{};
    float rest = 0.0f;
    std::array<uint8_t, 3> colors{};

    [[nodiscard]] float total(uint8_t badline) const { return line0[badline & 15] + rest; }
};

// A whole picture's cell colours, 4 x 1 backgrounds and the search's
// ranked choices, which the refinement picks among.
struct ScpuCellSolution {
    std::vector<std::array<uint8_t, 3>> cells;         // 1,000, row x 40 + column
    std::vector<uint8_t> backgrounds;                  // 8,000, line x 40 + column
    std::vector<std::vector<ScpuCandidate>> candidates;  // per cell, best first
    std::vector<std::vector<uint8_t>> badlines;        // per character row, best first

    // The hint that carries nothing: no cells, no backgrounds, no candidate
    // lists and 25 empty badline lists.
    [[nodiscard]] static ScpuCellSolution empty() {
        ScpuCellSolution out;
        out.badlines.resize(scpu_rows);
        return out;
    }
};

// The mask of one pixel: its cell's three colours and, unless the dot rule
// withholds it there, its 4 x 1 background.
[[nodiscard]] constexpr uint16_t scpu_pixel_mask(const std::array<uint8_t, 3>& cell,
                                                 uint8_t background, bool barred) {
    uint16_t m = uint16_t((1u << (cell[0] & 15)) | (1u << (cell[1] & 15)) | (1u << (cell[2] & 15)));
    if (!barred) m = uint16_t(m | (1u << (background & 15)));
    return m;
}

// Every pixel's permitted colours (bit n for colour n), row by row. A
// solution with fewer than 1,000 cells or 8,000 backgrounds is an internal
// error.
[[nodiscard]] std::vector<uint16_t> scpu_pixel_color_masks(const ScpuCellSolution& solution,
                                                           bool c64c);

}  // namespace zentaril
