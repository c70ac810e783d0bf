#pragma once
// Reading SpritePad projects (.spd): versions 1 to 5 and SpritePad 1.8's
// file without a header, as a sprite sheet.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/export/sprite_files.h"
#include "core/picture/opened_picture.h"
#include "core/result.h"

namespace zentaril {

// What a SpritePad file's header and sprites say.
struct SpritePadSprites {
    std::vector<SpriteBlock> sprites;
    uint8_t background = 0;
    uint8_t d025 = 0;
    uint8_t d026 = 0;
};

// Checks the header and the room the announced sprites need before a
// sprite is copied; the colours come back AND $0F.
[[nodiscard]] Result<SpritePadSprites> check_spritepad_header(std::span<const uint8_t> bytes);

// The file as a sprite sheet ("SpritePad"), laid out by the name part's
// grid ("spr-3x2") or 8 across.
[[nodiscard]] Result<OpenedPicture> read_spritepad_file(std::span<const uint8_t> bytes,
                                                        std::string_view name_part);

}  // namespace zentaril
