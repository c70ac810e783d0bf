#include "core/bitmapspr/sprite_first_step.h"
#include "core/bitmapspr/screen_sizes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/convert/cells/cell_choice.h"
#include "core/convert/colour/colour_lanes.h"
#include "core/convert/dither/dither.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/lanes/lanes.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/dither/quantize.h"

namespace zentaril {
namespace {

using bitmap_screen::height;
using bitmap_screen::pixels;
using bitmap_screen::width;
// Two halves further apart than this are a split wide pixel.
constexpr float split_distance = 20.0f;

// The methods a first step tries: the settings' own, and for an ordered
// dither method none as well, which may suit a picture better.
std::vector<DitherMethod> first_step_methods(DitherMethod method) {
    if (is_ordered(method)) return {method, DitherMethod::none};
    return {method};
}

double picture_score(const MetricReference& reference, std::span<const uint8_t> picture) {
    double sum = 0.0;
    for (const float e : pixel_errors(reference, picture)) sum += double(e);
    return sum;
}

std::vector<uint8_t> with_other(std::span<const uint8_t> list, std::optional<uint8_t> other) {
    std::vector<uint8_t> out(list.begin(), list.end());
    if (other) out.push_back(*other);
    return out;
}

// The Koala layer alone over its cells' colour sets, quantised at the wide
// pixels of `wide_target` and shown on the 320 x 200 picture.
Picture koala_layer_alone(const RgbImage& wide_target, const PaletteLab& palette, const Dither& dither,
                          std::span<const uint16_t> cell_sets, const std::optional<EdgeMask>& edges) {
    const std::vector<uint16_t> masks = expand_cell_masks(cell_sets, wide_width, wide_height, 4, 8);
    const std::vector<uint8_t> wide = quantize(wide_target, palette, dither, masks, edges, 2, 1);
    Picture picture = Picture::filled(width, height);
    for (size_t p = 0; p < pixels; ++p) picture.pixels[p] = wide[(p / width) * wide_width + (p % width) / 2] & 15;
    return picture;
}

// The hires layer alone over its cells' pairs.
Picture hires_layer_alone(const RgbImage& target, const PaletteLab& palette, const Dither& dither,
                          std::span<const uint16_t> cell_pairs, const std::optional<EdgeMask>& edges) {
    const std::vector<uint16_t> masks = expand_cell_masks(cell_pairs, width, height, 8, 8);
    return Picture{quantize(target, palette, dither, masks, edges, 1, 1), width, height};
}

}  // namespace

std::vector<float> color_distances(std::span<const Lab> px, const PaletteLab& palette, uint16_t allowed) {
    // The 16 colours four at a time, each lane by `lab_distance`'s
    // operations in its order, the square root rounded as the scalar one.
    using lanes::F4;
    std::array<float, 16> pl, pa, pb;
    std::array<lanes::M4, 4> shown;
    for (size_t v = 0; v < 16; ++v) {
        pl[v] = palette[v].l;
        pa[v] = palette[v].a;
        pb[v] = palette[v].b;
        shown[v / 4][v % 4] = (allowed >> v & 1) ? -1 : 0;
    }
    const F4 barred = lanes::splat(barred_distance);
    std::vector<float> out(px.size() * 16);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, px.size(), 1024), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t p = range.begin(); p < range.end(); ++p) {
            float squared[16];
            lanes::lab_distances16(px[p], pl.data(), pa.data(), pb.data(), squared);
            for (size_t q = 0; q < 4; ++q) {
                const F4 d = lanes::sqrt(lanes::load(squared + 4 * q));
                lanes::store(out.data() + 16 * p + 4 * q, lanes::select(shown[q], d, barred));
            }
        }
    });
    return out;
}

ZENTARIL_WIDE std::array<double, 16> hires_shared_totals(std::span<const float> gains, std::optional<uint8_t> other) {
    // Four colours at a time, each lane by the plain loop's operations:
    // std::max(x, 0) is the lanes' maximum of (0, x), the sums in doubles
    // in the wide pixels' order from +0.
    using lanes::D4;
    using lanes::F4;
    D4 sums[4] = {D4{}, D4{}, D4{}, D4{}};
    const size_t count = gains.size() / 16;
    const F4 zero = lanes::splat(0.0f);
    for (size_t e = 0; e < count; ++e) {
        const float* g = gains.data() + 16 * e;
        if (other) {
            const F4 beyond = lanes::splat(g[*other & 15]);
            for (size_t q = 0; q < 4; ++q)
                sums[q] += __builtin_convertvector(lanes::max(lanes::load(g + 4 * q) - beyond, zero), D4);
        } else {
            for (size_t q = 0; q < 4; ++q) sums[q] += __builtin_convertvector(lanes::load(g + 4 * q), D4);
        }
    }
    std::array<double, 16> out;
    for (size_t c = 0; c < 16; ++c) out[c] = sums[c / 4][c % 4];
    return out;
}

