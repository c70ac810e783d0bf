#pragma once
// Recognising a C64 picture in an ordinary image: pixel art in the C64's
// colours, perhaps enlarged, or an emulator screenshot with its border.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/settings/enums.h"
#include "core/settings/palette_types.h"

namespace zentaril {

struct DetectedPicture {
    // Where the whole image lies against the C64 picture, in units of the
    // picture's width and height: left, top, right, bottom.
    std::array<double, 4> place{};
    std::optional<std::string_view> palette_id;    // "colodore" or "pepto"
    std::optional<std::string_view> palette_name;  // the VICE palette's display name
    PaletteRgb palette{};
    size_t width = 0;  // in the format's own pixels
    size_t height = 0;
    size_t scale = 1;  // source pixels a C64 pixel, across and down
    uint8_t fill = 0;  // the colour of the screen cells the picture leaves open
    Format format = Format::hires;
    bool multicolor = false;
    uint8_t background = 0;  // multicolor only
};

// The largest image looked at.
inline constexpr uint32_t detect_max_width = 4032;
inline constexpr uint32_t detect_max_height = 2496;

// Recognises a C64 picture in RGBA pixels (4 bytes a pixel, row by row):
// every pixel opaque or fully transparent, at most 16 colours matching a
// known palette, whole blocks of one scale, and cells within the hires or
// Koala colour limits. None otherwise: the image is then an ordinary one.
[[nodiscard]] std::optional<DetectedPicture> detect_c64_picture(std::span<const uint8_t> rgba,
                                                                uint32_t width, uint32_t height);

}  // namespace zentaril
