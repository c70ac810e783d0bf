#include "core/bitmapspr/sprite_encode.h"

#include <algorithm>

namespace zentaril {
namespace {

constexpr size_t cells = 1000;
constexpr size_t bitmap_size = 8000;

// Offset of line k of cell (column, row) in the bitmap.
constexpr size_t bitmap_offset(size_t column, size_t row, size_t k) { return 320 * row + 8 * column + k; }

uint8_t code_at(const std::vector<uint8_t>& codes, size_t i) { return i < codes.size() ? codes[i] : 0; }

}  // namespace

SpriteRecord sprite_record(const PlacedSprite& sprite, uint8_t hardware, bool behind) {
    return {uint16_t(sprite.x + 24), uint8_t(sprite.y + 50), sprite.own,
            uint8_t((sprite.multicolor ? 1 : 0) | (behind ? 2 : 0)), hardware};
}

std::vector<uint8_t> encode_hires_layer(std::span<const uint8_t> bits,
                                        std::span<const std::array<uint8_t, 2>> cell_colours) {
    std::vector<uint8_t> out(hires_layer_bytes, 0);
    for (size_t cell = 0; cell < cells; ++cell) {
        const size_t column = cell % 40, row = cell / 40;
        for (size_t k = 0; k < 8; ++k) {
            const size_t first = (8 * row + k) * 320 + 8 * column;
            uint8_t byte = 0;
            for (size_t b = 0; b < 8; ++b)
                if (first + b < bits.size() && bits[first + b] != 0) byte = uint8_t(byte | 0x80 >> b);
            out[bitmap_offset(column, row, k)] = byte;
        }
        if (cell < cell_colours.size())
            out[bitmap_size + cell] =
                uint8_t((cell_colours[cell][0] & 0x0F) << 4 | (cell_colours[cell][1] & 0x0F));
    }
    return out;
}

std::vector<uint8_t> encode_koala_layer(std::span<const uint8_t> pixels, uint8_t background,
                                        std::optional<uint8_t> reserve, const PaletteLab& palette) {
    background &= 0x0F;
    if (reserve) reserve = uint8_t(*reserve & 0x0F);
    std::vector<uint8_t> out(koala_layer_bytes, 0);
    const size_t kept = reserve ? 2 : 3;
    for (size_t cell = 0; cell < cells; ++cell) {
        const size_t column = cell % 40, row = cell / 40;
        auto pixel = [&](size_t k, size_t p) -> uint8_t {
            const size_t i = (8 * row + k) * 160 + 4 * column + p;
            return i < pixels.size() ? uint8_t(pixels[i] & 0x0F) : background;
        };
        std::array<uint32_t, 16> count{};
        for (size_t k = 0; k < 8; ++k)
            for (size_t p = 0; p < 4; ++p) ++count[pixel(k, p)];
        const bool reserve_here = reserve && count[*reserve] > 0;
        count[background] = 0;
        if (reserve) count[*reserve] = 0;
        std::array<uint8_t, 16> order{};
        for (uint8_t c = 0; c < 16; ++c) order[c] = c;
        std::stable_sort(order.begin(), order.end(),
                         [&](uint8_t a, uint8_t b) { return count[a] > count[b]; });
        std::array<uint8_t, 4> colours{background, background, background, background};
        size_t n = 0;
        for (size_t j = 0; j < kept && count[order[j]] > 0; ++j) colours[1 + n++] = order[j];
        for (size_t j = n; j < kept; ++j) colours[1 + j] = n == 0 ? background : colours[n];
        if (reserve) colours[3] = *reserve;
        // Without the reserve in the cell, no pixel may take the colour-RAM pair.
        const size_t choices = reserve && !reserve_here ? 3 : 4;
        for (size_t k = 0; k < 8; ++k) {
            uint8_t byte = 0;
            for (size_t p = 0; p < 4; ++p) {
                const uint8_t c = pixel(k, p);
                size_t index = choices;
                for (size_t j = 0; j < choices && index == choices; ++j)
                    if (colours[j] == c) index = j;
                if (index == choices) {
                    index = 0;
                    float best = lab_distance(palette[c], palette[colours[0]]);
                    for (size_t j = 1; j < choices; ++j) {
                        const float d = lab_distance(palette[c], palette[colours[j]]);
                        if (d < best) best = d, index = j;
                    }
                }
                byte = uint8_t(byte | index << (6 - 2 * p));
            }
            out[bitmap_offset(column, row, k)] = byte;
        }
        out[bitmap_size + cell] = uint8_t(colours[1] << 4 | colours[2]);
        out[bitmap_size + cells + cell] = colours[3];
    }
    out[koala_layer_bytes - 1] = background;
    return out;
}

std::vector<SpriteBlock> encode_sprite_blocks(std::span<const PlacedSprite> sprites,
                                              std::span<const std::vector<uint8_t>> codes) {
    const size_t m = std::min(sprites.size(), codes.size());
    std::vector<SpriteBlock> out(m);
    for (size_t i = 0; i < m; ++i) {
        const std::vector<uint8_t>& c = codes[i];
        SpriteBlock& block = out[i];
        block.fill(0);
        for (size_t row = 0; row < 21; ++row)
            for (size_t b = 0; b < 3; ++b) {
                uint8_t byte = 0;
                if (sprites[i].multicolor) {
                    for (size_t p = 0; p < 4; ++p)
                        byte = uint8_t(byte | (code_at(c, row * 12 + 4 * b + p) & 3) << (6 - 2 * p));
                } else {
                    for (size_t p = 0; p < 8; ++p)
                        if (code_at(c, row * 24 + 8 * b + p) != 0) byte = uint8_t(byte | 0x80 >> p);
                }
                block[3 * row + b] = byte;
            }
    }
    return out;
}

void encode_sprite_data(std::vector<uint8_t>& out, std::span<const PlacedSprite> sprites,
                        std::span<const std::vector<uint8_t>> codes, uint8_t d025, uint8_t d026,
                        std::span<const uint8_t> hardware, bool behind) {
    const std::vector<SpriteBlock> blocks = encode_sprite_blocks(sprites, codes);
    out.reserve(out.size() + 3 + sprite_record_bytes * sprites.size() + sprite_block_bytes * blocks.size());
    out.push_back(d025);
    out.push_back(d026);
    out.push_back(uint8_t(sprites.size() & 0xFF));
    for (size_t i = 0; i < sprites.size(); ++i) {
        const auto bytes = sprite_record(sprites[i], i < hardware.size() ? hardware[i] : 0, behind).bytes();
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    for (const SpriteBlock& block : blocks) out.insert(out.end(), block.begin(), block.end());
}

}  // namespace zentaril
