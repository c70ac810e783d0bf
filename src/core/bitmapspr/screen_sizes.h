#pragma once
#include <cstddef>
#include <limits>

// What the bitmap-and-sprites layers' files share: the bitmap's size in
// pixels, a sprite's in wide pixels and rows, and the lesser of two errors.
namespace zentaril::bitmap_screen {

inline constexpr size_t width = 320;
inline constexpr size_t height = 200;
inline constexpr size_t pixels = width * height;
inline constexpr size_t sprite_wide = 12;
inline constexpr size_t sprite_rows = 21;
inline constexpr float infinity_f = std::numeric_limits<float>::infinity();

inline float lower(float held, float next) { return next < held ? next : held; }

}  // namespace zentaril::bitmap_screen
