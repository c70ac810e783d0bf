#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/bitmapspr/koala_sprites_solution.h"
#include "core/prg/sprite_usage.h"

namespace zentaril {

// What the view of a bitmap-with-sprites picture reports beside the
// picture as the C64 shows it.

// The C64 data's size: the layer, $D025, $D026, the count and 70 bytes a
// sprite (its record and its block).
[[nodiscard]] size_t koala_sprites_data_bytes(bool hires, size_t sprites);

// The share of a PAL frame's 19,656 cycles in percent with one decimal,
// the tenth rounded halves away from zero.
[[nodiscard]] double raster_percent(int64_t cycles);

// The 8 x 8 cells (40 x 25) holding an unshown pixel, as (column, row) in
// cell order.
[[nodiscard]] std::vector<std::pair<uint32_t, uint32_t>> unshown_cells(std::span<const uint8_t> unshown);

// The sprites on each of the picture's lines and what kinds they are, for
// the report's "sprite_use".
[[nodiscard]] SpriteUsage describe_sprite_layers(const KoalaSpritesSolution& solution);

// The report: the sprites and their slots, the plan's outcome and cost,
// the measured frame, and the pixels the layout can't show.
[[nodiscard]] nlohmann::json koala_sprites_report(const KoalaSpritesSolution& solution,
                                                  std::span<const uint8_t> unshown);

}  // namespace zentaril
