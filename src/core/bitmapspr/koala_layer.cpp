#include "core/bitmapspr/koala_layer.h"
#include "core/bitmapspr/screen_sizes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/convert/cells/cell_choice.h"
#include "core/convert/lanes/lanes.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/dither/quantize.h"

namespace zentaril {
namespace {

constexpr size_t picture_width = 320;
using bitmap_screen::infinity_f;
using bitmap_screen::sprite_rows;
using bitmap_screen::sprite_wide;
// A per-half distance never counts for more than this, so that a barred
// colour's 10000 does not swamp the comparison of the allowed ones.
constexpr float distance_cap = 10000.0f;

// The smaller of the two, keeping the first on ties: a NaN never replaces
// the value held.
using bitmap_screen::lower;

using bitmap_screen::gather_lanes;

// Where each colour's pair with itself lies in a row of 136 costs.
constexpr std::array<uint8_t, 16> own_pairs = [] {
    std::array<uint8_t, 16> out{};
    for (size_t i = 0; i < 16; ++i) out[i] = uint8_t(pair_index(i, i));
    return out;
}();

// best(i): the cheapest cost(i, s) over the colours s of the set.
std::array<float, 16> best_with_set(const float* row, uint16_t set, const PairIndex& idx) {
    // The set's colours ascending, as the loop over all 16 would meet them.
    std::array<uint8_t, 16> members;
    size_t count = 0;
    for (uint8_t s = 0; s < 16; ++s)
        if (set >> s & 1) members[count++] = s;
    // The 16 colours four at a time, each lane by the scalar loop's
    // operations: `lower(held, next)` is the lanes' minimum of (next, held).
    std::array<lanes::F4, 4> held;
    held.fill(lanes::splat(infinity_f));
    for (size_t k = 0; k < count; ++k) {
        const std::array<uint8_t, 16>& at = idx[members[k]];
        for (size_t q = 0; q < 4; ++q) held[q] = lanes::min(held[q], gather_lanes(row, at, q));
    }
    std::array<float, 16> best;
    for (size_t q = 0; q < 4; ++q) lanes::store(best.data() + 4 * q, held[q]);
    return best;
}

float lowest_over_set(const std::array<float, 16>& best, uint16_t set) {
    float e = infinity_f;
    for (size_t s = 0; s < 16; ++s)
        if (set >> s & 1) e = lower(e, best[s]);
    return e;
}


// `choose_sprite_colors` over `koala_sprite_gains(ctx, sets)`, with each
// box's gains worked out where the box reads them instead of in whole
// tables: the first step's where the cell's set is the first step's, the
// very values `koala_sprite_gains` would copy or compute. Each sprite's
// colour follows from its own box alone, so the sprites are taken in
// parallel.
void choose_koala_sprite_colors(const KoalaLayerContext& ctx, std::span<const uint16_t> sets,
                                std::vector<PlacedSprite>& sprites) {
    const SpriteGains& first = ctx.first_gains;
    const bool based = first.hires.size() == wide_pixels * 16 && first.multicolor.size() == wide_pixels * 16 &&
                       ctx.cell_sets.size() == 1000 && sets.size() >= 1000;
    tbb::parallel_for(size_t(0), sprites.size(), [&](size_t i) {
        PlacedSprite& sprite = sprites[i];
        if (own_color_pinned(ctx.settings.pins, sprite)) return;
        const PlacedSprite s = clamped_sprite(sprite);
        const std::vector<float>& kept = s.multicolor ? first.multicolor : first.hires;
        std::array<double, 16> sums{};
        for (size_t k = 0; k < sprite_rows; ++k) {
            const size_t r = size_t(s.y) + k;
            for (size_t j = 0; j < sprite_wide; ++j) {
                const size_t c = size_t(s.x) / 2 + j, wide = r * wide_width + c;
                const size_t cell = c / 4 + 40 * (r / 8);
                if (based && sets[cell] == ctx.cell_sets[cell]) {
                    const float* g = kept.data() + 16 * wide;
                    for (size_t v = 0; v < 16; ++v) sums[v] += double(g[v]);
                    continue;
                }
                const PixelSpriteGains g = sprite_color_gains(sets, ctx.pair_costs, ctx.d025, ctx.d026, ctx.split,
                                                              ctx.color_distances, wide);
                const std::array<float, 16>& row = s.multicolor ? g.multicolor : g.hires;
                for (size_t v = 0; v < 16; ++v) sums[v] += double(row[v]);
            }
        }
        choose_own_color(sprite, sums, ctx.allowed, ctx.d025, ctx.d026);
    });
}

}  // namespace

namespace {

using lanes::D2;
using LineSums = std::array<D2, 8>;

// Adds one wide pixel's gains of the 16 colours as one more sprite colour
// to its line's `sums`, from the pixel's costs `row`, its `best_with_set`
// and its cell's set. The 16 colours are worked out four at a time, each
// lane by the scalar loop's operations: `lower(held, next)` is the lanes'
// minimum of (next, held), and the square root is rounded as the scalar
// one.
void add_shared_gains(const float* row, const std::array<float, 16>& best, uint16_t set,
                      std::optional<uint8_t> chosen, const PairIndex& idx, LineSums& sums) {
    using lanes::F4;
    float e = lowest_over_set(best, set);
    // Each colour's own cost and, with a chosen colour, its pair with it.
    const std::array<uint8_t, 16>& own = own_pairs;
    const size_t k = chosen ? *chosen & 15 : 0;
    if (chosen) e = lower(lower(e, best[k]), row[idx[k][k]]);
    const F4 held = lanes::splat(e), root = lanes::splat(std::sqrt(e));
    for (size_t q = 0; q < 4; ++q) {
        F4 with = lanes::min(lanes::load(best.data() + 4 * q), gather_lanes(row, own, q));
        if (chosen) with = lanes::min(with, gather_lanes(row, idx[k], q));
        const F4 gain = root - lanes::sqrt(lanes::min(held, with));
        sums[2 * q] += D2{double(gain[0]), double(gain[1])};
        sums[2 * q + 1] += D2{double(gain[2]), double(gain[3])};
    }
}

std::array<double, 16> line_totals(const LineSums& sums) {
    std::array<double, 16> out;
    for (size_t j = 0; j < 16; ++j) out[j] = sums[j / 2][j % 2];
    return out;
}

// `shared_color_gains` with each wide pixel's `best_with_set` from `best_of(wide, row, set)`.
template <typename BestOf>
std::array<double, 16> shared_gains_of(std::span<const uint16_t> cell_sets, std::span<const float> pair_costs,
                                       std::optional<uint8_t> chosen, size_t line, BestOf&& best_of) {
    const PairIndex& idx = pair_index_table();
    LineSums sums{};
    for (size_t c = 0; c < wide_width; ++c) {
        const size_t wide = line * wide_width + c;
        const float* row = pair_costs.data() + koala_pair_row(wide);
        const uint16_t set = cell_sets[c / 4 + 40 * (line / 8)];
        add_shared_gains(row, best_of(wide, row, set), set, chosen, idx, sums);
    }
    return line_totals(sums);
}

std::array<float, 16> kept_best(std::span<const float> bests, size_t wide) {
    std::array<float, 16> out;
    std::copy_n(bests.begin() + std::ptrdiff_t(16 * wide), 16, out.begin());
    return out;
}

}  // namespace

std::array<double, 16> shared_color_gains(std::span<const uint16_t> cell_sets,
                                          std::span<const float> pair_costs,
                                          std::optional<uint8_t> chosen, size_t line) {
    const PairIndex& idx = pair_index_table();
    return shared_gains_of(cell_sets, pair_costs, chosen, line, [&](size_t, const float* row, uint16_t set) {
        return best_with_set(row, set, idx);
    });
}

std::array<double, 16> shared_color_gains(std::span<const uint16_t> cell_sets,
                                          std::span<const float> pair_costs,
                                          std::optional<uint8_t> chosen, size_t line,
                                          std::span<const float> bests) {
    return shared_gains_of(cell_sets, pair_costs, chosen, line,
                           [&](size_t wide, const float*, uint16_t) { return kept_best(bests, wide); });
}

namespace {

// `shared_color_totals` with each wide pixel's `best_with_set` from
// `best_of(cell, k, row)`. The cost table holds a cell's 32 pixels one after
// another, so a band of eight lines is read cell by cell, as it lies, while
// each line's sums still meet its pixels from left to right.
template <typename BestOf>
std::array<double, 16> band_totals(std::span<const uint16_t> cell_sets, std::span<const float> pair_costs,
                                   std::optional<uint8_t> chosen, BestOf&& best_of) {
    const PairIndex& idx = pair_index_table();
    std::vector<std::array<double, 16>> lines(wide_height);
    tbb::parallel_for(size_t(0), wide_height / 8, [&](size_t band) {
        std::array<LineSums, 8> sums{};
        for (size_t cell = 40 * band; cell < 40 * band + 40; ++cell) {
            const uint16_t set = cell_sets[cell];
            for (size_t k = 0; k < 32; ++k) {
                const float* row = pair_costs.data() + 136 * (32 * cell + k);
                add_shared_gains(row, best_of(cell, k, row), set, chosen, idx, sums[k / 4]);
            }
        }
        for (size_t r = 0; r < 8; ++r) lines[8 * band + r] = line_totals(sums[r]);
    });
    std::array<double, 16> sum{};
    for (const auto& line : lines)
        for (size_t c = 0; c < 16; ++c) sum[c] += line[c];
    return sum;
}

}  // namespace

std::array<double, 16> shared_color_totals(std::span<const uint16_t> cell_sets, std::span<const float> pair_costs,
                                           std::optional<uint8_t> chosen, std::span<const float> bests) {
    return band_totals(cell_sets, pair_costs, chosen, [&](size_t cell, size_t k, const float*) {
        return kept_best(bests, koala_cell_wide(cell, k));
    });
}

SetBestsAndTotals cell_set_bests_and_totals(std::span<const uint16_t> cell_sets, std::span<const float> pair_costs) {
    const PairIndex& idx = pair_index_table();
    SetBestsAndTotals out{std::vector<float>(wide_pixels * 16), {}};
    out.open_totals = band_totals(cell_sets, pair_costs, std::nullopt, [&](size_t cell, size_t k, const float* row) {
        const std::array<float, 16> best = best_with_set(row, cell_sets[cell], idx);
        std::copy(best.begin(), best.end(), out.bests.begin() + std::ptrdiff_t(16 * koala_cell_wide(cell, k)));
        return best;
    });
    return out;
}

std::vector<float> cell_set_bests(std::span<const uint16_t> cell_sets, std::span<const float> pair_costs) {
    // Cell by cell, as the cost table lies.
    const PairIndex& idx = pair_index_table();
    std::vector<float> out(wide_pixels * 16);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, 1000, 20), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t cell = range.begin(); cell < range.end(); ++cell)
            for (size_t k = 0; k < 32; ++k) {
                const std::array<float, 16> best =
                    best_with_set(pair_costs.data() + 136 * (32 * cell + k), cell_sets[cell], idx);
                std::copy(best.begin(), best.end(), out.begin() + std::ptrdiff_t(16 * koala_cell_wide(cell, k)));
            }
    });
    return out;
}

