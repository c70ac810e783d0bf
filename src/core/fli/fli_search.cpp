#include "core/fli/fli_search.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

#include "core/convert/dither/dither.h"
#include "core/convert/metric/metric.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/lanes/parallel_rows.h"
#include "core/convert/dither/quantize.h"
#include "core/convert/optimize/refine_block.h"
#include "core/convert/fast_trials.h"
#include "core/fli/fli_pair_costs.h"
#include "core/fli/fli_refine.h"

namespace zentaril {
namespace {

// `score_indices` of the pixels against the target at the kind's pixel
// shape, through the solve's scorer.
float score(const FliContext& context, std::span<const uint8_t> pixels) {
    if (!context.scorer) throw std::logic_error("an FLI search without its scorer");
    return context.scorer->score(pixels, context.palette);
}

FliSearchResult search_afli(const FliContext& context, DitherMethod method, bool best) {
    const size_t w = context.target.width, keep = best ? 24 : 1;
    const std::span<const Lab> lab(context.lab_target);
    AfliCells cells;
    cells.width = w;
    cells.lines = solve_pair_cells_for_method(lab.first(w * 196), w, 196, context.lab_palette,
                                              context.allowed, method, context.dither.spread, 8, 1, keep);
    cells.bottom = solve_pair_cells_for_method(lab.subspan(w * 196, w * 4), w, 4, context.lab_palette,
                                               context.allowed, method, context.dither.spread, 8, 4, keep);
    std::vector<uint16_t> masks(w * fli_height);
    for (size_t y = 0; y < fli_height; ++y)
        for (size_t x = 0; x < w; ++x) {
            const std::vector<PairCode>& pairs =
                y < 196 ? cells.lines.at(y * fli_columns + x / 8) : cells.bottom.at(x / 8);
            masks[y * w + x] = pair_code_mask(pairs.at(0));
        }
    FliSearchResult out;
    fli_quantize_best(
        context, masks,
        [&](std::vector<uint8_t>& px, std::vector<uint16_t>& m, const FliContext& c) { refine_afli(cells, px, m, c); },
        out);
    return out;
}

// One background tried over every cell: the colour RAM, the screen colour
// pair of every cell line and the summed cost.
struct BackgroundTrial {
    uint8_t background = 0;
    std::vector<std::array<uint8_t, 2>> line_pairs;  // 200 x 37
    std::vector<uint8_t> color_ram;                  // 925
    float cost = 0.0f;
};

// The trial of background g: every cell's cheapest colour RAM candidate,
// from the cells' prices under the backgrounds tried.
BackgroundTrial try_background(const PairTable& table, uint8_t g, std::span<const CellPairPrices> prices) {
    BackgroundTrial trial;
    trial.background = g;
    trial.color_ram.resize(fli_ram_cells);
    trial.line_pairs.resize(fli_height * fli_columns);
    std::vector<float> costs(fli_ram_cells);
    tbb::parallel_for(size_t(0), fli_ram_cells, [&](size_t i) {
        const size_t r = i / fli_columns, c = i % fli_columns;
        const uint8_t k = fli_cell_cheapest_from(prices[i], g);
        const size_t at = 16 * size_t(g) + k;
        trial.color_ram[i] = k;
        costs[i] = prices[i].cost[at];
        for (size_t j = 0; j < 8; ++j) {
            const size_t y = 8 * r + j;
            trial.line_pairs[y * fli_columns + c] = table.pairs[prices[i].pairs[at][fli_line_item(r, y)]];
        }
    });
    for (float cost : costs) trial.cost += cost;
    return trial;
}

FliSearchResult search_multicolor(const FliContext& context, DitherMethod method, bool best) {
    // Only the refinement of "best" reads the pair costs after the cells
    // are priced. Without it each cell's costs are worked out where the
    // cell is priced, in a buffer of the thread's that stays in its cache,
    // and the picture's table of many megabytes is never written.
    std::optional<KeptPairCostTable> kept;
    std::span<float> rows;
    const FliPairCostPricer pricer(context.lab_palette, method, context.dither.spread, 2, 1, context.dither.wide);
    if (best) {
        kept.emplace(context.lab_target.size() * pair_count);
        rows = kept->values();
        const std::span<const Lab> pixels = context.lab_target;
        tbb::parallel_for(tbb::blocked_range<size_t>(0, pixels.size(), 256),
                          [&](const tbb::blocked_range<size_t>& range) {
                              pricer.price(pixels.subspan(range.begin(), range.end() - range.begin()),
                                           rows.data() + range.begin() * pair_count);
                          });
    }
    const PairTable& table = build_pair_table();
    const std::array<uint8_t, pair_count> flags = allowed_pairs(context.allowed);
    const bool disallowed = std::find(flags.begin(), flags.end(), 0) != flags.end();
    if (best && disallowed) penalize_disallowed_pairs(rows, flags);

    std::vector<uint8_t> candidates;
    if (context.cells_bg && *context.cells_bg < 16 && (context.allowed & color_bit(*context.cells_bg)))
        candidates.push_back(*context.cells_bg);
    else if (best) {
        for (uint8_t c = 0; c < 16; ++c)
            if (context.allowed & color_bit(c)) candidates.push_back(c);
    } else
        candidates = candidate_colors(context.lab_target, context.lab_palette, context.allowed, 4);
    if (candidates.empty()) throw std::logic_error("an FLI search without a background");

    // Every cell priced once for all the backgrounds, each unordered pair
    // of colours once: less work than pricing fifteen colours under each.
    uint16_t tried = 0;
    for (uint8_t g : candidates) tried = uint16_t(tried | color_bit(g));
    // Left unset where they are made: each cell's prices are written by
    // its pricing, and only those of the backgrounds tried are read.
    const std::unique_ptr<CellPairPrices[]> held = std::make_unique_for_overwrite<CellPairPrices[]>(fli_ram_cells);
    const std::span<CellPairPrices> prices(held.get(), fli_ram_cells);
    if (best) {
        tbb::parallel_for(size_t(0), fli_ram_cells, [&](size_t i) {
            fli_cell_pair_prices(rows, fli_mc_width, i / fli_columns, i % fli_columns, prices[i], tried);
        });
    } else {
        // Only each background's cheapest colour RAM colour is read, so a
        // cell's dearer pairs are dropped as soon as they are known to be.
        struct CellWork {
            std::vector<float> cell = std::vector<float>(fli_cell_rows_size);
            std::unique_ptr<CellSpreads> spreads = std::make_unique_for_overwrite<CellSpreads>();
        };
        PerThread<CellWork> work([] { return CellWork(); });
        tbb::parallel_for(size_t(0), fli_ram_cells, [&](size_t i) {
            const size_t r = i / fli_columns, c = i % fli_columns;
            CellWork& mine = work.local();
            std::vector<float>& cell = mine.cell;
            for (size_t j = 0; j < 8; ++j)
                pricer.price(std::span<const Lab>(context.lab_target).subspan((8 * r + j) * fli_mc_width + 4 * c, 4),
                             cell.data() + j * 4 * pair_count);
            if (disallowed) penalize_disallowed_pairs_here(cell, flags);
            fli_cell_cheapest_prices_of(cell, r, prices[i], tried, *mine.spreads);
        });
    }
    std::vector<BackgroundTrial> trials;
    trials.reserve(candidates.size());
    std::vector<float> costs;
    for (uint8_t g : candidates) {
        trials.push_back(try_background(table, g, prices));
        costs.push_back(trials.back().cost);
    }
    const BackgroundTrial& winner = trials[best_indices(costs, 1).at(0)];

    const size_t w = fli_mc_width;
    std::vector<uint16_t> masks(w * fli_height);
    for (size_t y = 0; y < fli_height; ++y)
        for (size_t x = 0; x < w; ++x) {
            const auto [a, b] = winner.line_pairs[std::min<size_t>(y, fli_last_color_line) * fli_columns + x / 4];
            const uint8_t k = winner.color_ram[(y / 8) * fli_columns + x / 4];
            const uint16_t m = (color_bit(a) | color_bit(b) | color_bit(k) | color_bit(winner.background)) & context.allowed;
            masks[y * w + x] = m ? m : context.allowed;
        }
    // The fast search's prices hold only each background's cheapest
    // colour: a refinement must not read them.
    const FliMcRefineInput input{winner.color_ram, rows, w, winner.background, table,
                                 best ? std::span<const CellPairPrices>(prices) : std::span<const CellPairPrices>()};
    FliSearchResult out;
    fli_quantize_best(
        context, masks,
        [&](std::vector<uint8_t>& px, std::vector<uint16_t>& m, const FliContext& c) { refine_fli_mc(input, px, m, c); },
        out);
    out.background = winner.background;
    return out;
}

// What the fast trials of `solve_fli` read, copied.
struct TrialInputs {
    TrialTarget target;
    uint8_t kind = 0;
    std::optional<uint8_t> cells_bg;

