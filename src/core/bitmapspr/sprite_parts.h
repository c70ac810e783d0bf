#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/bitmapspr/placed_sprite.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"

namespace zentaril {

// A bitmap-with-sprites picture is edited as one 320 x 200 picture; the
// C64 shows it as a bitmap layer and the sprites. These split a picture,
// for a list of placed sprites, into what each sprite shows and what the
// bitmap holds, and tell what the C64 will really show.

// The hires bitmap: one bit a pixel (1 shows the cell's foreground) and a
// [foreground, background] pair a cell, cell (x, y) at x / 8 + 40 (y / 8).
struct HiresLayer {
    std::vector<uint8_t> bits;                       // 64,000
    std::vector<std::array<uint8_t, 2>> cells;       // 1,000

    friend bool operator==(const HiresLayer&, const HiresLayer&) = default;
};

// The Koala bitmap: one colour a multicolor pixel of the 160 x 200 grid,
// the background where a sprite shows.
struct KoalaLayer {
    std::vector<uint8_t> pixels;  // 32,000

    friend bool operator==(const KoalaLayer&, const KoalaLayer&) = default;
};

using BitmapLayer = std::variant<HiresLayer, KoalaLayer>;

struct SpriteParts {
    Picture shown;                   // 320 x 200, what the C64 shows
    std::vector<uint8_t> unshown;    // 64,000: 1 where `shown` differs from the given picture
    // Each sprite's codes in list order: a hires sprite 24 x 21 bits (1 set),
    // a multicolor one 12 x 21 bit pairs (0 transparent, 1 $D025, 2 own, 3 $D026).
    std::vector<std::vector<uint8_t>> sprites;
    BitmapLayer layer;
};

// What the hires split prices a pixel's colour by: the target's 16 colour
// distances a pixel (the conversion's own, 64,000 x 16), or without a
// target the palette's colours' distances to each other.
struct TargetDistances {
    std::span<const float> per_pixel;
};
struct PaletteDistances {
    std::array<float, 256> table;  // [given colour * 16 + shown colour]
};
using DistanceSource = std::variant<TargetDistances, PaletteDistances>;

// The plain Lab distances between the palette's own colours.
[[nodiscard]] PaletteDistances palette_distances(const PaletteLab& palette);

// The Koala variant: sprites in front of a multicolor bitmap. A double
// pixel goes to a multicolor sprite when both halves are one of its
// colours; a hires sprite takes the pixels of its own colour. Cells left
// with more colours than the bitmap holds lose their rarest to the nearest
// kept one.
[[nodiscard]] SpriteParts solve_koala_sprite_parts(const Picture& picture,
                                                   std::span<const PlacedSprite> sprites,
                                                   uint8_t d025, uint8_t d026, uint8_t background,
                                                   std::optional<uint8_t> reserve,
                                                   const PaletteLab& palette);

// The hires variant: sprites behind a hires bitmap. Each cell takes its
// two colours from the pixels no sprite can show; the sprites show what
// the bitmap's foreground leaves through.
[[nodiscard]] SpriteParts solve_hires_sprite_parts(const Picture& picture,
                                                   std::span<const PlacedSprite> sprites,
                                                   uint8_t d025, uint8_t d026,
                                                   const DistanceSource& distances);

// The bitmap layer alone as a 320 x 200 picture.
[[nodiscard]] Picture layer_picture(const SpriteParts& parts);

}  // namespace zentaril
