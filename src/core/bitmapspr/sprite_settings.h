#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "core/settings/settings.h"

namespace zentaril {

// A pin as the bitmap-with-sprites solve uses it: on the sprites' room,
// with its id fixed and an own colour only when it is a colour.
struct SpritePin {
    int32_t x = 0;  // even, 0-296
    int32_t y = 0;  // 0-179
    uint32_t id = 0;
    PinKind kind = PinKind::automatic;
    std::optional<uint8_t> own;

    friend bool operator==(const SpritePin&, const SpritePin&) = default;
};

struct SpritePoint {
    int32_t x = 0;
    int32_t y = 0;

    friend bool operator==(const SpritePoint&, const SpritePoint&) = default;
};

// The settings' sprite record in the form the solve trusts: at most 64
// pins, positions on the sprites' room, a blend of 0-1, at most 64
// automatic sprites and two different shared colours when both are given.
struct SpriteSettings {
    std::vector<SpritePin> pins;
    std::vector<SpritePoint> avoid;
    uint32_t auto_ = 64;
    float blend = 0.5f;
    std::optional<uint8_t> d025;
    std::optional<uint8_t> d026;
    SpriteKinds kinds = SpriteKinds::both;

    friend bool operator==(const SpriteSettings&, const SpriteSettings&) = default;
};

// The most sprites a picture shows: 64 data blocks after the screen in VIC
// bank 1.
inline constexpr size_t most_placed_sprites = 64;

// Renumbers the pins' ids over the whole list first, so that the ids the
// user sees stay the same whichever pins are dropped, then keeps the first
// 64. A NaN or infinite blend is the default 0.5; colours of 16 and above
// count as unset, and a $D026 equal to $D025 is left for the solve to
// choose.
[[nodiscard]] SpriteSettings normalize_sprite_settings(const KoalaSprites& ks);

}  // namespace zentaril