    explicit TrialInputs(const FliContext& c)
        : target{c.target.pixels, c.palette, c.allowed, c.dither, c.edges}, kind(c.kind), cells_bg(c.cells_bg) {}

    friend bool operator==(const TrialInputs&, const TrialInputs&) = default;
};

FastTrials<TrialInputs, FliSearchResult>& fast_trials() {
    static FastTrials<TrialInputs, FliSearchResult> memo;
    return memo;
}

}  // namespace

void fli_quantize_best(const FliContext& context, std::vector<uint16_t>& masks, const FliRefine& refine,
                       FliSearchResult& out) {
    const size_t px_w = size_t(context.kind) + 1;
    std::vector<uint8_t> plain = quantize_plain(context.target, context.lab_palette, context.dither, masks,
                                                context.edges, context.lab_target);
    const bool refined = context.best && refine;
    // Without dithering both quantisers are the same one: the two pictures
    // agree, and with equal scores the shaped one, the very same pixels,
    // is taken.
    if (context.dither.method == DitherMethod::none && !refined) {
        out.score = score(context, plain);
        out.pixels = std::move(plain);
        return;
    }
    std::vector<uint8_t> shaped = quantize(context.target, context.lab_palette, context.dither, masks,
                                           context.edges, px_w, 1, context.lab_target);
    if (refined) refine(shaped, masks, context);
    // The square-pixel picture must be strictly better to be taken.
    const float plain_score = score(context, plain), shaped_score = score(context, shaped);
    const bool square = plain_score < shaped_score;
    out.score = square ? plain_score : shaped_score;
    out.pixels = std::move(square ? plain : shaped);
}

FliSearchResult fli_search(const FliContext& context, DitherMethod method, bool best) {
    FliContext own{context.edges,   context.lab_target, context.target, context.palette,
                   context.lab_palette, context.dither, context.allowed, context.cells_bg,
                   context.kind,    best,           context.scorer};
    return context.kind == 0 ? search_afli(own, method, best) : search_multicolor(own, method, best);
}

FliSearchResult solve_fli(uint8_t kind, const RgbImage& target, const PaletteRgb& palette,
                          uint16_t allowed, const Dither& dither, std::optional<uint8_t> cells_bg,
                          const std::optional<EdgeMask>& edges, Quality quality) {
    if (kind > 1) throw std::logic_error("an FLI kind other than 0 or 1");
    const size_t w = kind ? 148 : 296;
    // Checked in every build: the search indexes the target as W x 200.
    if (target.width != w || target.height != fli_height || target.pixels.size() != 3 * w * fli_height)
        throw std::logic_error("an FLI target of the wrong size");
    const std::vector<Lab> lab = colors_to_lab(target.pixels);
    FliContext context{edges, lab, target, palette, {}, dither,
                       allowed ? allowed : uint16_t(0xFFFF), cells_bg, kind, quality == Quality::best};
    context.lab_palette = palette_to_lab(palette);
    // Up to six pictures are scored against the same target: it is
    // filtered once.
    const PictureScorer scorer(target, size_t(kind) + 1, 1);
    context.scorer = &scorer;

    if (is_ordered(dither.method)) {
        // The ordered method's cells are chosen for its mixes; plain cells
        // may still show the target better. The ordered one stands on equal
        // scores, and a score that is not a number never wins.
        std::optional<FliSearchResult> held;
        DitherMethod held_method = dither.method;
        float held_score = std::numeric_limits<float>::infinity();
        auto& memo = fast_trials();
        const TrialInputs inputs(context);
        std::vector<std::pair<DitherMethod, FliSearchResult>> trials;
        const std::array<DitherMethod, 2> methods{dither.method, DitherMethod::none};
        // The two searches don't read each other's work: they run side by
        // side, and are weighed in their order once both are done.
        std::array<std::optional<FliSearchResult>, 2> found{memo.find(inputs, methods[0]),
                                                            memo.find(inputs, methods[1])};
        const bool searched = !found[0] || !found[1];
        const auto search = [&](size_t i) {
            if (!found[i]) found[i] = fli_search(context, methods[i], false);
        };
        tbb::parallel_invoke([&] { search(0); }, [&] { search(1); });
        for (size_t i = 0; i < methods.size(); ++i) {
            const DitherMethod method = methods[i];
            FliSearchResult trial = std::move(*found[i]);
            trials.emplace_back(method, trial);
            // The search scored the pixels it returned.
            const float s = trial.score;
            if (s < held_score) {
                held_score = s;
                held = std::move(trial);
                held_method = method;
            }
        }
        if (searched) memo.keep(inputs, std::move(trials));
        if (held) return context.best ? fli_search(context, held_method, true) : std::move(*held);
    }
    return fli_search(context, dither.method, context.best);
}

}  // namespace zentaril