PixelSpriteGains sprite_color_gains(std::span<const uint16_t> cell_sets, std::span<const float> pair_costs,
                                    uint8_t d025, uint8_t d026, std::span<const uint8_t> split,
                                    std::span<const float> color_distances, size_t wide, const float* kept) {
    const PairIndex& idx = pair_index_table();
    const size_t r = wide / wide_width, c = wide % wide_width;
    const float* row = pair_costs.data() + koala_pair_row(wide);
    const uint16_t set = cell_sets[c / 4 + 40 * (r / 8)];
    d025 &= 15;
    d026 &= 15;

    std::array<float, 16> best;
    if (kept)
        std::copy_n(kept, 16, best.begin());
    else
        best = best_with_set(row, set, idx);
    const float b = lowest_over_set(best, set);
    const auto diag = [&](size_t i) { return row[idx[i][i]]; };
    float shared = lower(b, best[d025]);
    shared = lower(shared, best[d026]);
    shared = lower(shared, row[idx[d025][d026]]);
    shared = lower(shared, diag(d025));
    shared = lower(shared, diag(d026));

    // The 16 colours four at a time, each lane by the scalar loop's
    // operations: `lower(held, next)` is the lanes' minimum of (next, held),
    // std::max(0, g) their maximum of (g, 0), and the square root rounds as
    // the scalar one.
    PixelSpriteGains out;
    const std::array<uint8_t, 16>& own = own_pairs;
    const lanes::F4 root_b = lanes::splat(std::sqrt(b)), two = lanes::splat(2.0f), zero = lanes::splat(0.0f);
    for (size_t q = 0; q < 4; ++q) {
        const lanes::F4 best_q = lanes::load(best.data() + 4 * q), own_q = gather_lanes(row, own, q);
        lanes::F4 m = lanes::min(lanes::splat(shared), best_q);
        m = lanes::min(m, own_q);
        m = lanes::min(m, gather_lanes(row, idx[d025], q));
        m = lanes::min(m, gather_lanes(row, idx[d026], q));
        lanes::store(out.multicolor.data() + 4 * q, lanes::max(zero, two * (root_b - lanes::sqrt(m))));
        const lanes::F4 h = lanes::min(lanes::min(lanes::splat(b), best_q), own_q);
        lanes::store(out.hires.data() + 4 * q, two * (root_b - lanes::sqrt(h)));
    }

    if (split[wide]) {
        // A hires sprite can give each half its own colour while the bitmap
        // shows one of the cell's colours beside it.
        const float* left = color_distances.data() + (r * picture_width + 2 * c) * 16;
        const float* right = left + 16;
        float now = infinity_f;
        for (size_t s = 0; s < 16; ++s)
            if (set >> s & 1) now = lower(now, left[s] + right[s]);
        now = std::min(distance_cap, now);
        // Four colours i at a time, each lane by the scalar loop's
        // operations over the set's colours s in ascending order:
        // std::min(x, y) is the lanes' minimum of (y, x), and so is
        // `lower(held, next)` of (next, held).
        std::array<lanes::F4, 4> with;
        with.fill(lanes::splat(infinity_f));
        for (size_t s = 0; s < 16; ++s) {
            if (!(set >> s & 1)) continue;
            const lanes::F4 ls = lanes::splat(left[s]), rs = lanes::splat(right[s]);
            for (size_t q = 0; q < 4; ++q)
                with[q] = lanes::min(with[q], lanes::min(lanes::load(left + 4 * q), ls) +
                                                  lanes::min(lanes::load(right + 4 * q), rs));
        }
        const lanes::F4 cap = lanes::splat(distance_cap), held = lanes::splat(now);
        for (size_t q = 0; q < 4; ++q) lanes::store(out.hires.data() + 4 * q, held - lanes::min(cap, with[q]));
    }
    for (float& g : out.hires) g = std::max(0.0f, g);
    return out;
}

