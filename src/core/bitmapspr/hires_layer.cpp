#include "core/bitmapspr/hires_layer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/bitmapspr/koala_layer.h"
#include "core/bitmapspr/screen_sizes.h"
#include "core/bitmapspr/sprite_parts.h"
#include "core/convert/lanes/lanes.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/dither/quantize.h"

namespace zentaril {
namespace {

using bitmap_screen::height;
using bitmap_screen::pixels;
using bitmap_screen::width;
using bitmap_screen::infinity_f;
constexpr double infinity = std::numeric_limits<double>::infinity();

using bitmap_screen::gather_lanes;
using bitmap_screen::lower;

bool under_sprite(std::span<const SpriteCover> cover, size_t x, size_t y) {
    return cover[y * wide_width + x / 2].state == SpriteCover::shown;
}


// A cell set's two colours, the lower first (both the lowest colour of the
// set when it holds one), and the pair index of each colour with each: what
// every pixel of the cell looks its prices up by.
struct SetPairs {
    uint8_t lo = 0, hi = 0;
    std::array<uint8_t, 16> with_lo{}, with_hi{};
};

SetPairs set_pairs(uint16_t set) {
    SetPairs out;
    for (uint8_t v = 0; v < 16; ++v)
        if (set >> v & 1) {
            if (!(set & ((1u << v) - 1))) out.lo = v;
            out.hi = v;
        }
    out.with_lo = pair_index_table()[out.lo];
    out.with_hi = pair_index_table()[out.hi];
    return out;
}

// `hires_pixel_gains` of a pixel whose cell holds the set of `pairs`, from
// its squared distances and the price of each pair, `price(pair index)`.
template <typename Price>
std::array<float, 16> gains_of_pixel(uint16_t allowed, const SetPairs& pairs, const float* d2, const Price& price) {
    const float now = lower(lower(d2[pairs.lo], d2[pairs.hi]), price(pair_index(pairs.lo, pairs.hi)));
    const float root = std::sqrt(now);
    std::array<float, 16> out{};
    for (uint8_t i = 0; i < 16; ++i) {
        if (!(allowed >> i & 1)) continue;
        float with = lower(now, d2[i]);
        with = lower(with, price(pairs.with_lo[i]));
        with = lower(with, price(pairs.with_hi[i]));
        out[i] = root - std::sqrt(with);
    }
    return out;
}

// `hires_sprite_gains` of the wide pixel whose left half is picture pixel
// `left`, from the two halves' prices, 136 each side by side at `costs`:
// `gains_of_pixel` four colours at a time, each lane by its operations in
// their order (`lower(held, next)` is the lanes' minimum of (next, held),
// the square root rounded as the scalar one, a colour left out +0).
std::array<float, 16> wide_gains_from_prices(std::span<const Lab> target_lab, const PairPricer& pricer,
                                             uint16_t allowed, const SetPairs& pairs, size_t left,
                                             const float* costs) {
    using lanes::F4, lanes::M4;
    M4 shown[4];
    for (size_t q = 0; q < 4; ++q) {
        const uint32_t bits = allowed >> (4 * q);
        shown[q] = M4{int32_t(bits & 1), int32_t(bits >> 1 & 1), int32_t(bits >> 2 & 1), int32_t(bits >> 3 & 1)} != 0;
    }
    const size_t own_pair = pair_index(pairs.lo, pairs.hi);
    F4 out[4];
    for (size_t half = 0; half < 2; ++half) {
        alignas(16) float d2[16];
        pricer.distances(target_lab[left + half], d2);
        const float* own = costs + 136 * half;
        const float now = lower(lower(d2[pairs.lo], d2[pairs.hi]), own[own_pair]);
        const F4 held = lanes::splat(now), root = lanes::splat(std::sqrt(now));
        for (size_t q = 0; q < 4; ++q) {
            F4 with = lanes::min(held, lanes::load(d2 + 4 * q));
            with = lanes::min(with, gather_lanes(own, pairs.with_lo, q));
            with = lanes::min(with, gather_lanes(own, pairs.with_hi, q));
            const F4 g = lanes::select(shown[q], root - lanes::sqrt(with), F4{});
            out[q] = half == 0 ? g : out[q] + g;
        }
    }
    std::array<float, 16> sum;
    for (size_t q = 0; q < 4; ++q) lanes::store(sum.data() + 4 * q, out[q]);
    return sum;
}

// One row of `multicolor_gains_from_hires`; d025 and d026 are 0-15. Each
// colour's gain takes the first shared colour's where that is higher or its
// own is not a number, then the second's likewise, four colours at a time.
void multicolor_row(const float* g, uint8_t d025, uint8_t d026, float* o) {
    const lanes::F4 first = lanes::splat(g[d025]), second = lanes::splat(g[d026]);
    for (size_t v = 0; v < 16; v += 4) {
        lanes::F4 best = lanes::load(g + v);
        best = lanes::select((best != best) | (first > best), first, best);
        best = lanes::select((best != best) | (second > best), second, best);
        lanes::store(o + v, best);
    }
}

// Each of a pixel's 136 prices added to its pair's sum, four at a time.
ZENTARIL_WIDE void add_to_sums(const float* costs, double* sums) {
    using lanes::D4, lanes::D4u;
    for (size_t i = 0; i < 136; i += 4)
        *(D4u*)(sums + i) = *(const D4u*)(sums + i) + __builtin_convertvector(lanes::load(costs + i), D4);
}

// The sums of a cell's 64 pixels' prices (136 a pixel, pixel by pixel at
// `prices`) of the `4 * N` pairs from `first` on, held in registers while
// the pixels are read in their order: each sum is `add_to_sums`'s, from +0.
template <size_t N>
[[gnu::always_inline]] inline void cell_block_sums(const float* prices, size_t first, double* sums) {
    using lanes::D4, lanes::D4u;
    D4 held[N];
    for (size_t j = 0; j < N; ++j) held[j] = D4{};
    for (size_t k = 0; k < 64; ++k) {
        const float* row = prices + 136 * k + first;
#pragma GCC unroll 8
        for (size_t j = 0; j < N; ++j) held[j] = held[j] + __builtin_convertvector(lanes::load(row + 4 * j), D4);
    }
    for (size_t j = 0; j < N; ++j) *(D4u*)(sums + first + 4 * j) = held[j];
}

// The 136 sums of a cell's 64 pixels' prices, 32 pairs at a time.
ZENTARIL_WIDE void cell_sums(const float* prices, double* sums) {
    for (size_t first = 0; first < 128; first += 32) cell_block_sums<8>(prices, first, sums);
    cell_block_sums<2>(prices, 128, sums);
}

}  // namespace

void choose_hires_sprite_colors(const HiresLayerContext& ctx, const PairPricer& pricer,
                                std::span<const uint16_t> sets, std::vector<PlacedSprite>& sprites, uint8_t d025,
                                uint8_t d026, HiresCellPrices& prices) {
    const bool based = ctx.first_gains.size() == wide_pixels * 16 && ctx.cell_pairs.size() == 1000 &&
                       sets.size() >= 1000;
    const uint8_t shared_a = d025 & 15, shared_b = d026 & 15;
    const std::vector<HiresCellPrices::SpriteSums>& last = prices.last_sums();
    std::vector<HiresCellPrices::SpriteSums>& next = prices.next_sums();
    next.assign(sprites.size(), {});
    tbb::parallel_for(size_t(0), sprites.size(), [&](size_t i) {
        PlacedSprite& sprite = sprites[i];
        if (own_color_pinned(ctx.settings.pins, sprite)) return;
        const PlacedSprite s = clamped_sprite(sprite);
        HiresCellPrices::SpriteSums& key = next[i];
        key.x = s.x;
        key.y = s.y;
        key.multicolor = s.multicolor;
        key.shared_a = shared_a;
        key.shared_b = shared_b;
        const size_t cell_x = size_t(s.x) / 8, cell_y = size_t(s.y) / 8;
        for (size_t k = 0; k < 4; ++k)
            for (size_t j = 0; j < 4; ++j) {
                const size_t cx = cell_x + j, cy = cell_y + k;
                const bool read = 8 * cx < size_t(s.x) + 24 && 8 * cy < size_t(s.y) + 21 && cx < 40 && cy < 25;
                key.sets[4 * k + j] = read ? sets[cx + 40 * cy] : 0;
            }
        key.held = true;
        const auto same = [&](const HiresCellPrices::SpriteSums& e) {
            return e.held && e.x == key.x && e.y == key.y && e.multicolor == key.multicolor &&
                   e.shared_a == key.shared_a && e.shared_b == key.shared_b && e.sets == key.sets;
        };
        const auto found = std::find_if(last.begin(), last.end(), same);
        if (found != last.end()) {
            key.sums = found->sums;
            choose_own_color(sprite, key.sums, ctx.allowed, d025, d026);
            return;
        }
        std::array<double, 16>& sums = key.sums;
        // The colours of the cell last priced here, found once for its run
        // of wide pixels.
        size_t paired_cell = 1000;
        SetPairs pairs;
        for (size_t k = 0; k < 21; ++k) {
            const size_t r = size_t(s.y) + k;
            for (size_t j = 0; j < 12; ++j) {
                const size_t c = size_t(s.x) / 2 + j, wide = r * wide_width + c;
                const size_t cell = c / 4 + 40 * (r / 8);
                std::array<float, 16> g;
                if (based && sets[cell] == ctx.cell_pairs[cell]) {
                    std::copy_n(ctx.first_gains.begin() + std::ptrdiff_t(16 * wide), 16, g.begin());
                } else if (prices.priced(cell)) {
                    if (cell != paired_cell) {
                        pairs = set_pairs(sets[cell]);
                        paired_cell = cell;
                    }
                    g = wide_gains_from_prices(ctx.target_lab, pricer, ctx.allowed, pairs, r * width + 2 * c,
                                               prices.cell(cell) + 136 * (8 * (r % 8) + (2 * c) % 8));
                } else {
                    g = hires_sprite_gains(ctx, pricer, sets, wide);
                }
                std::array<float, 16> row;
                if (s.multicolor)
                    multicolor_row(g.data(), shared_a, shared_b, row.data());
                else
                    row = g;
                for (size_t v = 0; v < 16; ++v) sums[v] += double(row[v]);
            }
        }
        choose_own_color(sprite, sums, ctx.allowed, d025, d026);
    });
    prices.keep_next_sums();
}


std::array<double, 136> hires_cell_pair_sums(std::span<const Lab> target_lab, const PairPricer& pricer,
                                             size_t cell) {
    std::array<double, 136> sums{};
    std::array<float, 136> costs;
    const size_t x0 = (cell % 40) * 8, y0 = (cell / 40) * 8;
    for (size_t r = 0; r < 8; ++r)
        for (size_t c = 0; c < 8; ++c) {
            pricer.price_all(target_lab[(y0 + r) * width + x0 + c], costs.data());
            add_to_sums(costs.data(), sums.data());
        }
    return sums;
}

uint16_t hires_cell_pair_and_gains(std::span<const Lab> target_lab, const PairPricer& pricer, uint16_t allowed,
                                   const std::array<uint8_t, 136>& pair_allowed, size_t cell, double* sums,
                                   float* gains, float* kept) {
    // The cell's 64 pixels' prices, in a buffer the thread keeps unless the
    // caller keeps them: each is summed into the cell's totals, then read
    // again for the gains.
    static thread_local std::array<float, 64 * 136> own;
    const std::span<float, 64 * 136> prices(kept ? kept : own.data(), 64 * 136);
    const size_t x0 = (cell % 40) * 8, y0 = (cell / 40) * 8;
    for (size_t k = 0; k < 64; ++k)
        pricer.price_all(target_lab[(y0 + k / 8) * width + x0 + k % 8], prices.data() + 136 * k);
    cell_sums(prices.data(), sums);
    const uint16_t set = hires_pair_choice(std::span<const double>(sums, 136), pair_allowed);
    const SetPairs pairs = set_pairs(set);
    for (size_t r = 0; r < 8; ++r)
        for (size_t j = 0; j < 4; ++j) {
            const size_t wide = (y0 + r) * wide_width + x0 / 2 + j;
            const std::array<float, 16> sum = wide_gains_from_prices(
                target_lab, pricer, allowed, pairs, (y0 + r) * width + x0 + 2 * j, prices.data() + 136 * (8 * r + 2 * j));
            std::copy(sum.begin(), sum.end(), gains + 16 * wide);
        }
    return set;
}

uint16_t hires_pair_choice(std::span<const double> sums, const std::array<uint8_t, 136>& pair_allowed) {
    const PairTable& table = build_pair_table();
    std::optional<size_t> chosen;
    double best = infinity;
    for (size_t i = 0; i < 136; ++i)
        if (pair_allowed[i] && sums[i] < best) {
            best = sums[i];
            chosen = i;
        }
    if (!chosen) return 1;
    return uint16_t((1u << table.pairs[*chosen][0]) | (1u << table.pairs[*chosen][1]));
}

std::array<float, 16> hires_pixel_gains(const HiresLayerContext& context, const PairPricer& pricer,
                                        std::span<const uint16_t> cell_sets, size_t pixel) {
    const size_t x = pixel % width, y = pixel / width;
    const uint16_t set = cell_sets[x / 8 + 40 * (y / 8)];
    const Lab& target = context.target_lab[pixel];
    float d2[16];
    pricer.distances(target, d2);
    return gains_of_pixel(context.allowed, set_pairs(set), d2,
                          [&](size_t pair) { return pricer.price(target, d2, pair); });
}

std::array<float, 16> hires_sprite_gains(const HiresLayerContext& context, const PairPricer& pricer,
                                         std::span<const uint16_t> cell_sets, size_t wide) {
    const size_t r = wide / wide_width, c = wide % wide_width;
    const size_t left = r * width + 2 * c;
    std::array<float, 16> out = hires_pixel_gains(context, pricer, cell_sets, left);
    const std::array<float, 16> right = hires_pixel_gains(context, pricer, cell_sets, left + 1);
    for (size_t v = 0; v < 16; ++v) out[v] += right[v];
    return out;
}

std::vector<float> hires_gain_table(const HiresLayerContext& context, std::span<const uint16_t> cell_sets) {
    const PairPricer pricer(context.dither_context, context.palette_lab, context.dither.spread);
    // A pixel's gains follow from its own cell's set alone: where that set
    // is the first step's, the first step's gains stand.
    const bool based = context.first_gains.size() == wide_pixels * 16 && context.cell_pairs.size() == 1000 &&
                       cell_sets.size() >= 1000;
    std::vector<float> out = based ? context.first_gains : std::vector<float>(wide_pixels * 16);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, wide_pixels, 640), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t p = range.begin(); p < range.end(); ++p) {
            const size_t cell = (p % wide_width) / 4 + 40 * (p / wide_width / 8);
            if (based && cell_sets[cell] == context.cell_pairs[cell]) continue;
            const std::array<float, 16> g = hires_sprite_gains(context, pricer, cell_sets, p);
            std::copy(g.begin(), g.end(), out.begin() + std::ptrdiff_t(16 * p));
        }
    });
    return out;
}