std::vector<size_t> disallowed_pairs(uint16_t allowed) {
    const PairTable& table = build_pair_table();
    std::vector<size_t> out;
    for (size_t i = 0; i < pair_count; ++i)
        if (!(allowed >> table.pairs[i][0] & 1) || !(allowed >> table.pairs[i][1] & 1)) out.push_back(i);
    return out;
}

void block_disallowed_pairs(std::span<float> rows, std::span<const size_t> pairs) {
    if (pairs.empty()) return;
    const float inf = std::numeric_limits<float>::infinity();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rows.size() / pair_count, 512),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t r = range.begin(); r < range.end(); ++r)
                              for (const size_t i : pairs) rows[r * pair_count + i] = inf;
                      });
}

std::array<uint8_t, 2> choose_shared_colors(std::optional<uint8_t> d025, std::optional<uint8_t> d026,
                                            uint16_t allowed, uint16_t excluded, const SharedTotals& totals,
                                            std::span<const uint8_t> fallback) {
    std::array<std::optional<uint8_t>, 2> slot{d025, d026};
    for (size_t k = 0; k < 2; ++k) {
        if (slot[k]) continue;
        const std::optional<uint8_t> other = slot[1 - k];
        std::array<double, 16> total = totals(other);
        for (uint8_t c = 0; c < 16; ++c)
            if ((excluded >> c & 1) || (other && *other == c)) total[c] = -1.0;
        std::optional<uint8_t> best;
        for (uint8_t c = 0; c < 16; ++c) {
            if (std::isnan(total[c])) continue;
            if (!best || total[c] > total[*best]) best = c;
        }
        if (best && total[*best] >= 0.0)
            slot[k] = best;
        else
            slot[k] = lowest_unused_color(allowed, with_other(fallback, other));
    }
    std::array<uint8_t, 2> out{*slot[0], *slot[1]};
    if (out[0] == out[1]) {
        const uint8_t first[] = {out[0]};
        out[1] = lowest_unused_color(allowed, first);
    }
    return out;
}

HalfDifferences half_differences(std::span<const Lab> full) {
    HalfDifferences out{std::vector<uint8_t>(wide_pixels), std::vector<float>(wide_pixels)};
    for (size_t k = 0; k < wide_pixels; ++k) {
        const float d2 = lab_distance(full[2 * k], full[2 * k + 1]);
        out.split[k] = std::sqrt(d2) > split_distance ? 1 : 0;
        out.merge_costs[k] = 0.25f * d2;
    }
    return out;
}

KoalaFirstStep koala_first_step(const KoalaSpritesInput& input, const MetricReference& reference,
                                bool with_picture) {
    const Settings& s = input.settings;
    const PaletteLab& palette = input.palette_lab;
    KoalaFirstStep out;
    KoalaLayerContext& ctx = out.context;
    ctx.target = halve_width(input.target);
    ctx.edges = edge_mask(ctx.target, s.edges.protect, s.edges.grow);
    const std::vector<Lab> full_lab = colors_to_lab(input.target.pixels);
    ctx.color_distances = color_distances(full_lab, palette, input.allowed);
    const std::vector<Lab> wide_lab = colors_to_lab(ctx.target.pixels);

    std::vector<uint8_t> backgrounds;
    if (s.cells.bg && *s.cells.bg < 16)
        backgrounds = {*s.cells.bg};
    else
        backgrounds = candidate_colors(wide_lab, palette, input.allowed, 4);
    if (backgrounds.empty()) backgrounds = {0};
    const std::optional<uint8_t> reserve =
        s.cells.reserve && *s.cells.reserve < 16 ? s.cells.reserve : std::nullopt;

    // The model: the pass with the lowest score, the settings' method first.
    // A single method is scored by nothing: its picture may be left out.
    const bool scored = is_ordered(s.dither.method);
    std::optional<double> best_score;
    uint8_t background = 0;
    bool modelled = false;
    for (const DitherMethod method : first_step_methods(s.dither.method)) {
        PairCostTable costs =
            cell_pair_costs_for_method(wide_lab, wide_width, wide_height, palette, 4, 8, method, s.dither.spread);
        BackgroundChoice choice = best_background(costs, 32, 3, reserve, input.allowed, backgrounds);
        Picture picture;
        std::optional<double> score;
        if (scored || with_picture) picture = koala_layer_alone(ctx.target, palette, s.dither, choice.masks, ctx.edges);
        if (scored) score = picture_score(reference, picture.pixels);
        if (!modelled || (score && best_score && *score < *best_score)) {
            modelled = true;
            best_score = score;
            background = choice.background;
            ctx.pair_costs = std::move(costs);
            ctx.cell_sets = std::move(choice.masks);
            out.first.picture = std::move(picture);
        }
    }

    ctx.fixed = {background};
    if (reserve && *reserve != background) ctx.fixed.push_back(*reserve);
    const std::vector<size_t> barred = disallowed_pairs(input.allowed);
    block_disallowed_pairs(ctx.pair_costs, barred);

    const uint16_t excluded = uint16_t(~input.allowed | (1u << background));
    // The sets' cheapest costs serve both shared colours' totals and the
    // sprites' gains after them. With neither shared colour given, the
    // first totals asked for are those with no colour chosen, which are
    // summed in the same reading of the costs.
    std::optional<std::array<double, 16>> open_totals;
    if (!input.sprites.d025 && !input.sprites.d026) {
        SetBestsAndTotals both = cell_set_bests_and_totals(ctx.cell_sets, ctx.pair_costs);
        ctx.first_best = std::move(both.bests);
        open_totals = both.open_totals;
    } else {
        ctx.first_best = cell_set_bests(ctx.cell_sets, ctx.pair_costs);
    }
    const SharedTotals totals = [&](std::optional<uint8_t> other) {
        if (!other && open_totals) return *open_totals;
        return shared_color_totals(ctx.cell_sets, ctx.pair_costs, other, ctx.first_best);
    };
    const uint8_t fallback[] = {background};
    const std::array<uint8_t, 2> shared =
        choose_shared_colors(input.sprites.d025, input.sprites.d026, input.allowed, excluded, totals, fallback);

    HalfDifferences halves = half_differences(full_lab);
    ctx.split = std::move(halves.split);
    ctx.merge_costs = std::move(halves.merge_costs);
    ctx.settings = input.sprites;
    ctx.dither = s.dither;
    ctx.palette_lab = palette;
    ctx.free_colors = reserve ? 2 : 3;
    ctx.allowed = input.allowed;
    ctx.d025 = shared[0];
    ctx.d026 = shared[1];

    out.first.background = background;
    out.first.reserve = reserve;
    out.first.d025 = shared[0];
    out.first.d026 = shared[1];
    return out;
}

