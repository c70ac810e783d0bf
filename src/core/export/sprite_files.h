#pragma once
// The bare charset (.chr) and sprite (.spr) files of C64 editors, and the
// sheet builder that every reader of sprites (the .spr, SpritePad and the
// program's own sheet data) shares.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/data_file.h"
#include "core/picture/opened_picture.h"
#include "core/result.h"
#include "core/sprites/sheet_roles.h"

namespace zentaril {

// One sprite as the files keep it: 21 rows of 3 bytes, four bit pairs a
// byte (the highest leftmost), then the colour byte (bits 0-3 the own
// colour, bit 7 set for multicolor).
using SpriteBlock = std::array<uint8_t, 64>;

// A .chr: 1 to 256 glyphs of 8 bytes (after a 2-byte load address when the
// size leaves 2 over eights), opened as a plain charset logo that shows the
// glyphs in order, at most 40 across.
[[nodiscard]] Result<OpenedPicture> read_chr_charset(std::span<const uint8_t> bytes);

// A .spr: 64-byte sprites and nothing else, opened as a sprite sheet with
// the default shared colours. `name_part` may give the grid ("spr-3x2").
[[nodiscard]] Result<OpenedPicture> read_spr_sprites(std::span<const uint8_t> bytes,
                                                     std::string_view name_part);

// The grid a name part such as "spr-3x2" gives (either number may carry one
// "+"); none for any other text.
[[nodiscard]] std::optional<LayoutSize> sheet_grid(std::string_view name_part);

// The sheet's colour roles made from a file's colours: the background, the
// two shared multicolors and one own colour a column (1 to 8). What the
// roles can't show as given is moved, and `notes` gets a sentence for it.
[[nodiscard]] SheetRoles sheet_roles_from_colors(uint8_t background, uint8_t d025, uint8_t d026,
                                                 std::span<const uint8_t> columns,
                                                 std::vector<std::string>& notes);

// The sheet the sprites make, laid out by the name part's grid or 8 across,
// with its colour roles; the opened record carries no note, the builder's
// sentences come back beside it in the order they were made.
struct BuiltSheet {
    OpenedPicture opened;
    std::vector<std::string> notes;
};
[[nodiscard]] Result<BuiltSheet> build_sprite_sheet(std::span<const SpriteBlock> sprites,
                                                    uint8_t background, uint8_t d025, uint8_t d026,
                                                    std::string_view name_part,
                                                    std::string read_as);

// The sentences joined by single spaces; none when there are none.
[[nodiscard]] std::optional<std::string> join_notes(const std::vector<std::string>& notes);

}  // namespace zentaril
