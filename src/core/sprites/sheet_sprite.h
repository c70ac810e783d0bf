#pragma once
#include <cstddef>

// The size of one sprite of a sprite sheet, in the sheet's wide pixels: the
// sheet's files share it.
namespace zentaril::sheet_sprite {

inline constexpr size_t sprite_w = 12;
inline constexpr size_t sprite_h = 21;

}  // namespace zentaril::sheet_sprite
