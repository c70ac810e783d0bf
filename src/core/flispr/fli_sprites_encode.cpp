#include "core/flispr/fli_sprites_encode.h"

#include <stdexcept>

namespace zentaril {

FliSpritesData encode_fli_sprites(const FliSpritesLayers& layers) {
    const bool mc = layers.multicolor;
    const size_t width = mc ? 160 : 320;
    // Checked in every build: the loops below read that many codes and cells.
    if (layers.codes.size() != width * 200 || layers.cells.size() != 4000 ||
        (layers.color_ram && layers.color_ram->size() != 1000))
        throw std::logic_error("FLI + sprites layers of the wrong size");
    FliSpritesData out;
    out.bitmap.assign(8000, 0);
    for (size_t r = 0; r < 25; ++r)
        for (size_t c = 0; c < 40; ++c)
            for (size_t l = 0; l < 8; ++l) {
                const uint8_t* codes = layers.codes.data() + (8 * r + l) * width;
                uint8_t byte = 0;
                if (mc)
                    for (size_t i = 0; i < 4; ++i) byte = uint8_t(byte << 2 | (codes[4 * c + i] & 3));
                else
                    for (size_t i = 0; i < 8; ++i) byte = uint8_t(byte << 1 | (codes[8 * c + i] & 1));
                out.bitmap[320 * r + 8 * c + l] = byte;
            }
    for (size_t s = 0; s < 4; ++s) {
        out.screens[s].assign(1000, 0);
        for (size_t r = 0; r < 25; ++r)
            for (size_t c = 0; c < 40; ++c) {
                const auto [first, second] = layers.cells[40 * (4 * r + s) + c];
                out.screens[s][40 * r + c] = uint8_t((first & 15) << 4 | (second & 15));
            }
    }
    for (size_t b = 0; b < 36; ++b)
        for (size_t i = 0; i < 63; ++i) {
            const uint8_t* codes = layers.bands[b].data() + 4 * i;
            out.blocks[b][i] =
                uint8_t((codes[0] & 3) << 6 | (codes[1] & 3) << 4 | (codes[2] & 3) << 2 | (codes[3] & 3));
        }
    out.color_ram = layers.color_ram;
    return out;
}

std::vector<uint8_t> fli_sprites_data_bytes(const FliSpritesLayers& layers, uint16_t shared,
                                            const std::array<uint8_t, 36>& band_colors,
                                            std::optional<uint8_t> background) {
    const FliSpritesData data = encode_fli_sprites(layers);
    std::vector<uint8_t> out;
    out.reserve(layers.multicolor ? koalafli_data_size : hiresfli_data_size);
    out.insert(out.end(), data.bitmap.begin(), data.bitmap.end());
    for (const std::vector<uint8_t>& screen : data.screens) out.insert(out.end(), screen.begin(), screen.end());
    if (layers.multicolor) {
        if (data.color_ram)
            out.insert(out.end(), data.color_ram->begin(), data.color_ram->end());
        else
            out.insert(out.end(), 1000, uint8_t(0));
        out.push_back(background.value_or(0));
    }
    out.push_back(uint8_t(shared & 0xFF));
    out.push_back(uint8_t(shared >> 8));
    out.insert(out.end(), band_colors.begin(), band_colors.end());
    for (const std::array<uint8_t, 63>& block : data.blocks) {
        out.insert(out.end(), block.begin(), block.end());
        out.push_back(0);
    }
    return out;
}

}  // namespace zentaril
