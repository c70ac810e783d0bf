#include "core/flispr/fli_sprites_hires.h"

#include <tbb/parallel_for.h>

#include <limits>
#include <stdexcept>

#include "core/convert/lanes/lanes.h"
#include "core/convert/dither/pair_table.h"
#include "core/flispr/fli_sprites_colors.h"
#include "core/flispr/fli_sprites_geometry.h"

namespace zentaril {
namespace {

constexpr size_t W = 320, H = 200;
constexpr float infinity = std::numeric_limits<float>::infinity();

// The 136 pair costs summed over pixels, spread into the 256 ordered pairs.
HiresPairSums spread_pairs(const std::array<float, pair_count>& sum) {
    const PairIndex& index = pair_index_table();
    HiresPairSums t;
    for (size_t a = 0; a < 16; ++a)
        for (size_t b = 0; b < 16; ++b) t[16 * a + b] = sum[index[a][b]];
    return t;
}

void add_row(const FliSpritesParams& params, size_t x, size_t y, std::array<float, pair_count>& sum) {
    const float* row = params.pair_costs.data() + (y * W + x) * pair_count;
    for (size_t j = 0; j < pair_count; ++j) sum[j] += row[j];
}

// All cells of the picture from `choices`: line pairs 0-98 in parallel,
// line pair 99 a copy of 98.
void best_cells(const HiresTables& tables, std::span<const SpriteColorChoices> choices, std::vector<uint8_t>& first,
                std::vector<uint8_t>& second) {
    tbb::parallel_for(size_t(0), size_t(99), [&](size_t p) {
        const LinePairCells cells = best_line_pair_cells(tables, choices, p);
        std::copy(cells.first.begin(), cells.first.end(), first.begin() + 40 * p);
        std::copy(cells.second.begin(), cells.second.end(), second.begin() + 40 * p);
    });
    std::copy_n(first.begin() + 40 * 98, 40, first.begin() + 40 * 99);
    std::copy_n(second.begin() + 40 * 98, 40, second.begin() + 40 * 99);
}

// The cell of sprite pixel k.
size_t cell_of_sprite_pixel(size_t k) { return 40 * (k / fli_sprite_columns) + 3 + (k % fli_sprite_columns) / 2; }

}  // namespace

HiresPairSums sprite_pixel_pair_sums(const FliSpritesParams& params, size_t k) {
    if (k >= fli_sprite_pixels) throw std::logic_error("a sprite pixel outside the grid");
    std::array<float, pair_count> sum{};
    const size_t x0 = 24 + 4 * (k % fli_sprite_columns), y0 = 2 * (k / fli_sprite_columns);
    for (size_t y = y0; y < y0 + 2; ++y)
        for (size_t x = x0; x < x0 + 4; ++x) add_row(params, x, y, sum);
    return spread_pairs(sum);
}

HiresTables hires_pair_tables(const FliSpritesParams& params) {
    if (params.width != W || params.pair_costs.size() != W * H * pair_count)
        throw std::logic_error("a hires FLI + sprites search of the wrong size");
    HiresTables out;
    out.sprites.resize(fli_sprite_pixels);
    tbb::parallel_for(size_t(0), fli_sprite_pixels, [&](size_t k) { out.sprites[k] = sprite_pixel_pair_sums(params, k); });
    out.column39.resize(fli_sprite_rows);
    tbb::parallel_for(size_t(0), fli_sprite_rows, [&](size_t p) {
        std::array<float, pair_count> sum{};
        for (size_t y = 2 * p; y < 2 * p + 2; ++y)
            for (size_t x = 312; x < 320; ++x) add_row(params, x, y, sum);
        out.column39[p] = spread_pairs(sum);
    });
    return out;
}

namespace {

// Entry 16 a + b of a cell: each of its two sprite pixels' pair sum or its
// best sprite colour under a, the cheaper, added; apart so that the
// compiler knows nothing overlaps and works eight entries at a time.
ZENTARIL_WIDE void two_pixel_costs(const float* __restrict t0, const float* __restrict t1, const float* __restrict m0,
                                   const float* __restrict m1, float* __restrict out) {
    for (size_t a = 0; a < 16; ++a)
        for (size_t b = 0; b < 16; ++b) {
            const size_t e = 16 * a + b;
            out[e] = min_cost_of(t0[e], m0[a]) + min_cost_of(t1[e], m1[a]);
        }
}

}  // namespace

void hires_search_cell_costs(const HiresTables& tables, std::span<const SpriteColorChoices> choices, size_t p,
                             size_t c, std::span<float, 256> out) {
    if (p >= fli_sprite_rows || c >= 40) throw std::logic_error("a hires cell outside the picture");
    if (c < 3) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    if (c == 39) {
        std::copy(tables.column39[p].begin(), tables.column39[p].end(), out.begin());
        return;
    }
    const size_t k0 = fli_sprite_columns * p + 2 * (c - 3);
    std::array<float, 16> m0, m1;
    for (size_t n = 0; n < 2; ++n) {
        const size_t k = k0 + n;
        const HiresPairSums& t = tables.sprites[k];
        std::array<float, 16>& m = n ? m1 : m0;
        m.fill(infinity);
        for (const SpriteColorChoices& list : choices) {
            const uint8_t s = list[k];
            if (s == 255) continue;
            for (size_t a = 0; a < 16; ++a) m[a] = min_cost_of(m[a], t[16 * a + (s & 15)]);
        }
    }
    two_pixel_costs(tables.sprites[k0].data(), tables.sprites[k0 + 1].data(), m0.data(), m1.data(), out.data());
}

LinePairCells best_line_pair_cells(const HiresTables& tables, std::span<const SpriteColorChoices> choices,
                                   size_t p) {
    if (p > 98) throw std::logic_error("a hires line pair above 98");
    LinePairCells out;
    std::array<float, 256> costs, more;
    for (size_t c = 0; c < 40; ++c) {
        hires_search_cell_costs(tables, choices, p, c, costs);
        if (p == 98) {
            hires_search_cell_costs(tables, choices, 99, c, more);
            for (size_t e = 0; e < 256; ++e) costs[e] += more[e];
        }
        size_t best = 0;
        for (size_t e = 1; e < 256; ++e)
            if (strictly_better(costs[e], costs[best])) best = e;
        out.first[c] = uint8_t(best / 16);
        out.second[c] = uint8_t(best % 16);
    }
    return out;
}

SpritePixelRows sprite_pixel_rows(const HiresTables& tables, std::span<const uint8_t> first,
                                  std::span<const uint8_t> second) {
    if (first.size() != 4000 || second.size() != 4000) throw std::logic_error("hires cells of the wrong size");
    SpritePixelRows out;
    out.rows.resize(16 * fli_sprite_pixels);
    out.transparent.resize(fli_sprite_pixels);
    for (size_t k = 0; k < fli_sprite_pixels; ++k) {
        const size_t cell = cell_of_sprite_pixel(k);
        const uint8_t a = first[cell] & 15, b = second[cell] & 15;
        const HiresPairSums& t = tables.sprites[k];
        std::copy_n(t.begin() + 16 * a, 16, out.rows.begin() + 16 * k);
        out.transparent[k] = t[16 * a + b];
    }
    return out;
}

FliSpritesSearchResult fli_sprites_search_hires(const FliSpritesParams& params) {
    if (params.allowed == 0) throw std::logic_error("a hires FLI + sprites search without allowed colours");
    const BandGrid& grid = band_grid();

    // 1-3. The tables, the cells as if no sprite pixel were set, and the
    //      sprite pixels' costs over them.
    const HiresTables tables = hires_pair_tables(params);
    std::vector<uint8_t> first(4000), second(4000);
    best_cells(tables, {}, first, second);
    SpritePixelRows rows = sprite_pixel_rows(tables, first, second);

    // 4-5. Sprite 0's costs and the two shared colours.
    const std::vector<float> rows0 = sprite0_pair_rows(params, 2);
    const SpriteZeroCosts zero_costs = sprite_zero_band_costs(params.allowed, rows0);
    const SharedColors shared = choose_shared_colors(params.fli, params.allowed, {rows.transparent, rows.rows},
                                                     {zero_costs.costs, zero_costs.singles});
    const uint8_t d025 = shared.d025, d026 = shared.d026;

    // 6. Three rounds: the bands' own colours for the cells as they are,
    //    then the cells again with the sprites' colours behind them.
    FliSpritesSearchResult out;
    std::vector<float> gains(16 * fli_sprite_pixels);
    std::array<uint8_t, 7200> own{};
    std::array<SpriteColorChoices, 3> choices{SpriteColorChoices(fli_sprite_pixels, d025),
                                              SpriteColorChoices(fli_sprite_pixels, d026),
                                              SpriteColorChoices(fli_sprite_pixels, 255)};
    for (size_t round = 0; round < 3; ++round) {
        rows = sprite_pixel_rows(tables, first, second);
        for (size_t k = 0; k < fli_sprite_pixels; ++k) {
            const float* r = rows.rows.data() + 16 * k;
            const float base = min_cost_of(min_cost_of(rows.transparent[k], r[d025]), r[d026]);
            for (size_t x = 0; x < 16; ++x) {
                const float g = base - r[x];
                gains[16 * k + x] = g > 0.0f ? g : 0.0f;
            }
        }
        choose_band_colors(params.allowed, gains, d025, d026, out.band_colors);
        own = expand_band_colors(out.band_colors);
        for (size_t k = 0; k < fli_sprite_pixels; ++k) choices[2][k] = grid.own_usable[k] ? own[k] : uint8_t(255);
        best_cells(tables, choices, first, second);
    }

    // 7-9. Sprite 0's band colours; every sprite pixel's colour over the
    //      final cells: transparent, then $D025, $D026 and own, each only
    //      when strictly cheaper than the winner so far.
    choose_sprite_zero_colors(params.allowed, rows0, d025, d026, out.band_colors);
    rows = sprite_pixel_rows(tables, first, second);
    own = expand_band_colors(out.band_colors);
    std::vector<uint8_t> sprite_color(fli_sprite_pixels);
    for (size_t k = 0; k < fli_sprite_pixels; ++k) {
        const float* r = rows.rows.data() + 16 * k;
        uint8_t color = second[cell_of_sprite_pixel(k)];
        float cost = rows.transparent[k];
        const std::array<uint8_t, 3> others{d025, d026, own[k]};
        const std::array<float, 3> costs{r[d025], r[d026], grid.own_usable[k] ? r[own[k]] : infinity};
        for (size_t i = 0; i < 3; ++i)
            if (costs[i] < cost) color = others[i], cost = costs[i];
        sprite_color[k] = color;
    }

    // 10. Each pixel may show its cell's first colour or what lies behind.
    std::vector<uint16_t> masks(W * H);
    tbb::parallel_for(size_t(0), H, [&](size_t y) {
        for (size_t x = 0; x < W; ++x) {
            const size_t cell = 40 * (y / 2) + x / 8;
            const uint8_t o = x >= 24 && x <= 311 ? sprite_color[fli_sprite_columns * (y / 2) + (x - 24) / 4]
                                                  : second[cell];
            const uint16_t m = uint16_t((fli_sprites_bit(first[cell]) | fli_sprites_bit(o)) & params.allowed);
            masks[y * W + x] = m ? m : params.allowed;
        }
    });

    // 11-12. Sprite 0, the plain alternative and the masked render.
    const std::vector<uint8_t> zero = quantize_sprite_zero(params, d025, d026, out.band_colors, 2);
    std::optional<std::vector<uint8_t>> alternative = render_plain_alternative(params, zero, 2, masks);
    std::vector<uint8_t> pixels = render_with_masks(params, zero, 2, masks);

    // 13. Best quality: the optimiser over cells, then sprite pixels.
    if (params.final_pass)
        refine_hires_fli_sprites(HiresRefineState{params, tables, first, second, choices, d025, d026, own, pixels, masks});

    // 14-15. The better of the two renders.
    out.pixels = pick_better_picture(params, std::move(pixels), std::move(alternative), out.score);
    out.d025 = d025;
    out.d026 = d026;
    return out;
}

}  // namespace zentaril
