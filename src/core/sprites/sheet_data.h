#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/prg/raster_usage.h"
#include "core/prg/sprite_usage.h"
#include "core/result.h"
#include "core/sprites/sheet_roles.h"

namespace zentaril {

// A sheet as its sprites show it, and 1 for each pixel painted in a colour
// that no role has (else 0).
struct ShownSheet {
    Picture picture;
    std::vector<uint8_t> unshown;
};

// Shows every painted colour the way its sprite column can (`sprite_lut`).
// A colour of another column's own counts as shown: that column's sprite
// has it, and this column shows its own colour in its place.
[[nodiscard]] ShownSheet sheet_sprite_colors(const Picture& sheet, const SheetRoles& roles,
                                             const PaletteLab& palette);

// One role index a pixel; a colour that is no role of its column is role 0.
[[nodiscard]] std::vector<uint8_t> sheet_role_indices(const Picture& sheet,
                                                      const SheetRoles& roles);

// The sheet's C64 data: one 64-byte block a sprite (rows top to bottom, in
// each row left to right; 21 rows of 3 bytes, four pixels a byte, the
// leftmost in bits 7-6, then a 0), $D025, $D026 and each column's own
// colour: 64 x sprites + 2 + columns bytes. The sheet must be whole
// sprites, at most 8 across.
[[nodiscard]] std::vector<uint8_t> sheet_blocks(const Picture& shown, const SheetRoles& roles);

// A sheet read back from its data: one role index a pixel of a
// (12 x across) x (21 x rows) sheet, and the colours [$D025, $D026, then one
// a column].
struct DecodedSheet {
    std::vector<uint8_t> roles;
    std::vector<uint8_t> colors;
};

// Reads the data of `sheet_blocks`. After the two shared colours it takes
// one own colour a column when exactly that many bytes follow, else the
// single byte after them for every column. Fails when the data is shorter
// than the blocks and three colour bytes.
[[nodiscard]] Result<DecodedSheet> decode_sprite_blocks(std::span<const uint8_t> data,
                                                        size_t across, size_t rows);

// The sheet's report: "colors", "cols", "empty", "matches", "owns",
// "pixels", "rows", "sprites", "unshown" and "warnings".
[[nodiscard]] nlohmann::json sheet_info(const Picture& shown, const SheetRoles& roles,
                                        uint64_t unshown);

// The sheet viewer's sprites a raster line: one hardware sprite a column,
// each moved down after its row.
[[nodiscard]] SpriteUsage sheet_sprite_usage(size_t cols, size_t rows);

// The sheet viewer's raster time as the report's JSON, or null when the
// viewer cannot be built or measured. It depends only on the grid, so each
// grid is measured once for the life of the process (any thread may ask;
// the lock is never held while measuring).
[[nodiscard]] nlohmann::json sheet_frame_usage(size_t cols, size_t rows);

// How many times `sheet_frame_usage` has measured a viewer, for checking
// that a known grid costs no measurement.
[[nodiscard]] uint64_t sheet_frame_measurements();

}  // namespace zentaril
