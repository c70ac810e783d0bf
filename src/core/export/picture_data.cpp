#include "core/export/picture_data.h"

#include <algorithm>
#include <stdexcept>

namespace zentaril {

std::vector<uint8_t> sprite_blocks_bytes(std::span<const std::array<uint8_t, 64>> blocks,
                                         std::span<const uint8_t> own_colours) {
    const size_t n = std::min(blocks.size(), own_colours.size());
    std::vector<uint8_t> out;
    out.reserve(n * 64);
    for (size_t i = 0; i < n; ++i) {
        out.insert(out.end(), blocks[i].begin(), blocks[i].begin() + 63);
        out.push_back(uint8_t((own_colours[i] & 0x0F) | 0x80));
    }
    return out;
}

std::vector<uint8_t> picture_to_rgb(const Picture& picture, const PaletteRgb& palette) {
    std::vector<uint8_t> out(picture.pixels.size() * 3);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const Rgb8& c = palette[picture.pixels[i] & 0x0F];
        out[3 * i] = c[0];
        out[3 * i + 1] = c[1];
        out[3 * i + 2] = c[2];
    }
    return out;
}

Picture picture_from_columns(std::span<const uint8_t> bytes, size_t width, size_t height) {
    if (height != 0 && bytes.size() / height < width)
        throw std::logic_error("fewer column bytes than the picture's pixels");
    Picture out = Picture::filled(width, height);
    for (size_t x = 0; x < width; ++x)
        for (size_t y = 0; y < height; ++y) out.pixels[y * width + x] = bytes[x * height + y] & 0x0F;
    return out;
}

std::string format_byte_count(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        out.push_back(digits[i]);
        const size_t after = digits.size() - 1 - i;
        if (after > 0 && after % 3 == 0) out.push_back(',');
    }
    return out;
}

std::vector<uint16_t> read_u16_values(std::span<const uint8_t> bytes, size_t step) {
    std::vector<uint16_t> out;
    if (step == 0) return out;
    for (size_t at = 0; at + 2 <= bytes.size(); at += step)
        out.push_back(uint16_t(bytes[at] | bytes[at + 1] << 8));
    return out;
}

std::vector<uint16_t> identity_cells(size_t n) {
    std::vector<uint16_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = uint16_t(i);
    return out;
}

std::vector<uint8_t> cell_colors_by_method(uint8_t method, size_t start, size_t end,
                                           std::span<const uint16_t> chars,
                                           std::span<const uint16_t> tiles,
                                           std::span<const uint8_t> char_colours,
                                           std::span<const uint8_t> tile_colours,
                                           uint8_t file_colour) {
    std::vector<uint8_t> out;
    if (end <= start) return out;
    out.reserve(end - start);
    for (size_t cell = start; cell < end; ++cell) {
        uint8_t colour = file_colour;
        if (method == 2 && cell < chars.size() && chars[cell] < char_colours.size())
            colour = char_colours[chars[cell]];
        else if (method == 1 && cell < tiles.size() && tiles[cell] < tile_colours.size())
            colour = tile_colours[tiles[cell]];
        out.push_back(colour & 0x0F);
    }
    return out;
}

}  // namespace zentaril