SpriteGains koala_sprite_gains(const KoalaLayerContext& context, std::span<const uint16_t> cell_sets) {
    // A wide pixel's gains follow from its own cell's set alone: where that
    // set is the first step's, the first step's gains stand.
    const SpriteGains& first = context.first_gains;
    const bool based = first.hires.size() == wide_pixels * 16 && first.multicolor.size() == wide_pixels * 16 &&
                       context.cell_sets.size() == 1000 && cell_sets.size() >= 1000;
    SpriteGains out;
    if (based) {
        out = first;
    } else {
        out.hires.resize(wide_pixels * 16);
        out.multicolor.resize(wide_pixels * 16);
    }
    // Cell by cell, as the cost table lies.
    const bool first_sets = context.cell_sets.size() == 1000;
    const bool first_bests = context.first_best.size() == wide_pixels * 16;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, 1000, 20), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t cell = range.begin(); cell < range.end(); ++cell) {
            const bool first_set = first_sets && cell_sets[cell] == context.cell_sets[cell];
            if (based && first_set) continue;
            for (size_t k = 0; k < 32; ++k) {
                const size_t p = koala_cell_wide(cell, k);
                const float* best = first_set && first_bests ? context.first_best.data() + 16 * p : nullptr;
                const PixelSpriteGains g = sprite_color_gains(cell_sets, context.pair_costs, context.d025,
                                                              context.d026, context.split,
                                                              context.color_distances, p, best);
                std::copy(g.hires.begin(), g.hires.end(), out.hires.begin() + std::ptrdiff_t(16 * p));
                std::copy(g.multicolor.begin(), g.multicolor.end(),
                          out.multicolor.begin() + std::ptrdiff_t(16 * p));
            }
        }
    });
    return out;
}

