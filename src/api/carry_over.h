#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/settings/settings.h"

namespace zentaril_api {

// The ten settings groups that the next opened picture takes over from the
// last one, when something other than the user changed them (freezing the
// conversion into hand edits, or the picture opener's own choices).
struct CarryOver {
    // 1: format and size
    zentaril::Format format = zentaril::Format::koala;
    uint64_t w = 0;
    uint64_t h = 0;
    // 2: dithering
    zentaril::Dither dither;
    // 3: palette
    std::string palette;
    std::optional<zentaril::Palette> custom_palette;
    // 4: tone
    zentaril::Tone tone;
    // 5: allowed colours
    std::array<bool, 16> allowed{};
    // 6: cells
    zentaril::Cells cells;
    // 7: the scalar fields of the bitmap sprites (not the pins, not the boxes)
    uint64_t ks_auto = 0;
    zentaril::SpriteKinds ks_kinds = zentaril::SpriteKinds::both;
    std::optional<uint8_t> ks_d025;
    std::optional<uint8_t> ks_d026;
    float ks_blend = 0.0f;
    // 8: the FLI sprite colours
    zentaril::Fli fli;
    // 9: the pixel aspect of the framing
    zentaril::Aspect aspect = zentaril::Aspect::square;
    // 10: the sprite sheet
    zentaril::SpriteSheet sprites;

    [[nodiscard]] static CarryOver from_settings(const zentaril::Settings& settings);

    // Each group of `settings` that equals that group of `old` becomes that
    // group of `next`; a group is taken over whole or not at all, and a
    // number that is not a number equals nothing, so its group stays.
    static void apply(const CarryOver& next, const CarryOver& old, zentaril::Settings& settings);

    friend bool operator==(const CarryOver&, const CarryOver&) = default;
};

// The groups as they stood before the change (`chosen`) and as the change
// left them (`frozen`).
struct LastPicture {
    CarryOver chosen;
    CarryOver frozen;
};

}  // namespace zentaril_api
