#include "core/flispr/fli_sprites_blocks.h"

#include "core/convert/optimize/optimize.h"

namespace zentaril {

std::vector<uint64_t> optimize_fli_sprites(const FliSpritesParams& params, std::vector<uint8_t>& pixels,
                                           std::vector<uint16_t>& masks, std::span<const RefineBlock> blocks,
                                           const BlockLayout& layout) {
    Picture picture{std::move(pixels), params.width, 200};
    OptimizeResult result = optimize(params.target, picture, masks, blocks, layout, params.dither, params.palette,
                                     params.pixel_shape[0], params.pixel_shape[1], params.edge_mask);
    pixels = std::move(picture.pixels);
    return std::move(result.chosen);
}

}  // namespace zentaril
