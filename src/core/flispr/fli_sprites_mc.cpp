#include "core/flispr/fli_sprites_mc.h"

#include <tbb/parallel_for.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/convert/cells/pair_costs.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/optimize/refine_block.h"
#include "core/flispr/fli_sprites_blocks.h"
#include "core/flispr/fli_sprites_colors.h"
#include "core/flispr/fli_sprites_geometry.h"
#include "core/flispr/mc_fli_layer.h"

namespace zentaril {
namespace {

constexpr size_t W = mc_layer_width, H = mc_layer_height;
constexpr float infinity = std::numeric_limits<float>::infinity();

// A layer pixel mask that leaves sprite 0's columns out.
std::vector<uint8_t> mask_without_sprite_zero() {
    std::vector<uint8_t> mask(W * H, 1);
    for (size_t y = 0; y < H; ++y) std::fill_n(mask.begin() + y * W, 12, uint8_t(0));
    return mask;
}

// The background and the memo of its layer solves, which the search's
// later solves under it continue.
uint8_t choose_background(const FliSpritesParams& params, std::optional<uint8_t> choice,
                          KeptLinePairMemo& memo) {
    if (choice && *choice < 16 && (params.allowed & fli_sprites_bit(*choice))) {
        memo = take_line_pair_memo();
        return *choice;
    }
    std::vector<uint8_t> candidates;
    if (params.final_pass) {
        for (uint8_t c = 0; c < 16; ++c)
            if (params.allowed & fli_sprites_bit(c)) candidates.push_back(c);
    } else {
        candidates = candidate_colors(params.lab_pixels, params.lab_palette, params.allowed, 4);
    }
    if (candidates.empty()) throw std::logic_error("an FLI + sprites search without a background");
    const std::vector<uint8_t> mask = mask_without_sprite_zero();
    std::vector<float> costs;
    std::vector<KeptLinePairMemo> memos;
    costs.reserve(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) memos.push_back(take_line_pair_memo());
    {
        // Each pair of colours priced once for all the backgrounds, in one
        // pass over the cells: the layer solves below find every line pair
        // in their memos.
        std::vector<McLinePairMemo*> to;
        for (const auto& m : memos) to.push_back(m.get());
        fill_mc_line_pair_memos(candidates, mask, params.pair_costs, to);
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
        const uint8_t g = candidates[i];
        costs.push_back(solve_mc_fli_layer(g, mask, pair_rows_adder(params.pair_costs, g, memos[i].get())).cost);
    }
    const size_t best = best_indices(costs, 1).at(0);
    memo = std::move(memos[best]);
    return candidates[best];
}

// The cost of the layer beneath every sprite pixel, the pixels' costs
// brought up to date in `held`.
std::vector<float> layer_base(const McFliLayer& layer, uint8_t background, const FliSpritesParams& params,
                              McPixelCosts& held) {
    update_fli_pixel_costs(layer, background, params, held);
    return sum_under_sprite_pixels(held.costs, W);
}

}  // namespace

FliSpritesSearchResult fli_sprites_search_mc(const FliSpritesParams& params,
                                             std::optional<uint8_t> background_choice) {
    if (params.width != W || params.pair_costs.size() != W * H * pair_count || params.allowed == 0)
        throw std::logic_error("a multicolor FLI + sprites search of the wrong size");
    const PairIndex& index = pair_index_table();
    const BandGrid& grid = band_grid();
    const std::span<const float> rows = params.pair_costs;

    // 1. The background.
    KeptLinePairMemo memo;
    const uint8_t g = choose_background(params, background_choice, memo);
    const LayerCostAdder add = pair_rows_adder(rows, g, memo.get());

    // 2. The sprite pixels' cost in every solid colour, the first layer
    //    (over sprite 0's columns too) and sprite 0's pair rows.
    std::vector<float> single(16 * W * H);
    tbb::parallel_for(size_t(0), W * H, [&](size_t i) {
        for (size_t c = 0; c < 16; ++c) single[16 * i + c] = rows[i * pair_count + index[c][c]];
    });
    const std::vector<float> sprite16 = sum_rows_under_sprite_pixels(single, W);
    single = {};
    McFliLayer layer = solve_mc_fli_layer(g, std::vector<uint8_t>(W * H, 1), add);
    const std::vector<float> rows0 = sprite0_pair_rows(params, 1);

    // 3. Three rounds of sprites over the layer, then the layer under them.
    FliSpritesSearchResult out;
    uint8_t d025 = 0, d026 = 0;
    std::vector<float> gains(16 * fli_sprite_pixels);
    std::array<uint8_t, 7200> own{};
    McPixelCosts pixel_costs;
    for (size_t round = 0; round < 3; ++round) {
        const std::vector<float> base = layer_base(layer, g, params, pixel_costs);
        if (round == 0) {
            const SpriteZeroCosts zero = sprite_zero_band_costs(params.allowed, rows0);
            const SharedColors shared = choose_shared_colors(params.fli, params.allowed, {base, sprite16},
                                                             {zero.costs, zero.singles});
            d025 = shared.d025;
            d026 = shared.d026;
        }
        for (size_t k = 0; k < fli_sprite_pixels; ++k) {
            const float* s = sprite16.data() + 16 * k;
            const float m = min_cost_of(min_cost_of(base[k], s[d025]), s[d026]);
            for (size_t c = 0; c < 16; ++c) {
                const float d = m - s[c];
                gains[16 * k + c] = d > 0.0f ? d : 0.0f;
            }
        }
        choose_band_colors(params.allowed, gains, d025, d026, out.band_colors);
        own = expand_band_colors(out.band_colors);
        std::vector<uint8_t> mask(W * H, 1);
        for (size_t k = 0; k < fli_sprite_pixels; ++k) {
            const float* s = sprite16.data() + 16 * k;
            const float o = grid.own_usable[k] ? s[own[k]] : infinity;
            if (min_cost_of(min_cost_of(s[d025], s[d026]), o) < base[k]) {
                const size_t y = 2 * (k / fli_sprite_columns), x = 12 + 2 * (k % fli_sprite_columns);
                mask[y * W + x] = mask[y * W + x + 1] = mask[(y + 1) * W + x] = mask[(y + 1) * W + x + 1] = 0;
            }
        }
        for (size_t y = 0; y < H; ++y) std::fill_n(mask.begin() + y * W, 12, uint8_t(0));
        layer = solve_mc_fli_layer(g, mask, add);
    }

    // 4. Sprite 0's band colours, the sprite pixels' decisions and the
    //    picture's masks.
    choose_sprite_zero_colors(params.allowed, rows0, d025, d026, out.band_colors);
    own = expand_band_colors(out.band_colors);
    const std::vector<float> base = layer_base(layer, g, params, pixel_costs);
    std::vector<SpriteChoice> sprites(fli_sprite_pixels);
    for (size_t k = 0; k < fli_sprite_pixels; ++k) {
        const float* s = sprite16.data() + 16 * k;
        const float a = s[d025], b = s[d026];
        const float o = grid.own_usable[k] ? s[own[k]] : infinity;
        uint8_t color = b < a ? d026 : d025;
        float cost = b < a ? b : a;
        if (o < min_cost_of(a, b)) {
            color = own[k];
            cost = o;
        }
        sprites[k] = SpriteChoice{cost < base[k], color};
    }
    std::vector<uint16_t> masks(W * H);
    tbb::parallel_for(size_t(0), H, [&](size_t y) {
        for (size_t x = 0; x < W; ++x) {
            const auto [a, b] = layer.cells[mc_layer_columns * (y / 2) + x / 4];
            const uint8_t k = layer.color_ram[mc_layer_columns * (y / 8) + x / 4];
            const uint16_t fli = fli_sprites_bit(a) | fli_sprites_bit(b) | fli_sprites_bit(k) | fli_sprites_bit(g);
            masks[y * W + x] = fli_sprites_pixel_mask(sprites, x, y, fli, params.allowed);
        }
    });

    // 5. Rendering: sprite 0, the plain alternative, the masked picture with
    //    the opaque sprite pixels written in.
    const std::vector<uint8_t> zero = quantize_sprite_zero(params, d025, d026, out.band_colors, 1);
    std::optional<std::vector<uint8_t>> alternative = render_plain_alternative(params, zero, 1, masks);
    std::vector<uint8_t> pixels = render_with_masks(params, zero, 1, masks);
    for (size_t y = 0; y < H; ++y)
        for (size_t x = 12; x < 156; ++x) {
            const SpriteChoice& s = sprites[sprite_pixel_at(x, y)];
            if (s.opaque) pixels[y * W + x] = s.color;
        }

    // 6. Best quality: the optimiser revises the colour RAM, then the
    //    screen colour pairs under the revised colour RAM.
    if (params.final_pass) {
        std::vector<uint8_t> free_mask(W * H, 1);
        for (size_t y = 0; y < H; ++y)
            for (size_t x = 0; x < 156; ++x)
                free_mask[y * W + x] = x >= 12 && !sprites[sprite_pixel_at(x, y)].opaque ? 1 : 0;
        const McBlockData data{layer, g, free_mask, rows, masks, sprites, params.allowed, memo.get()};
        // A block is a few sums and a couple of dozen small lists: made on
        // this thread, where no allocation waits for another's (the
        // programs share one allocator arena, and on the pool its lock
        // cost more than the blocks).
        std::vector<ColorRamBlock> ram(925);
        for (size_t i = 0; i < ram.size(); ++i) ram[i] = color_ram_options(i, data);
        std::vector<RefineBlock> blocks(ram.size());
        for (size_t i = 0; i < ram.size(); ++i) blocks[i] = std::move(ram[i].block);
        const std::vector<uint64_t> chosen = optimize_fli_sprites(params, pixels, masks, blocks, BlockLayout{4, 8, 4, 8});
        for (size_t i = 0; i < ram.size(); ++i)
            layer.color_ram[mc_layer_columns * (i / 37) + 3 + i % 37] = ram[i].colors.at(size_t(chosen.at(i)));

        std::vector<RefineBlock> screen(3663);
        for (size_t i = 0; i < screen.size(); ++i) screen[i] = screen_pair_options(i, data);
        (void)optimize_fli_sprites(params, pixels, masks, screen, BlockLayout{4, 2, 4, 4});
    }

    // 7. The better of the two renderings.
    out.pixels = pick_better_picture(params, std::move(pixels), std::move(alternative), out.score);
    out.background = g;
    out.d025 = d025;
    out.d026 = d026;
    return out;
}

}  // namespace zentaril
