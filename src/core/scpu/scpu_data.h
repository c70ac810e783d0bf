#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/convert/colour/palette.h"
#include "core/result.h"
#include "core/scpu/scpu_cells.h"
#include "core/settings/enums.h"

namespace zentaril {

// The SuperCPU picture in its C64 form: one code a pixel (0 the 4 x 1
// cell's background, 1-3 the cell's three colours), each cell's colours and
// each 4 x 1 cell's background (one colour across a badline).
struct ScpuData {
    std::vector<uint8_t> codes;                   // 32,000, y x 160 + x
    std::vector<std::array<uint8_t, 3>> cells;    // 1,000, row x 40 + column
    std::vector<uint8_t> backgrounds;             // 8,000, y x 40 + column

    friend bool operator==(const ScpuData&, const ScpuData&) = default;
};

// A picture encoded: what the C64 shows, where that differs from the
// picture (0 or 1 a pixel), and the data.
struct ScpuEncoding {
    std::vector<uint8_t> shown;
    std::vector<uint8_t> differs;
    ScpuData data;
};

inline constexpr size_t scpu_data_size = 18000;

// Encodes 160 x 200 pixels (only their low four bits count), trying the
// stored cells and backgrounds first and keeping them wherever they show the
// pixels exactly, so an unedited picture costs one evaluation a cell. Where
// they don't, each cell searches its 11 most frequent colours for the
// cheapest triple and each line its own colours for a background, and each
// badline the colours on it. With a C64C the background never lands on a
// pixel its grey dot would cover. The stored codes are not read.
[[nodiscard]] ScpuEncoding encode_scpu(std::span<const uint8_t> pixels, const ScpuData& stored,
                                       const PaletteRgb& palette, VicModel vic);

// The colour of every pixel as the data shows it.
[[nodiscard]] std::vector<uint8_t> render_scpu(const ScpuData& data);

// The 18,000 bytes: the bitmap in the Koala layout, the screen, the colour
// RAM and the 8,000 backgrounds, line by line.
[[nodiscard]] std::vector<uint8_t> scpu_data_bytes(const ScpuData& data);

// The data of 18,000 bytes; a badline's 40 backgrounds all become the first
// of them, since the C64 can only show one there.
[[nodiscard]] Result<ScpuData> decode_scpu_data(std::span<const uint8_t> bytes);

}  // namespace zentaril
