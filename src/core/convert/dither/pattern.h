#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/convert/dither/threshold.h"

namespace zentaril {

// The mixes of every colour pair, computed once in linear light and kept as
// Lab: pair p (in PairTable order) holds levels + 1 entries, entry k being
// the mix with the fraction k / levels of the pair's second colour. The two
// ends are exactly the palette's Lab colours.
struct PairRamps {
    std::vector<Lab> entries;           // 136 x (levels + 1)
    std::vector<float> pair_distances;  // 136 squared Lab distances
    size_t levels = 0;
    // 0.3 on wide pixels: uneven mixes there show as coarse dots and cost more.
    float wide_factor = 0.0f;
    // The mixing penalty factor of each step k (0 at both ends), the same for
    // every pair; kept so that a search does not recompute it per pair.
    std::vector<float> step_penalty;    // levels + 1
};

// The best pair and mix step for one colour.
struct RampChoice {
    size_t level = 0;
    uint8_t first = 0;   // the pair's lower colour
    uint8_t second = 0;  // the pair's higher colour (first again for a one-colour pair)
    float cost = 0.0f;   // +infinity when no colour is allowed
};

[[nodiscard]] PairRamps pair_ramps(const PaletteLab& palette, size_t levels, float wide_factor);

// Searches every pair of allowed colours and every step along it for the mix
// nearest to `colour`, with `spread` x the pair's distance charging for
// mixing far-apart colours. Ties go to the earliest candidate in (first,
// second, step) order. Allocates nothing.
[[nodiscard]] RampChoice ramp_context(const PairRamps& ramps, const Lab& colour, uint16_t mask,
                                      float spread);

// The pairs of a list of masks for `ramp_contexts`, worked out once for
// all the pixels searched under those masks: every pair any mask holds,
// once, and each mask's pairs in (first, second) order. The pairs of two
// colours come first, then the one-colour pairs.
struct RampPlan {
    std::vector<uint8_t> pairs;  // PairTable order indices, each once
    std::vector<uint8_t> firsts, seconds;  // each pair's colours
    std::vector<uint8_t> slots;  // each mask's pairs as places in `pairs`
    std::vector<size_t> starts;  // mask m's slots begin at starts[m]; one more
    size_t mixed = 0;            // how many pairs of two colours lead `pairs`
    // The steps of the pairs of two colours side by side, eight pairs a
    // group, for the search to walk eight pairs at once: group g's step k
    // holds the eight entries' l, then a, then b from
    // ((g * (levels + 1) + k) * 3) * 8, and the pairs' squared distances
    // from 8 g. Lanes past the last pair hold the group's first pair.
    std::vector<float> lane_entries;
    std::vector<float> lane_distances;
};

// Fills `plan` (whose buffers are reused) for `masks` on `ramps`.
void plan_ramps(const PairRamps& ramps, std::span<const uint16_t> masks, RampPlan& plan);

// `ramp_context` of one colour under each of the planned masks, into `out`
// (one entry a mask): a pair several masks hold is searched along its steps
// only once, and a colour that ends several pairs is measured once, which
// is most of the work when the masks share colours. Allocates nothing.
void ramp_contexts(const PairRamps& ramps, const Lab& colour, const RampPlan& plan,
                   std::span<const uint16_t> masks, float spread, std::span<RampChoice> out);

// The pattern searches meet a picture's pixels in bands of eight rows, a
// band a task, and each band in strips of four columns, a strip top to
// bottom: the pixels of one column of cells come one after another, so a
// search that keeps the plans of a few masks finds the masks of a cell's
// lines held, and each pixel's place comes without dividing its index.
// Every pixel is searched on its own, so the order leaves the picture as it
// is.
inline constexpr size_t pattern_band_rows = 8, pattern_strip_columns = 4;

[[nodiscard]] constexpr size_t pattern_bands(size_t height) {
    return (height + pattern_band_rows - 1) / pattern_band_rows;
}

// Calls visit(i, x, y) with the index and place of every pixel of band
// `band` of a picture `width` x `height`, strip by strip.
template <typename Visit>
void for_band_by_strips(size_t width, size_t height, size_t band, Visit&& visit) {
    const size_t y0 = band * pattern_band_rows, y1 = std::min(height, y0 + pattern_band_rows);
    for (size_t x0 = 0; x0 < width; x0 += pattern_strip_columns) {
        const size_t x1 = std::min(width, x0 + pattern_strip_columns);
        for (size_t y = y0; y < y1; ++y)
            for (size_t x = x0; x < x1; ++x) visit(y * width + x, x, y);
    }
}

// Pattern dithering of a whole picture: every pixel shows the second colour
// of its best pair where the mix step exceeds its threshold, else the first.
// `masks` holds one colour mask a pixel, or is empty for all 16 colours;
// pixels flagged in `edges` take their nearest allowed colour. `lab`, when
// not empty, is the image's own Lab (`colors_to_lab` of its pixels); else
// the image is converted.
[[nodiscard]] std::vector<uint8_t> quantize_pattern(const RgbImage& image,
                                                    const PaletteLab& palette,
                                                    std::span<const uint16_t> masks,
                                                    const std::optional<EdgeMask>& edges,
                                                    const ThresholdMatrix& matrix, float spread,
                                                    size_t pixel_width, size_t pixel_height,
                                                    std::span<const Lab> lab = {});

}  // namespace zentaril