std::vector<float> multicolor_gains_from_hires(std::span<const float> rows, uint8_t d025, uint8_t d026) {
    std::vector<float> out(rows.size());
    d025 &= 15;
    d026 &= 15;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rows.size() / 16, 1024), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t e = range.begin(); e < range.end(); ++e)
            multicolor_row(rows.data() + 16 * e, d025, d026, out.data() + 16 * e);
    });
    return out;
}

namespace {

// Whether any of a pixel's 136 prices is not a number, four at a time.
bool any_nan(const float* cost) {
    lanes::M4 seen{};
    for (size_t i = 0; i < 136; i += 4) {
        const lanes::F4 v = lanes::load(cost + i);
        seen |= v != v;
    }
    return (seen[0] | seen[1] | seen[2] | seen[3]) != 0;
}

}  // namespace

// The pairs of colour a come in a run, (a, a) to (a, 15), so along a run
// the first colour's lowest stays and the second's are read side by side:
// four pairs at a time, each by the plain loop's operations in their order.
ZENTARIL_WIDE void add_prices_with_sprite(const float* cost, const float* with, float with_sprite, double* sums) {
    using lanes::D4, lanes::D4u;
    const lanes::F4 sprite = lanes::splat(with_sprite);
    size_t i = 0;
    for (size_t a = 0; a < 16; ++a) {
        const lanes::F4 first = lanes::splat(with[a]);
        size_t b = a;
        for (; b + 4 <= 16; b += 4, i += 4) {
            lanes::F4 v = lanes::min(lanes::load(cost + i), first);
            v = lanes::min(v, lanes::load(with + b));
            v = lanes::min(v, sprite);
            *(D4u*)(sums + i) = *(const D4u*)(sums + i) + __builtin_convertvector(v, D4);
        }
        for (; b < 16; ++b, ++i) {
            float v = lower(cost[i], with[a]);
            v = lower(v, with[b]);
            sums[i] += double(lower(v, with_sprite));
        }
    }
}

