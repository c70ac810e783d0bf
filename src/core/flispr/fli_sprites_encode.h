#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/flispr/fli_sprites_split.h"

namespace zentaril {

// The layers of an FLI + sprites picture in the form the VIC-II reads them.
struct FliSpritesData {
    // 25 character rows of 320 bytes; 8 bytes a cell, its lines top down.
    std::vector<uint8_t> bitmap;
    // Screen s serves line pair 4r + s of character row r: (first << 4) |
    // second of each cell, 40 x 25, row by row.
    std::array<std::vector<uint8_t>, 4> screens;
    // One 63-byte multicolor sprite block a band, in `sprite_bands` order.
    std::array<std::array<uint8_t, 63>, 36> blocks{};
    std::optional<std::vector<uint8_t>> color_ram;  // multicolor only
};

[[nodiscard]] FliSpritesData encode_fli_sprites(const FliSpritesLayers& layers);

// The C64 data of a picture, no load address: bitmap, screens 0-3, (colour
// RAM and background for multicolor), $D025, $D026, the 36 band colours and
// the 36 blocks padded to 64 bytes. 14,342 bytes hires, 15,343 multicolor.
inline constexpr size_t hiresfli_data_size = 14342;
inline constexpr size_t koalafli_data_size = 15343;

[[nodiscard]] std::vector<uint8_t> fli_sprites_data_bytes(const FliSpritesLayers& layers, uint16_t shared,
                                                          const std::array<uint8_t, 36>& band_colors,
                                                          std::optional<uint8_t> background);

}  // namespace zentaril
