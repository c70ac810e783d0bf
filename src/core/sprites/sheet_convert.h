#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/convert/conversion.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/result.h"
#include "core/sprites/sheet_roles.h"

namespace zentaril {

class SheetSolution;

// A sheet colour number 0-15, or 16 for a transparent pixel or sample.
inline constexpr uint8_t sheet_transparent = 16;

// The roles the automatic mode chose and one role index a sheet pixel.
// `resample(image, job.rect, w, h, Filter::box, fill, false)` of the job's
// source or alpha: the samples a sheet reads, which a caller may keep
// between conversions of an unchanged frame. Empty: resampled every time.
using SheetSampler = std::function<RgbImage(const SourceView& image, size_t w, size_t h, const Rgb& fill)>;

struct AutoSheet {
    SheetRoles roles;
    std::vector<uint8_t> indices;
};

// The automatic mode: 4 x 4 samples a sheet pixel reduced to the allowed
// colours, the majority of each pixel's samples (or transparent, from the
// source's alpha or, without it, the background flooded in from the
// border), then $D025, $D026 and one own colour a column chosen by counting
// colours, and every pixel the nearest of its column's three colours.
[[nodiscard]] AutoSheet convert_sprite_sheet_auto(const ConvertJob& job, const SheetRoles& roles,
                                                  const SheetSampler& sample = {});

// The fixed mode: the roles of the settings; 6 x 6 samples a sheet pixel
// each take the role whose match colour is nearest, every pixel the role
// most of its samples took, and transparent parts of the source the role
// `clear`. A source of nothing but matte colour gives all role 0.
[[nodiscard]] std::vector<uint8_t> convert_sprite_sheet_fixed(const ConvertJob& job,
                                                              const SheetRoles& roles,
                                                              const SheetSampler& sample = {});

// The format adapter: checks that the settings' size is whole sprites, 1-8
// across and 1-9 down, chooses the mode (the automatic one only when the
// source has alpha or a pixel that is not the matte colour) and keeps the
// picture, palette, roles and mode in the solution.
[[nodiscard]] Result<SheetSolution> convert_sprite_sheet(const ConvertJob& job,
                                                         const SheetSampler& sample = {});

// The helpers of the searches.

// The allowed colour nearest to each pixel (Lab distance, ties to the lower
// colour), in parallel; 0 where no colour is allowed.
[[nodiscard]] std::vector<uint8_t> nearest_allowed_colors(const RgbImage& image,
                                                          const PaletteLab& palette,
                                                          uint16_t allowed);

// The role 0-3 whose match colour is nearest to each pixel, ties to the
// lower role, in parallel.
[[nodiscard]] std::vector<uint8_t> nearest_role_indices(const RgbImage& image,
                                                        const std::array<Lab, 4>& matches);

// The colour with the most votes among those with a vote and not excluded,
// ties to the lower colour; none when no colour qualifies.
[[nodiscard]] std::optional<uint8_t> most_voted_color(const std::array<uint64_t, 16>& votes,
                                                      std::span<const uint8_t> excluded);

// The pixels a role set shows exactly: over the columns, the column's votes
// for each present shared colour and its own colour.
[[nodiscard]] uint64_t role_coverage(std::span<const std::array<uint64_t, 16>> column_votes,
                                     size_t columns, std::optional<uint8_t> first,
                                     std::optional<uint8_t> second,
                                     std::span<const std::optional<uint8_t>> owns);

// A colour in neither `used` nor `avoid`: the preferred one, else the lowest
// allowed one (an empty mask allows all), else the lowest of all; the
// preferred one when every colour is taken. The colour is added to `used`.
[[nodiscard]] uint8_t pick_unused_color(uint16_t allowed, uint8_t preferred,
                                        std::vector<uint8_t>& used,
                                        std::span<const uint8_t> avoid);

// The present colours of a list, in order.
[[nodiscard]] std::vector<uint8_t> collect_present_colors(
    std::span<const std::optional<uint8_t>> colors);
[[nodiscard]] std::vector<uint8_t> collect_present_colors(std::optional<uint8_t> a,
                                                          std::optional<uint8_t> b);

}  // namespace zentaril