bool own_color_pinned(std::span<const SpritePin> pins, const PlacedSprite& sprite) {
    return sprite.pin && *sprite.pin < pins.size() && pins[*sprite.pin].own;
}

void choose_own_color(PlacedSprite& sprite, const std::array<double, 16>& sums, uint16_t allowed, uint8_t d025,
                      uint8_t d026) {
    const bool multicolor = sprite.multicolor;
    std::optional<uint8_t> best;
    for (uint8_t v = 0; v < 16; ++v) {
        if (!(allowed >> v & 1)) continue;
        if (multicolor && (v == d025 || v == d026)) continue;
        if (std::isnan(sums[v])) continue;
        if (!best || sums[v] > sums[*best]) best = v;
    }
    if (best) {
        sprite.own = *best;
    } else if (multicolor) {
        const uint8_t shared[] = {d025, d026};
        sprite.own = lowest_unused_color(allowed, shared);
    } else {
        sprite.own = lowest_unused_color(allowed, {});
    }
}

void choose_sprite_colors(std::span<const SpritePin> pins, std::vector<PlacedSprite>& sprites,
                          const SpriteGains& gains, uint16_t allowed, uint8_t d025, uint8_t d026) {
    for (PlacedSprite& sprite : sprites) {
        if (own_color_pinned(pins, sprite)) continue;
        const PlacedSprite s = clamped_sprite(sprite);
        const std::vector<float>& table = s.multicolor ? gains.multicolor : gains.hires;
        std::array<double, 16> sums{};
        if (table.size() >= wide_pixels * 16)
            for (size_t k = 0; k < sprite_rows; ++k) {
                const float* row = table.data() + ((size_t(s.y) + k) * wide_width + size_t(s.x) / 2) * 16;
                for (size_t j = 0; j < sprite_wide; ++j)
                    for (size_t v = 0; v < 16; ++v) sums[v] += double(row[16 * j + v]);
            }
        choose_own_color(sprite, sums, allowed, d025, d026);
    }
}