HiresFirstStep hires_first_step(const KoalaSpritesInput& input, const MetricReference& reference,
                                HiresCellPrices* prices, bool with_picture) {
    const Settings& s = input.settings;
    const PaletteLab& palette = input.palette_lab;
    HiresFirstStep out;
    HiresLayerContext& ctx = out.context;
    ctx.target = input.target;
    ctx.edges = edge_mask(input.target, s.edges.protect, s.edges.grow);
    ctx.target_lab = colors_to_lab(input.target.pixels);
    ctx.color_distances = color_distances(ctx.target_lab, palette, input.allowed);
    ctx.pair_allowed = allowed_pairs(input.allowed);
    ctx.settings = input.sprites;
    ctx.dither = s.dither;
    ctx.palette_lab = palette;
    ctx.allowed = input.allowed;

    const bool scored = is_ordered(s.dither.method);
    std::optional<double> best_score;
    bool modelled = false;
    DitherMethod model_method = s.dither.method;
    // The method whose prices `prices` holds.
    std::optional<DitherMethod> priced;
    if (prices) prices->clear();
    for (const DitherMethod method : first_step_methods(s.dither.method)) {
        const DitherContext context = dither_context(palette, method, 1, 1, WidePattern::diagonal);
        const PairPricer pricer(context, palette, s.dither.spread);
        std::vector<double> sums(1000 * pair_count);
        std::vector<uint16_t> pairs(1000);
        std::vector<float> gains(wide_pixels * 16);
        tbb::parallel_for(size_t(0), size_t(1000), [&](size_t cell) {
            pairs[cell] = hires_cell_pair_and_gains(ctx.target_lab, pricer, input.allowed, ctx.pair_allowed, cell,
                                                    sums.data() + cell * pair_count, gains.data(),
                                                    prices ? prices->cell(cell) : nullptr);
        });
        if (prices) priced = method;
        Picture picture;
        std::optional<double> score;
        if (scored || with_picture) picture = hires_layer_alone(input.target, palette, s.dither, pairs, ctx.edges);
        if (scored) score = picture_score(reference, picture.pixels);
        if (!modelled || (score && best_score && *score < *best_score)) {
            modelled = true;
            best_score = score;
            model_method = method;
            ctx.cell_sums = std::move(sums);
            ctx.cell_pairs = std::move(pairs);
            out.gains = std::move(gains);
            out.first.picture = std::move(picture);
        }
    }
    ctx.dither_context = dither_context(palette, model_method, 1, 1, WidePattern::diagonal);
    ctx.first_gains = out.gains;
    // The re-solves price with the kept method's context and the same
    // spread: the prices left are theirs.
    if (prices && priced == model_method)
        for (size_t cell = 0; cell < 1000; ++cell) prices->mark_priced(cell);

    const SharedTotals totals = [&](std::optional<uint8_t> other) { return hires_shared_totals(out.gains, other); };
    const std::array<uint8_t, 2> shared = choose_shared_colors(
        input.sprites.d025, input.sprites.d026, input.allowed, uint16_t(~input.allowed), totals, {});
    out.first.d025 = shared[0];
    out.first.d026 = shared[1];
    return out;
}

Picture koala_first_picture(const KoalaLayerContext& context) {
    return koala_layer_alone(context.target, context.palette_lab, context.dither, context.cell_sets, context.edges);
}

Picture hires_first_picture(const HiresLayerContext& context) {
    return hires_layer_alone(context.target, context.palette_lab, context.dither, context.cell_pairs, context.edges);
}

}  // namespace zentaril
