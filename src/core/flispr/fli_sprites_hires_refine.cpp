#include <algorithm>
#include <stdexcept>

#include "core/flispr/fli_sprites_blocks.h"
#include "core/flispr/fli_sprites_geometry.h"
#include "core/flispr/fli_sprites_hires.h"

namespace zentaril {
namespace {

constexpr size_t W = 320, H = 200;
constexpr size_t cell_blocks = 37 * 99;  // columns 3-39 of line pairs 0-98

uint16_t pair_mask(uint8_t a, uint8_t b, uint16_t allowed) {
    return limited_to_allowed(uint16_t(fli_sprites_bit(a) | fli_sprites_bit(b)), allowed);
}

}  // namespace

HiresCellBlock hires_pair_options(const HiresRefineState& state, size_t i) {
    if (i >= cell_blocks) throw std::logic_error("a hires cell block outside the picture");
    const BandGrid& grid = band_grid();
    const uint16_t allowed = state.params.allowed;
    const size_t p = i / 37, c = 3 + i % 37, h = p == 98 ? 4 : 2;
    std::array<float, 256> costs, more;
    hires_search_cell_costs(state.tables, state.choices, p, c, costs);
    if (p == 98) {
        hires_search_cell_costs(state.tables, state.choices, 99, c, more);
        for (size_t e = 0; e < 256; ++e) costs[e] += more[e];
    }
    HiresCellBlock out;
    RefineBlock& block = out.block;
    block.x = 8 * c;
    block.y = 2 * p;
    block.width = 8;
    block.height = h;
    block.column = c;
    block.row = p;
    block.candidates.push_back(cell_block_values(state.masks, W, block.x, block.y, 8, h));
    out.pairs.push_back({state.first[40 * p + c], state.second[40 * p + c]});
    for (size_t e : best_indices(costs, 24)) {
        const uint8_t a = uint8_t(e / 16), b = uint8_t(e % 16);
        std::vector<uint16_t> masks(8 * h);
        for (size_t j = 0; j < masks.size(); ++j) {
            if (c == 39) {
                masks[j] = pair_mask(a, b, allowed);
                continue;
            }
            // The colour behind: the cheapest of transparent, $D025, $D026
            // and the usable own colour over first colour a.
            const size_t k = fli_sprite_columns * (p + j / 16) + 2 * (c - 3) + (j % 8) / 4;
            const HiresPairSums& t = state.tables.sprites[k];
            uint8_t behind = b;
            float cost = t[16 * a + b];
            if (t[16 * a + state.d025] < cost) behind = state.d025, cost = t[16 * a + state.d025];
            if (t[16 * a + state.d026] < cost) behind = state.d026, cost = t[16 * a + state.d026];
            if (grid.own_usable[k] && t[16 * a + state.own[k]] < cost) behind = state.own[k];
            masks[j] = pair_mask(a, behind, allowed);
        }
        if (add_distinct_candidate(block, std::move(masks))) out.pairs.push_back({a, b});
    }
    return out;
}

RefineBlock sprite_pixel_options(const HiresRefineState& state, std::span<const uint64_t> chosen,
                                 std::span<const HiresCellBlock> cells, size_t k) {
    if (k >= fli_sprite_pixels || chosen.size() != cells.size() || cells.size() != cell_blocks)
        throw std::logic_error("a sprite pixel block outside the grid");
    const BandGrid& grid = band_grid();
    const uint16_t allowed = state.params.allowed;
    const size_t cell = 37 * std::min<size_t>(k / fli_sprite_columns, 98) + (k % fli_sprite_columns) / 2;
    const auto [a, b] = cells[cell].pairs.at(size_t(chosen[cell]));
    RefineBlock block;
    block.x = 24 + 4 * (k % fli_sprite_columns);
    block.y = 2 * (k / fli_sprite_columns);
    block.width = 4;
    block.height = 2;
    block.column = k % fli_sprite_columns;
    block.row = k / fli_sprite_columns;
    block.candidates.push_back(cell_block_values(state.masks, W, block.x, block.y, 4, 2));
    std::vector<uint8_t> behind{b, state.d025, state.d026};
    if (grid.own_usable[k]) behind.push_back(state.own[k]);
    for (uint8_t o : behind) add_distinct_fill(block, 8, pair_mask(a, o, allowed));
    return block;
}

void refine_hires_fli_sprites(const HiresRefineState& state) {
    if (state.picture.size() != W * H || state.masks.size() != W * H || state.own.size() != fli_sprite_pixels)
        throw std::logic_error("a hires FLI + sprites refinement of the wrong size");
    // A block is a few sums and a couple of dozen small lists: made on this
    // thread, where no allocation waits for another's (the programs share
    // one allocator arena, and on the pool its lock cost more than the
    // blocks).
    std::vector<HiresCellBlock> cells(cell_blocks);
    for (size_t i = 0; i < cell_blocks; ++i) cells[i] = hires_pair_options(state, i);
    std::vector<RefineBlock> blocks(cell_blocks);
    for (size_t i = 0; i < cell_blocks; ++i) blocks[i] = std::move(cells[i].block);
    const std::vector<uint64_t> chosen = optimize_fli_sprites(state.params, state.picture, state.masks, blocks, BlockLayout{8, 2, 8, 4});
    blocks = {};

    std::vector<RefineBlock> sprites(fli_sprite_pixels);
    for (size_t k = 0; k < fli_sprite_pixels; ++k) sprites[k] = sprite_pixel_options(state, chosen, cells, k);
    (void)optimize_fli_sprites(state.params, state.picture, state.masks, sprites, BlockLayout{4, 2, 4, 2});
}

}  // namespace zentaril