std::vector<uint8_t> touched_cells(std::span<const PlacedSprite> sprites) {
    std::vector<uint8_t> out(1000, 0);
    for (const PlacedSprite& given : sprites) {
        const PlacedSprite s = clamped_sprite(given);
        for (size_t cy = size_t(s.y) / 8; cy <= size_t(s.y + 20) / 8; ++cy)
            for (size_t cx = size_t(s.x) / 8; cx <= size_t(s.x + 23) / 8; ++cx) out[cy * 40 + cx] = 1;
    }
    return out;
}

uint16_t solve_koala_cell_with_sprites(const KoalaCellJob& job, size_t cell, std::span<float> scratch) {
    const KoalaLayerContext& ctx = job.context;
    if (!job.touched[cell]) return ctx.cell_sets[cell];
    const PairIndex& idx = pair_index_table();
    const float* block = ctx.pair_costs.data() + 136 * 32 * cell;
    std::copy(block, block + 136 * 32, scratch.begin());
    const uint8_t d025 = ctx.d025 & 15, d026 = ctx.d026 & 15;

    for (size_t k = 0; k < 32; ++k) {
        const size_t r = (cell / 40) * 8 + k / 4, c = (cell % 40) * 4 + k % 4;
        const size_t wide = r * wide_width + c;
        const SpriteCover cover = job.cover[wide];
        if (cover.state != SpriteCover::shown || cover.sprite >= job.sprites.size()) continue;
        const PlacedSprite& s = job.sprites[cover.sprite];
        const uint8_t own = s.own & 15;
        const float* cost = block + 136 * k;
        float* out = scratch.data() + 136 * k;
        std::array<float, 16> either;
        float d;
        if (s.multicolor) {
            const uint8_t z[] = {d025, d026, own};
            d = infinity_f;
            for (uint8_t p : z)
                for (uint8_t q : z) d = lower(d, cost[idx[p][q]]);
            for (size_t v = 0; v < 16; ++v) {
                float e = lower(d, cost[idx[v][d025]]);
                e = lower(e, cost[idx[v][d026]]);
                either[v] = lower(e, cost[idx[v][own]]);
            }
        } else {
            // Each half may show the sprite's colour instead of v.
            d = cost[idx[own][own]];
            const float* left = ctx.color_distances.data() + (r * picture_width + 2 * c) * 16;
            const float* right = left + 16;
            const float merge = ctx.merge_costs[wide];
            for (size_t v = 0; v < 16; ++v)
                either[v] = 0.5f * (std::min(left[v] * left[v], left[own] * left[own]) +
                                    std::min(right[v] * right[v], right[own] * right[own])) -
                            merge;
        }
        for (size_t a = 0; a < 16; ++a)
            for (size_t b = a; b < 16; ++b) {
                const size_t i = idx[a][b];
                float v = cost[i];
                if (!s.multicolor) v = lower(v, d);
                v = lower(v, either[a]);
                out[i] = lower(v, either[b]);
            }
    }
    const size_t free = std::min(ctx.free_colors, job.candidates.size());
    const std::vector<SetEntry> sets =
        best_color_set(std::span<const float>(scratch.data(), 136 * 32), ctx.fixed, job.candidates, free, 1);
    if (sets.empty()) {
        uint16_t mask = 0;
        for (uint8_t f : ctx.fixed) mask = uint16_t(mask | (1u << (f & 15)));
        return mask;
    }
    return sets.front().mask;
}

