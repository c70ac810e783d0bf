#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace zentaril {

// One sprite that the bitmap-with-sprites solver placed.
struct PlacedSprite {
    int32_t x = 0;
    int32_t y = 0;
    bool multicolor = false;
    uint8_t own = 0;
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
