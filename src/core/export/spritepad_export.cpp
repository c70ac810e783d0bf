#include "core/export/spritepad_export.h"

#include <fmt/format.h>

#include <stdexcept>

#include "core/export/picture_data.h"

namespace zentaril {

Result<std::vector<uint8_t>> write_spritepad_file(std::span<const std::array<uint8_t, 64>> sprites,
                                                  std::span<const uint8_t> own_colours,
                                                  uint8_t background, uint8_t d025, uint8_t d026) {
    const size_t n = sprites.size();
    if (n < 1 || n > 256)
        return std::unexpected(fmt::format("a SpritePad file holds 1 to 256 sprites, not {}", n));
    if (own_colours.size() != n)
        throw std::logic_error("a SpritePad file needs one own colour a sprite");
    std::vector<uint8_t> out;
    out.reserve(9 + 64 * n + 4);
    out.insert(out.end(), {'S', 'P', 'D', 1, uint8_t(n - 1), 0, uint8_t(background & 0x0F),
                           uint8_t(d025 & 0x0F), uint8_t(d026 & 0x0F)});
    const std::vector<uint8_t> blocks = sprite_blocks_bytes(sprites, own_colours);
    out.insert(out.end(), blocks.begin(), blocks.end());
    out.insert(out.end(), {0, 0, 1, 0});
    return out;
}

}  // namespace zentaril
