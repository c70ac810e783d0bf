#include "core/bitmapspr/edge_masks.h"
#include "core/bitmapspr/screen_sizes.h"

#include <algorithm>
#include <cmath>

namespace zentaril {
namespace {

constexpr size_t wide_columns = 12;
using bitmap_screen::sprite_rows;

// The ordered-dither thresholds of the fade, by line & 3 and column & 3.
constexpr uint8_t fade_order[4][4] = {
    {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

float threshold(size_t column, size_t line) {
    return (float(fade_order[line & 3][column & 3]) + 0.5f) / 16.0f;
}

}  // namespace

std::vector<SpriteEdgeMask> sprite_edge_masks(std::span<const PlacedSprite> given, float blend) {
    std::vector<PlacedSprite> sprites(given.begin(), given.end());
    for (PlacedSprite& s : sprites) s = clamped_sprite(s);
    const float b = std::ceil(4.0f * blend), c = std::ceil(6.0f * blend);

    std::vector<uint8_t> covered(cover_width * cover_height, 0);
    for (const PlacedSprite& s : sprites)
        for (size_t k = 0; k < sprite_rows; ++k)
            std::fill_n(covered.begin() + std::ptrdiff_t((size_t(s.y) + k) * cover_width + size_t(s.x) / 2),
                        wide_columns, uint8_t(1));
    const auto open = [&](size_t column, size_t line) {
        return covered.at(line * cover_width + column) == 0;
    };

    std::vector<SpriteEdgeMask> out(sprites.size());
    for (size_t i = 0; i < sprites.size(); ++i) {
        const size_t col = size_t(sprites[i].x) / 2, top = size_t(sprites[i].y);
        bool left = false, right = false, up = false, down = false;
        for (size_t k = 0; k < sprite_rows; ++k) {
            left = left || (b > 0 && col >= 1 && open(col - 1, top + k));
            right = right || (b > 0 && col + wide_columns < cover_width && open(col + wide_columns, top + k));
        }
        for (size_t l = 0; l < wide_columns; ++l) {
            up = up || (c > 0 && top >= 1 && open(col + l, top - 1));
            down = down || (c > 0 && top + sprite_rows < cover_height && open(col + l, top + sprite_rows));
        }
        SpriteEdgeMask& mask = out[i];
        for (size_t k = 0; k < sprite_rows; ++k)
            for (size_t l = 0; l < wide_columns; ++l) {
                float ramp = 1.0f;
                const float across = float(l) + 0.5f, down_by = float(k) + 0.5f;
                if (left) ramp = std::min(ramp, across / b);
                if (right) ramp = std::min(ramp, (12.0f - across) / b);
                if (up) ramp = std::min(ramp, down_by / c);
                if (down) ramp = std::min(ramp, (21.0f - down_by) / c);
                mask[k * wide_columns + l] = ramp > threshold(col + l, top + k) ? 1 : 0;
            }
    }
    return out;
}

std::vector<SpriteCover> sprite_owner_map(std::span<const PlacedSprite> sprites,
                                          std::span<const SpriteEdgeMask> masks) {
    std::vector<SpriteCover> out(cover_width * cover_height);
    const size_t count = std::min(sprites.size(), masks.size());
    for (size_t i = 0; i < count; ++i) {
        const PlacedSprite s = clamped_sprite(sprites[i]);
        for (size_t k = 0; k < sprite_rows; ++k)
            for (size_t l = 0; l < wide_columns; ++l)
                out.at((size_t(s.y) + k) * cover_width + size_t(s.x) / 2 + l) =
                    SpriteCover{uint8_t(i), masks[i][k * wide_columns + l]};
    }
    return out;
}

bool cell_shows_flagged(std::span<const SpriteCover> cover, std::span<const uint8_t> flagged, size_t cell) {
    const size_t x0 = (cell % 40) * 4, y0 = (cell / 40) * 8;
    for (size_t r = 0; r < 8; ++r)
        for (size_t c = 0; c < 4; ++c) {
            const SpriteCover& at = cover[(y0 + r) * cover_width + x0 + c];
            if (at.state == SpriteCover::shown && at.sprite < flagged.size() && flagged[at.sprite]) return true;
        }
    return false;
}

}  // namespace zentaril
