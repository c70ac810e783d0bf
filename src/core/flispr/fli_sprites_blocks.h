#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/convert/optimize/refine_block.h"
#include "core/flispr/fli_sprites_params.h"

namespace zentaril {

// What the best-quality passes of both FLI + sprites searches share.

// A mask limited to the allowed colours; nothing left means any of them.
[[nodiscard]] constexpr uint16_t limited_to_allowed(uint16_t mask, uint16_t allowed) {
    const uint16_t m = mask & allowed;
    return m ? m : allowed;
}

// The shared optimiser over a search's picture (width x 200, rewritten)
// and masks; the candidate it chose for every block.
[[nodiscard]] std::vector<uint64_t> optimize_fli_sprites(const FliSpritesParams& params, std::vector<uint8_t>& pixels,
                                                         std::vector<uint16_t>& masks,
                                                         std::span<const RefineBlock> blocks,
                                                         const BlockLayout& layout);

}  // namespace zentaril
