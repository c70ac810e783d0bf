#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/conversion.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/image.h"

namespace zentaril {

// A converted picture without a mode solution: its colour indices, the
// prepared target they were made from and its edges, all width x height.
struct PlainConversion {
    std::vector<uint8_t> indices;
    RgbImage target;
    size_t width = 0;
    size_t height = 0;
    std::optional<EdgeMask> edge_mask;
};

// The palette colours of width x height colour indices as a target: what
// the majority filter's pictures aim at.
[[nodiscard]] RgbImage palette_target(std::span<const uint8_t> indices, size_t width, size_t height,
                                      const PaletteRgb& palette);

// The job's frame as a Hires 240 picture of width x height: quantised on
// the narrow picture, whose wide pixels aim at the linear-light mean of
// their two columns, then spread back over the full width so that columns
// 4k + 2 and 4k + 3 are always equal. The majority filter votes at full
// width and pairs the columns after. Target and edges come back at full
// width too. `frame`, when given, is the job's frame resampled at width x
// height (before the tone), as the caller keeps it.
[[nodiscard]] PlainConversion convert_hires240(const ConvertJob& job, size_t width, size_t height,
                                               const RgbImage* frame = nullptr);

}  // namespace zentaril
