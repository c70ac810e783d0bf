#include "core/flispr/fli_sprites_solve.h"

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/convert/dither/dither.h"
#include "core/convert/metric/metric.h"
#include "core/convert/fast_trials.h"
#include "core/fli/fli_pair_costs.h"
#include "core/flispr/fli_sprites_hires.h"
#include "core/flispr/fli_sprites_mc.h"

namespace zentaril {
namespace {

// A colour byte that can't index a 16-entry table counts as unset.
std::optional<uint8_t> colour_or_unset(std::optional<uint8_t> c) {
    return c && *c < 16 ? c : std::nullopt;
}

// What the fast trials of `solve_fli_sprites` read, copied.
struct TrialInputs {
    TrialTarget target;
    uint8_t kind = 0;
    Fli shared;
    std::optional<uint8_t> background;

    friend bool operator==(const TrialInputs&, const TrialInputs&) = default;
};

FastTrials<TrialInputs, FliSpritesSearchResult>& fast_trials() {
    static FastTrials<TrialInputs, FliSpritesSearchResult> memo;
    return memo;
}

}  // namespace

PairCostTable fli_sprites_pair_costs(const FliSpritesColorData& data, DitherMethod method) {
    PairCostTable rows(data.lab_pixels.size() * pair_count);
    fli_sprites_pair_costs_into(data, method, rows);
    return rows;
}

void fli_sprites_pair_costs_into(const FliSpritesColorData& data, DitherMethod method, std::span<float> out) {
    fli_pair_cost_rows_into(out, data.lab_pixels, data.lab_palette, method, data.dither.spread, data.pixel_shape[0],
                            data.pixel_shape[1], data.dither.wide);
    const std::array<uint8_t, pair_count> flags = allowed_pairs(data.allowed);
    if (std::find(flags.begin(), flags.end(), 0) != flags.end()) penalize_disallowed_pairs(out, flags);
}

FliSpritesSearchResult solve_fli_sprites(uint8_t kind, const RgbImage& target, const PaletteRgb& palette,
                                         uint16_t allowed, const Dither& dither, const Fli& fli,
                                         std::optional<uint8_t> background,
                                         const std::optional<EdgeMask>& edges, Quality quality) {
    if (kind > 1) throw std::logic_error("an FLI + sprites kind other than 0 or 1");
    const size_t width = kind ? 160 : 320;
    // Checked in every build: the searches index the target as width x 200.
    if (target.width != width || target.height != 200 || target.pixels.size() != 3 * width * 200)
        throw std::logic_error("an FLI + sprites target of the wrong size");

    const std::vector<Lab> lab = colors_to_lab(target.pixels);
    const PaletteLab lab_palette = palette_to_lab(palette);
    const uint16_t mask = allowed ? allowed : uint16_t(0xFFFF);
    const std::array<size_t, 2> shape{320 / width, 1};
    const Fli shared{colour_or_unset(fli.d025), colour_or_unset(fli.d026)};
    const std::optional<uint8_t> bg = colour_or_unset(background);
    const FliSpritesColorData data{lab, lab_palette, dither, shape, mask};
    const bool best = quality == Quality::best;
    // Up to six pictures are scored against the same target: it is
    // filtered once.
    const PictureScorer scorer(target, shape[0], shape[1]);

    const auto run = [&](DitherMethod method, bool final_pass) {
        // The table's storage is kept for the next solve's runs.
        KeptPairCostTable kept(lab.size() * pair_count);
        fli_sprites_pair_costs_into(data, method, kept.values());
        const std::span<const float> rows = kept.values();
        const FliSpritesParams params{shape, edges, lab, rows, width, target, lab_palette, palette,
                                      dither, shared, mask, final_pass, false, &scorer};
        return kind ? fli_sprites_search_mc(params, bg) : fli_sprites_search_hires(params);
    };

    if (is_ordered(dither.method)) {
        // Ordered cells are chosen for their mixes; plain cells may still
        // show the target better. The ordered run stands on equal scores,
        // and a score that is not a number never wins.
        std::optional<FliSpritesSearchResult> held;
        DitherMethod held_method = dither.method;
        float held_score = std::numeric_limits<float>::infinity();
        auto& memo = fast_trials();
        const TrialInputs inputs{{target.pixels, palette, mask, dither, edges}, kind, shared, bg};
        std::vector<std::pair<DitherMethod, FliSpritesSearchResult>> trials;
        const std::array<DitherMethod, 2> methods{dither.method, DitherMethod::none};
        // The two runs don't read each other's work: they run side by side,
        // and are weighed in their order once both are done.
        std::array<std::optional<FliSpritesSearchResult>, 2> found{memo.find(inputs, methods[0]),
                                                                   memo.find(inputs, methods[1])};
        const bool searched = !found[0] || !found[1];
        const auto search = [&](size_t i) {
            if (!found[i]) found[i] = run(methods[i], false);
        };
        tbb::parallel_invoke([&] { search(0); }, [&] { search(1); });
        for (size_t i = 0; i < methods.size(); ++i) {
            const DitherMethod method = methods[i];
            FliSpritesSearchResult trial = std::move(*found[i]);
            trials.emplace_back(method, trial);
            // The run scored the pixels it returned.
            const float s = trial.score;
            if (s < held_score) {
                held_score = s;
                held = std::move(trial);
                held_method = method;
            }
        }
        if (searched) memo.keep(inputs, std::move(trials));
        if (held) return best ? run(held_method, true) : std::move(*held);
    }
    return run(dither.method, best);
}

}  // namespace zentaril
