#include "core/scpu/scpu_solver.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/dither/dither.h"
#include "core/convert/fast_trials.h"
#include "core/convert/metric/metric.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/dither/quantize.h"
#include "core/scpu/multicolor_cells.h"
#include "core/scpu/scpu_refine.h"
#include "core/scpu/scpu_search.h"

namespace zentaril {
namespace {

// The metric of the context's target, as every score of the solve reads it.
PictureScorer scorer_of(const ScpuContext& context) { return PictureScorer(context.target, 2, 1); }

float score(const ScpuContext& context, const PictureScorer& scorer, std::span<const uint8_t> pixels) {
    return scorer.score(pixels, context.palette);
}

ScpuContext with_best(const ScpuContext& c, bool best) {
    return ScpuContext{c.edges,   c.lab_target,  c.target, c.palette, c.lab_palette, c.dither,
                       c.allowed, c.reserve_set, c.reserve, best,     c.c64c};
}

// What the fast trials of `solve_scpu` read, copied.
struct TrialInputs {
    TrialTarget target;
    bool reserve_set = false;
    uint8_t reserve = 0;
    bool c64c = false;

    explicit TrialInputs(const ScpuContext& c)
        : target{c.target.pixels, c.palette, c.allowed, c.dither, c.edges}, reserve_set(c.reserve_set),
          reserve(c.reserve), c64c(c.c64c) {}

    friend bool operator==(const TrialInputs&, const TrialInputs&) = default;
};

// Every pixel's 136 prices, cell by cell.
constexpr size_t scpu_priced = scpu_cells * 32 * pair_count;

// The table the searches of a solve price their cells into and the rival
// reads: 17 MB, one a thread, kept from solve to solve, which spares mapping
// and clearing that many fresh pages each time a slider moves. A thread that
// waits inside a solve may be handed another solve's work, which then takes
// a table of its own.
class SolvePrices {
public:
    SolvePrices() : kept_(!in_use()) {
        table_ = kept_ ? &kept_table() : &own_;
        if (kept_) in_use() = true;
        table_->resize(scpu_priced);
    }
    ~SolvePrices() {
        if (kept_) in_use() = false;
    }
    SolvePrices(const SolvePrices&) = delete;
    SolvePrices& operator=(const SolvePrices&) = delete;

