#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/convert/lanes/lanes.h"

// What the bitmap-and-sprites layers' files share: the bitmap's size in
// pixels, a sprite's in wide pixels and rows, the lesser of two errors and
// the reading of a row of pair costs into lanes.
namespace zentaril::bitmap_screen {

inline constexpr size_t width = 320;
inline constexpr size_t height = 200;
inline constexpr size_t pixels = width * height;
inline constexpr size_t sprite_wide = 12;
inline constexpr size_t sprite_rows = 21;
inline constexpr float infinity_f = std::numeric_limits<float>::infinity();

inline float lower(float held, float next) { return next < held ? next : held; }

// The costs row[at[4q]] .. row[at[4q + 3]] put straight into lanes. Written
// into an array a float at a time, the array's load as lanes would wait for
// the four stores to reach memory.
[[gnu::always_inline]] inline lanes::F4 gather_lanes(const float* row, const std::array<uint8_t, 16>& at, size_t q) {
    return lanes::F4{row[at[4 * q]], row[at[4 * q + 1]], row[at[4 * q + 2]], row[at[4 * q + 3]]};
}

}  // namespace zentaril::bitmap_screen
