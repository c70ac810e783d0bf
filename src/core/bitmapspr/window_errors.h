#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/bitmapspr/koala_sprites_solve.h"
#include "core/bitmapspr/placed_sprite.h"
#include "core/convert/colour/colour.h"

namespace zentaril {

// The pixels of the 320 x 200 picture a set of rectangles covers, as runs
// of columns line by line.
class PixelRuns {
public:
    // Each line's runs, ascending and apart: [begin, end) columns.
    using Line = std::vector<std::pair<uint16_t, uint16_t>>;

    // The pixels of `mask` (320 x 200, non-zero where covered).
    explicit PixelRuns(std::span<const uint8_t> mask);

    [[nodiscard]] const Line& line(size_t y) const { return lines_[y]; }
    [[nodiscard]] size_t pixel_count() const { return count_; }

private:
    std::vector<Line> lines_;
    size_t count_ = 0;
};

// The mask (320 x 200, non-zero where covered) grown by `dy` lines up and
// down and `dx` columns left and right, clipped to the picture: 1 where
// covered, 0 elsewhere.
[[nodiscard]] std::vector<uint8_t> grown_mask(std::span<const uint8_t> mask, size_t dx, size_t dy);

// The window `keep_sprite` weighs a sprite by: its box and 2 pixels round
// it, clipped to the picture, as [x0, x1) x [y0, y1).
struct SpriteWindow {
    size_t x0, x1, y0, y1;
};
[[nodiscard]] SpriteWindow sprite_window(const PlacedSprite& sprite);

// `pixel_errors` where the solve reads it: inside the windows of a set of
// sprites, the sprites whether to keep is weighed. The metric blurs each
// plane, so a pixel's error depends on the pixels a blur's reach round it;
// only those are filtered, by the same taps in the same order, and only the
// windows' pixels are brought back to Lab, so every error inside a window
// is the very float `pixel_errors` gives there.
class SpriteWindowErrors {
public:
    // The reference must outlive this; the windows are those of `sprites`.
    SpriteWindowErrors(const MetricReference& reference, std::span<const PlacedSprite> sprites);

    // 64,000 errors: `pixel_errors(reference, picture)` inside the windows,
    // 0 outside them.
    [[nodiscard]] std::vector<float> errors(std::span<const uint8_t> picture) const;

    // The pixels inside the windows.
    [[nodiscard]] const PixelRuns& windows() const { return windows_[0]; }

private:
    // The filtered opponent planes of `planes_in` (3 x 64,000) at the
    // windows' pixels, into `planes_out` (zeroed elsewhere).
    void filter(const std::array<std::vector<float>, 3>& planes_in,
                std::array<std::vector<float>, 3>& planes_out) const;

    const MetricReference& reference_;
    // [0]: the windows; [1 + k]: the pixels filter k's horizontal pass is
    // read at (the windows grown up and down by its vertical reach), per
    // plane and filter, k = 2 * plane + filter.
    std::vector<PixelRuns> windows_;
    std::vector<Lab> target_lab_;  // 64,000, at the windows' pixels
};

}  // namespace zentaril
