#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <cstdint>
#include <span>

namespace zentaril {

// One sprite of a bitmap-with-sprites picture. It covers the 24 x 21
// picture pixels from (x, y); a multicolor sprite has 12 x 21 double-wide
// pixels. Its place in a sprite list is the place of its data block: sprite
// i of a list uses VIC block 16 + i.
struct PlacedSprite {
    int32_t x = 0;            // even, 0-296
    int32_t y = 0;            // 0-179
    bool multicolor = false;
    uint8_t own = 0;          // the sprite's own colour ($D027 + n)
    std::optional<size_t> pin;  // the pin it was made from; none for a chosen sprite

    friend bool operator==(const PlacedSprite&, const PlacedSprite&) = default;
};

// What a bitmap-with-sprites solution tells of its sprites beside its C64
// data, so that the picture's PNG and the document's freeze can pin them
// where they stand and the picture reopens exactly. A solution offers it by
// deriving from this as well as from ModeSolution; the exporters find it
// with a dynamic_cast and need to know no mode's own type.
class PlacedSpriteLayer {
public:
    virtual ~PlacedSpriteLayer() = default;

    // The placed sprites in the solution's order.
    [[nodiscard]] virtual std::span<const PlacedSprite> placed_sprites() const = 0;
    // The two colours the multicolor sprites share: $D025, $D026.
    [[nodiscard]] virtual std::array<uint8_t, 2> shared_sprite_colors() const = 0;

protected:
    PlacedSpriteLayer() = default;
    PlacedSpriteLayer(const PlacedSpriteLayer&) = default;
    PlacedSpriteLayer& operator=(const PlacedSpriteLayer&) = default;
};

}  // namespace zentaril
