#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/picture/layers.h"
#include "core/settings/settings.h"

namespace zentaril {

// The colour roles of a multicolor sprite sheet, validated: role 0 is
// transparent, role 1 shows $D025, role 2 the sprite's own colour (one a
// sprite column of the sheet), role 3 $D026. All colours are 0-15; colors[0],
// colors[1] and colors[3] differ pairwise, no own colour is one of them, and
// colors[2] is the first column's own colour.
struct SheetRoles {
    std::array<uint8_t, 8> owns{};
    std::array<uint8_t, 4> colors{};
    std::array<Rgb8, 4> matches{};  // the source colour each role stands for with fixed roles
    uint8_t clear = 0;              // the role transparent parts of the source get
    friend bool operator==(const SheetRoles&, const SheetRoles&) = default;
};

// For each sprite column, what every colour 0-15 painted under the old
// roles becomes under the new ones; and the old roles.
struct RoleRemap {
    std::array<std::array<uint8_t, 16>, 8> tables{};
    SheetRoles old;
};

// A "#rrggbb" text (white space around it allowed, digits of either case);
// nothing for any other text.
[[nodiscard]] std::optional<Rgb8> parse_sheet_color(std::string_view text);

// The roles the settings ask for; settings that break the rules fall back
// to the defaults group by group (the four colours together, the clear
// role, the four matches together) and each own colour by itself.
[[nodiscard]] SheetRoles sheet_color_roles(const SpriteSheet& sheet);

// The settings that give these roles back through `sheet_color_roles`:
// the matches written as lower-case "#rrggbb", and `auto` off so that the
// sheet reopens with exactly these colours.
[[nodiscard]] SpriteSheet sheet_settings_from_roles(const SheetRoles& roles);

// How sprite column `column` (above 7 counts as 7) shows each colour 0-15:
// its four colours as they are, another column's own colour as this
// column's own, any other colour as the nearest of the four (Lab distance,
// ties to the lower colour).
[[nodiscard]] std::array<uint8_t, 16> sprite_lut(const SheetRoles& roles, size_t column,
                                                 const PaletteLab& palette);

// The picture of role indices (a byte a pixel, taken modulo 4, row by row).
[[nodiscard]] Picture sheet_roles_to_pixels(std::span<const uint8_t> roles, size_t width,
                                            size_t height, const SheetRoles& sheet);

// The change from the old roles to the new ones: what was painted in a
// role's old colour follows the role, and a colour that enters the role set
// trades places with the one that left it.
[[nodiscard]] RoleRemap sheet_role_change(const SheetRoles& before, const SheetRoles& after);

// Rewrites every hand edit (not 255) through the table of its pixel's
// sprite column; columns past the eighth use the eighth's table.
void remap_edits_to_roles(const RoleRemap& remap, EditLayer& layer);

}  // namespace zentaril
