#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/convert/placed_sprites.h"

namespace zentaril {

// A pin that could not be placed, by its index in the settings' pins, and
// the sentence saying why.
struct PinRejection {
    size_t pin = 0;
    std::string why;

    friend bool operator==(const PinRejection&, const PinRejection&) = default;
};

// The sprites' room on the picture: a left edge of 0-296, even (a sprite
// starts on a double pixel), and a top line of 0-179, so that the whole
// 24 x 21 box lies on the 320 x 200 picture.
inline constexpr int32_t sprite_x_max = 296;
inline constexpr int32_t sprite_y_max = 179;

// x rounded down to even (also below 0) and clamped to 0-296.
[[nodiscard]] constexpr int32_t clamp_sprite_x(int64_t x) {
    const int64_t even = x - ((x % 2) + 2) % 2;
    return int32_t(even < 0 ? 0 : even > sprite_x_max ? sprite_x_max : even);
}

// y clamped to 0-179.
[[nodiscard]] constexpr int32_t clamp_sprite_y(int64_t y) {
    return int32_t(y < 0 ? 0 : y > sprite_y_max ? sprite_y_max : y);
}

// The sprite with its position brought into the room above.
[[nodiscard]] constexpr PlacedSprite clamped_sprite(PlacedSprite s) {
    s.x = clamp_sprite_x(s.x);
    s.y = clamp_sprite_y(s.y);
    s.own &= 0x0F;
    return s;
}

// Two sprite boxes at these corners share a pixel: x within 23 and y
// within 20 of each other.
[[nodiscard]] constexpr bool sprite_boxes_overlap(int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    const int64_t dx = int64_t(ax) - bx, dy = int64_t(ay) - by;
    return dx >= -23 && dx <= 23 && dy >= -20 && dy <= 20;
}

}  // namespace zentaril