uint16_t solve_hires_cell_with_sprites(const HiresCellJob& job, size_t cell) {
    const HiresLayerContext& ctx = job.context;
    const size_t x0 = (cell % 40) * 8, y0 = (cell / 40) * 8;
    bool shown = false;
    for (size_t r = 0; r < 8 && !shown; ++r)
        for (size_t c = 0; c < 8 && !shown; c += 2) shown = under_sprite(job.cover, x0 + c, y0 + r);
    if (!shown)
        return hires_pair_choice(std::span<const double>(ctx.cell_sums.data() + 136 * cell, 136), ctx.pair_allowed);

    // The colour set shown at each wide pixel is all the cell's pair reads
    // of the sprites; where it is what the last re-solve saw, so is the pair.
    std::array<uint16_t, 32> shown_sets{};
    for (size_t r = 0; r < 8; ++r)
        for (size_t j = 0; j < 4; ++j) {
            const SpriteCover at = job.cover[(y0 + r) * wide_width + x0 / 2 + j];
            if (at.state == SpriteCover::shown && at.sprite < job.sprites.size())
                shown_sets[4 * r + j] = sprite_color_set(job.sprites[at.sprite], job.d025, job.d026);
        }
    HiresCellPrices::CellAnswer* answer = job.prices ? &job.prices->answer(cell) : nullptr;
    if (answer && answer->held && answer->shown == shown_sets) return answer->set;

    const PairTable& table = build_pair_table();
    const auto& idx = pair_index_table();
    std::array<double, 136> sums{};
    std::array<float, 136> own;
    float* kept = job.prices ? job.prices->cell(cell) : nullptr;
    const bool ready = job.prices && job.prices->priced(cell);
    for (size_t r = 0; r < 8; ++r)
        for (size_t c = 0; c < 8; ++c) {
            const size_t x = x0 + c, y = y0 + r;
            float* const cost = kept ? kept + 136 * (8 * r + c) : own.data();
            if (!ready) job.pricer.price_all(ctx.target_lab[y * width + x], cost);
            const SpriteCover at = job.cover[y * wide_width + x / 2];
            if (at.state != SpriteCover::shown || at.sprite >= job.sprites.size()) {
                add_to_sums(cost, sums.data());
                continue;
            }
            const uint16_t z = sprite_color_set(job.sprites[at.sprite], job.d025, job.d026);
            if (!any_nan(cost)) {
                // Without a NaN the order the candidates are taken in cannot
                // change the lowest, so each colour's lowest with the
                // sprite's colours is found once rather than once a pair.
                float with_sprite = infinity_f;
                std::array<float, 16> with{};
                with.fill(infinity_f);
                for (size_t s = 0; s < 16; ++s) {
                    if (!(z >> s & 1)) continue;
                    with_sprite = lower(with_sprite, cost[idx[s][s]]);
                    for (size_t a = 0; a < 16; ++a) with[a] = lower(with[a], cost[idx[a][s]]);
                }
                add_prices_with_sprite(cost, with.data(), with_sprite, sums.data());
                continue;
            }
            for (size_t i = 0; i < 136; ++i) {
                const uint8_t a = table.pairs[i][0], b = table.pairs[i][1];
                float v = cost[i];
                for (size_t s = 0; s < 16; ++s) {
                    if (!(z >> s & 1)) continue;
                    v = lower(v, cost[idx[a][s]]);
                    v = lower(v, cost[idx[b][s]]);
                    v = lower(v, cost[idx[s][s]]);
                }
                sums[i] += double(v);
            }
        }
    if (job.prices && !ready) job.prices->mark_priced(cell);
    const uint16_t set = hires_pair_choice(sums, ctx.pair_allowed);
    if (answer) *answer = {shown_sets, set, true};
    return set;
}