    [[nodiscard]] std::span<float> span() { return {table_->data(), table_->size()}; }

private:
    static PairCostTable& kept_table() {
        thread_local PairCostTable table;
        return table;
    }
    static bool& in_use() {
        thread_local bool flag = false;
        return flag;
    }
    PairCostTable own_;
    PairCostTable* table_;
    bool kept_;
};

FastTrials<TrialInputs, ScpuSearchResult>& fast_trials() {
    static FastTrials<TrialInputs, ScpuSearchResult> memo;
    return memo;
}

// The given picture or the square-pixel picture of the same masks,
// whichever scores lower, with its score; the data is left to
// `encode_result`.
ScpuSearchResult better_of_plain(const ScpuContext& context, std::vector<uint8_t> pixels,
                                 std::span<const uint16_t> masks, const PictureScorer& scorer) {
    std::vector<uint8_t> plain;
    float plain_score = 0.0f;
    ScpuSearchResult out;
    tbb::parallel_invoke(
        [&] {
            plain = quantize_plain(context.target, context.lab_palette, context.dither, masks, context.edges,
                                   context.lab_target);
            plain_score = score(context, scorer, plain);
        },
        [&] { out.score = score(context, scorer, pixels); });
    out.pixels = std::move(pixels);
    if (out.score > plain_score) {
        out.pixels = std::move(plain);
        out.score = plain_score;
    }
    return out;
}

// The data of the result's picture under the solution's cells.
void encode_result(const ScpuContext& context, const ScpuCellSolution& solution, ScpuSearchResult& result) {
    ScpuData stored;
    stored.codes.assign(scpu_pixels, 0);
    stored.cells = solution.cells;
    stored.backgrounds = solution.backgrounds;
    result.data = encode_scpu(result.pixels, stored, context.palette,
                              context.c64c ? VicModel::c64c : VicModel::c64)
                      .data;
}

}  // namespace

ScpuSearchResult finish_scpu_solution(const ScpuContext& context, std::vector<uint8_t> pixels,
                                      const ScpuCellSolution& solution,
                                      std::span<const uint16_t> masks) {
    return finish_scpu_solution(context, std::move(pixels), solution, masks, scorer_of(context));
}

ScpuSearchResult finish_scpu_solution(const ScpuContext& context, std::vector<uint8_t> pixels,
                                      const ScpuCellSolution& solution, std::span<const uint16_t> masks,
                                      const PictureScorer& scorer) {
    ScpuSearchResult out = better_of_plain(context, std::move(pixels), masks, scorer);
    encode_result(context, solution, out);
    return out;
}

ScpuSearchResult scpu_search(const ScpuContext& context, DitherMethod method) {
    return scpu_search(context, method, scorer_of(context));
}

ScpuSearchResult scpu_search(const ScpuContext& context, DitherMethod method, const PictureScorer& scorer) {
    return scpu_search(context, method, scorer, {});
}

namespace {

// A search up to its last step, `finish_scpu_solution`.
struct ScpuSearched {
    ScpuCellSolution solution;
    std::vector<uint8_t> pixels;
    std::vector<uint16_t> masks;
};

ScpuSearched search_unfinished(const ScpuContext& context, DitherMethod method, const PictureScorer& scorer,
                               std::span<float> prices) {
    if (!prices.empty() && prices.size() != scpu_priced)
        throw std::logic_error("a SuperCPU price table of other than the picture's cells");
    float* kept = prices.empty() ? nullptr : prices.data();
    const DitherContext dither = dither_context(context.lab_palette, method, 2, 1, context.dither.wide);
    const PairPricer pricer(dither, context.lab_palette, context.dither.spread);
    const size_t keep = context.best ? 12 : 1;
    std::vector<ScpuRowResult> rows = scpu_solve_rows(context, pricer, keep, kept);

    ScpuCellSolution s;
    s.cells.resize(scpu_cells);
    s.backgrounds.resize(scpu_backgrounds);
    s.candidates.resize(scpu_cells);
    s.badlines.resize(scpu_rows);
    for (size_t r = 0; r < scpu_rows; ++r) {
        ScpuRowResult& row = rows[r];
        if (row.cells.size() != scpu_columns || row.badlines.empty())
            throw std::logic_error("a SuperCPU row result without its 40 cells and a badline");
        for (size_t c = 0; c < scpu_columns; ++c) {
            std::vector<ScpuCandidate>& list = row.cells[c];
            if (list.empty()) throw std::logic_error("a SuperCPU cell without candidates");
            const ScpuCandidate& first = list.front();
            s.cells[40 * r + c] = first.colors;
            s.backgrounds[40 * 8 * r + c] = row.badlines.front();
            for (size_t k = 1; k < 8; ++k) s.backgrounds[40 * (8 * r + k) + c] = first.backgrounds[k];
            s.candidates[40 * r + c] = std::move(list);
        }
        s.badlines[r] = std::move(row.badlines);
    }

    std::vector<uint16_t> masks = scpu_pixel_color_masks(s, context.c64c);
    std::vector<uint8_t> pixels =
        quantize(context.target, context.lab_palette, context.dither, masks, context.edges, 2, 1, context.lab_target);
    if (context.best) {
        MulticolorCells koala = solve_multicolor_cells(context, method, s, prices);
        if (score(context, scorer, pixels) > score(context, scorer, koala.pixels)) {
            s = std::move(koala.solution);
            pixels = std::move(koala.pixels);
        }
    }
    masks = scpu_pixel_color_masks(s, context.c64c);
    if (context.best) refine_scpu(s, pixels, masks, context, method, prices);
    return {std::move(s), std::move(pixels), std::move(masks)};
}

// The Koala layout, one background everywhere, as the fast search's rival,
// priced from `known` when it holds the method's prices. Its data is
// encoded only if it wins, by `encode_result` of its solution.
struct Rival {
    ScpuSearchResult result;
    ScpuCellSolution solution;
};

Rival koala_rival(const ScpuContext& context, DitherMethod method, std::span<const float> known,
                  const PictureScorer& scorer) {
    MulticolorCells koala = solve_multicolor_cells(context, method, ScpuCellSolution::empty(), known);
    const std::vector<uint16_t> masks = scpu_pixel_color_masks(koala.solution, context.c64c);
    return {better_of_plain(context, std::move(koala.pixels), masks, scorer), std::move(koala.solution)};
}

}  // namespace

ScpuSearchResult scpu_search(const ScpuContext& context, DitherMethod method, const PictureScorer& scorer,
                             std::span<float> prices) {
    ScpuSearched searched = search_unfinished(context, method, scorer, prices);
    return finish_scpu_solution(context, std::move(searched.pixels), searched.solution, searched.masks, scorer);
}

ScpuSolved solve_scpu(const RgbImage& target, const PaletteRgb& palette, uint16_t allowed,
                      const Dither& dither, std::optional<uint8_t> reserve,
                      const std::optional<EdgeMask>& edges, Quality quality, VicModel vic) {
    // Checked in every build: every step indexes the target as 160 x 200.
    if (target.width != scpu_width || target.height != scpu_height ||
        target.pixels.size() != 3 * scpu_pixels)
        throw std::logic_error("a SuperCPU target of other than 160 x 200 pixels");
    const std::vector<Lab> lab = colors_to_lab(target.pixels);
    ScpuContext context{edges, lab, target, palette, palette_to_lab(palette), dither,
                        allowed ? allowed : uint16_t(0xFFFF), reserve && *reserve < 16,
                        uint8_t(reserve && *reserve < 16 ? *reserve : 0), false,
                        vic == VicModel::c64c};
    const bool best = quality == Quality::best;
    const PictureScorer scorer = scorer_of(context);
    SolvePrices prices;
    // The method whose prices the table holds, once a search of this solve
    // has written them.
    std::optional<DitherMethod> priced;

    std::vector<DitherMethod> methods{dither.method};
    if (is_ordered(dither.method)) methods.push_back(DitherMethod::none);

    // The trials: the earlier one stands on equal scores, and a score that
    // is not a number never wins.
    std::optional<ScpuSearchResult> held;
    DitherMethod held_method = dither.method;
    // The rival worked out beside the search, of the search's method.
    std::optional<Rival> early_rival;
    if (!best || is_ordered(dither.method)) {
        float held_score = std::numeric_limits<float>::infinity();
        auto& memo = fast_trials();
        const TrialInputs inputs(context);
        std::vector<std::pair<DitherMethod, ScpuSearchResult>> trials;
        bool searched = false;
        for (DitherMethod m : methods) {
            std::optional<ScpuSearchResult> kept = memo.find(inputs, m);
            searched = searched || !kept;
            if (!kept) priced = m;
            std::optional<ScpuSearchResult> found;
            if (kept) {
                found = std::move(kept);
            } else if (!best && methods.size() == 1) {
                // The only search of a fast solve: its last step and the
                // rival, which reads the prices the search leaves, are
                // independent and run side by side.
                ScpuSearched unfinished = search_unfinished(context, m, scorer, prices.span());
                tbb::parallel_invoke(
                    [&] {
                        found = finish_scpu_solution(context, std::move(unfinished.pixels), unfinished.solution,
                                                     unfinished.masks, scorer);
                    },
                    [&] { early_rival = koala_rival(context, m, prices.span(), scorer); });
            } else {
                found = scpu_search(context, m, scorer, prices.span());
            }
            ScpuSearchResult trial = std::move(*found);
            trials.emplace_back(m, trial);
            if (held_score > trial.score) {
                held_score = trial.score;
                held = std::move(trial);
                held_method = m;
            }
        }
        if (searched) memo.keep(inputs, std::move(trials));
    }
    if (best || !held) {
        ScpuSearchResult last =
            scpu_search(with_best(context, best), held ? held_method : dither.method, scorer, prices.span());
        return {std::move(last.pixels), std::move(last.data)};
    }

    // The Koala layout, one background everywhere, as the rival.
    // The search's prices serve the rival when they are of its method.
    const std::span<const float> known =
        priced == held_method ? std::span<const float>(prices.span()) : std::span<const float>();
    Rival rival = early_rival ? std::move(*early_rival) : koala_rival(context, held_method, known, scorer);
    if (held->score > rival.result.score) {
        encode_result(context, rival.solution, rival.result);
        held = std::move(rival.result);
    }
    return {std::move(held->pixels), std::move(held->data)};
}

}  // namespace zentaril