KoalaCellKey koala_cell_key(const KoalaCellJob& job, size_t cell) {
    KoalaCellKey key;
    key.bytes[32] = job.touched[cell];
    for (size_t k = 0; k < 32; ++k) {
        const SpriteCover cover = job.cover[koala_cell_wide(cell, k)];
        if (cover.state != SpriteCover::shown || cover.sprite >= job.sprites.size()) continue;
        const PlacedSprite& s = job.sprites[cover.sprite];
        key.bytes[k] = uint8_t(0x80 | (s.multicolor ? 0x10 : 0) | (s.own & 15));
    }
    return key;
}

KoalaLayerResult solve_koala_layer_with_sprites(const KoalaLayerContext& ctx,
                                                std::vector<PlacedSprite>& sprites, KoalaCellMemo* memo) {
    for (PlacedSprite& s : sprites) s = clamped_sprite(s);
    const std::vector<SpriteEdgeMask> masks = sprite_edge_masks(sprites, ctx.settings.blend);
    const std::vector<SpriteCover> cover = sprite_owner_map(sprites, masks);
    const std::vector<uint8_t> touched = touched_cells(sprites);
    std::vector<uint8_t> candidates;
    for (uint8_t v = 0; v < 16; ++v)
        if ((ctx.allowed >> v & 1) && std::find(ctx.fixed.begin(), ctx.fixed.end(), v) == ctx.fixed.end())
            candidates.push_back(v);

    std::vector<uint16_t> sets = ctx.cell_sets;
    const KoalaCellJob job{ctx, touched, cover, sprites, candidates};
    if (memo && memo->known.size() != 1000) {
        memo->keys.assign(1000, {});
        memo->sets.assign(1000, 0);
        memo->known.assign(1000, 0);
    }
    // A cell's set follows from the context, the cover and the kind and own
    // colour of the sprites shown in it: after the first pass, a cell none
    // of whose sprites changed keeps the set that pass gave it.
    std::vector<uint8_t> kinds_before(sprites.size());
    std::vector<uint8_t> changed(sprites.size(), 1);
    for (size_t pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < sprites.size(); ++i) {
            const uint8_t now = uint8_t((sprites[i].own & 15) | (sprites[i].multicolor ? 16 : 0));
            changed[i] = pass == 0 || now != kinds_before[i];
            kinds_before[i] = now;
        }
        std::vector<uint16_t> next(1000);
        tbb::parallel_for(tbb::blocked_range<size_t>(0, 1000, 8), [&](const tbb::blocked_range<size_t>& range) {
            // Each cell's costs are copied in whole before they are read.
            std::array<float, 136 * 32> scratch;
            for (size_t cell = range.begin(); cell < range.end(); ++cell) {
                if (pass > 0 && !cell_shows_flagged(cover, changed, cell)) {
                    next[cell] = sets[cell];
                    continue;
                }
                if (!memo) {
                    next[cell] = solve_koala_cell_with_sprites(job, cell, scratch);
                    continue;
                }
                const KoalaCellKey key = koala_cell_key(job, cell);
                if (!memo->known[cell] || memo->keys[cell] != key) {
                    memo->sets[cell] = solve_koala_cell_with_sprites(job, cell, scratch);
                    memo->keys[cell] = key;
                    memo->known[cell] = 1;
                }
                next[cell] = memo->sets[cell];
            }
        });
        sets = std::move(next);
        choose_koala_sprite_colors(ctx, sets, sprites);
    }

    std::vector<uint16_t> pixel_masks(wide_pixels);
    for (size_t p = 0; p < wide_pixels; ++p) {
        const size_t r = p / wide_width, c = p % wide_width;
        uint16_t mask = sets[c / 4 + 40 * (r / 8)];
        const SpriteCover& at = cover[p];
        if (at.state == SpriteCover::shown && at.sprite < sprites.size())
            mask = uint16_t(mask | (sprite_color_set(sprites[at.sprite], ctx.d025, ctx.d026) & ctx.allowed));
        pixel_masks[p] = mask;
    }
    const std::vector<uint8_t> wide = quantize(ctx.target, ctx.palette_lab, ctx.dither, pixel_masks, ctx.edges, 2, 1);

    KoalaLayerResult out{Picture::filled(picture_width, wide_height), std::move(sets)};
    std::vector<uint8_t>& px = out.picture.pixels;
    for (size_t p = 0; p < wide_pixels; ++p) {
        const size_t r = p / wide_width, c = p % wide_width;
        px[r * picture_width + 2 * c] = px[r * picture_width + 2 * c + 1] = wide[p] & 15;
    }

    // Where a hires sprite stands over a wide pixel whose halves differ
    // much, each half may take the sprite's colour beside a cell colour.
    for (const PlacedSprite& s : sprites) {
        if (s.multicolor) continue;
        const uint8_t own = s.own & 15;
        for (size_t k = 0; k < sprite_rows; ++k)
            for (size_t j = 0; j < sprite_wide; ++j) {
                const size_t r = size_t(s.y) + k, c = size_t(s.x) / 2 + j, wide_at = r * wide_width + c;
                if (!ctx.split[wide_at]) continue;
                const size_t at = r * picture_width + 2 * c;
                const float* left = ctx.color_distances.data() + at * 16;
                const float* right = left + 16;
                const uint8_t w = px[at];
                const uint16_t set = out.cell_sets[c / 4 + 40 * (r / 8)];
                const float current = left[w] + right[w];
                size_t chosen = 0;
                float best = infinity_f;
                for (size_t v = 0; v < 16; ++v) {
                    const float t = (set >> v & 1) ? std::min(left[v], left[own]) + std::min(right[v], right[own])
                                                   : distance_cap;
                    if (v == 0 || t < best) {
                        best = t;
                        chosen = v;
                    }
                }
                if (!(current > best)) continue;
                px[at] = left[chosen] > left[own] ? own : uint8_t(chosen);
                px[at + 1] = right[chosen] > right[own] ? own : uint8_t(chosen);
            }
    }
    return out;
}

}  // namespace zentaril