namespace {

// The thread's storage of `HiresCellPrices`, and whether one holds it.
PairCostTable& kept_cell_prices() {
    thread_local PairCostTable prices;
    return prices;
}
thread_local bool kept_cell_prices_in_use = false;

}  // namespace

HiresCellPrices::HiresCellPrices() : priced_(1000, 0), kept_(!kept_cell_prices_in_use), answers_(1000) {
    storage_ = kept_ ? &kept_cell_prices() : &own_;
    if (kept_) kept_cell_prices_in_use = true;
    // Untouched pages cost nothing: only the cells priced are written.
    storage_->resize(1000 * cell_floats);
}

HiresCellPrices::~HiresCellPrices() {
    if (kept_) kept_cell_prices_in_use = false;
}

void HiresCellPrices::clear() {
    priced_.assign(priced_.size(), 0);
    for (CellAnswer& a : answers_) a.held = false;
    last_sums_.clear();
}

Picture solve_hires_layer_with_sprites(const HiresLayerContext& ctx, std::vector<PlacedSprite>& sprites,
                                       uint8_t d025, uint8_t d026) {
    HiresCellPrices prices;
    return solve_hires_layer_with_sprites(ctx, sprites, d025, d026, prices);
}

Picture solve_hires_layer_with_sprites(const HiresLayerContext& ctx, std::vector<PlacedSprite>& sprites,
                                       uint8_t d025, uint8_t d026, HiresCellPrices& prices) {
    for (PlacedSprite& s : sprites) s = clamped_sprite(s);
    const std::vector<SpriteEdgeMask> masks = sprite_edge_masks(sprites, ctx.settings.blend);
    const std::vector<SpriteCover> cover = sprite_owner_map(sprites, masks);
    const PairPricer pricer(ctx.dither_context, ctx.palette_lab, ctx.dither.spread);

    std::vector<uint16_t> sets = ctx.cell_pairs;
    const HiresCellJob job{ctx, pricer, cover, sprites, d025, d026, &prices};
    // A cell's pair follows from its prices, the cover and the colours of
    // the sprites shown in it: after the first pass, a cell none of whose
    // sprites changed colours keeps the pair that pass gave it.
    std::vector<uint16_t> colours_before(sprites.size());
    std::vector<uint8_t> changed(sprites.size(), 1);
    for (size_t pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < sprites.size(); ++i) {
            const uint16_t now = sprite_color_set(sprites[i], d025, d026);
            changed[i] = pass == 0 || now != colours_before[i];
            colours_before[i] = now;
        }
        std::vector<uint16_t> next(1000);
        tbb::parallel_for(size_t(0), size_t(1000), [&](size_t cell) {
            next[cell] = pass > 0 && !cell_shows_flagged(cover, changed, cell) ? sets[cell]
                                                                               : solve_hires_cell_with_sprites(job, cell);
        });
        sets = std::move(next);
        choose_hires_sprite_colors(ctx, pricer, sets, sprites, d025, d026, prices);
    }

    std::vector<uint16_t> pixel_masks(pixels);
    for (size_t p = 0; p < pixels; ++p) {
        const size_t x = p % width, y = p / width;
        uint16_t mask = sets[x / 8 + 40 * (y / 8)];
        const SpriteCover& at = cover[y * wide_width + x / 2];
        if (at.state == SpriteCover::shown && at.sprite < sprites.size())
            mask = uint16_t(mask | (sprite_color_set(sprites[at.sprite], d025, d026) & ctx.allowed));
        pixel_masks[p] = mask;
    }
    Picture quantised{quantize(ctx.target, ctx.palette_lab, ctx.dither, pixel_masks, ctx.edges, 1, 1), width, height};
    SpriteParts parts = solve_hires_sprite_parts(quantised, sprites, d025, d026, TargetDistances{ctx.color_distances});
    return std::move(parts.shown);
}

}  // namespace zentaril
