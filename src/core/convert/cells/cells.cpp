#include "core/convert/cells/cells.h"

#include <cassert>

#include "core/convert/cells/cell_choice.h"
#include "core/convert/dither/dither.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/colour/palette.h"
#include "core/convert/dither/quantize.h"

namespace zentaril {
namespace {

// The number of most frequent colours tried as the background when the
// search is narrow.
constexpr size_t narrow_background_candidates = 4;

DitherContext pricing_context(const PaletteLab& palette, const Settings& settings,
                              DitherMethod method, size_t px_w, size_t px_h) {
    if (method != DitherMethod::none)
        return dither_context(palette, method, px_w, px_h, settings.dither.wide);
    // The run without the dither's own pricing: an ordered dither still
    // shows, so pairs keep a trace of their mixes, but only in calm cells.
    return is_ordered(settings.dither.method) ? DitherContext::edges() : DitherContext::none();
}

std::optional<uint8_t> colour_setting(const std::optional<uint8_t>& value) {
    if (value && is_c64_colour(*value)) return value;
    return std::nullopt;
}

CellChoice free_cells(std::span<const Lab> target, size_t width, size_t height,
                      const PaletteLab& palette, const CellRule& rule, uint16_t allowed,
                      const DitherContext& context, float weight, size_t effort) {
    const auto pairs = solve_pair_cells(target, width, height, palette, allowed, context, weight,
                                        rule.cw, rule.ch, effort);
    CellChoice choice;
    choice.cell_w = rule.cw;
    choice.cell_h = rule.ch;
    choice.masks.reserve(pairs.size());
    choice.alternatives.reserve(pairs.size());
    for (const auto& codes : pairs) {
        std::vector<uint16_t> masks;
        masks.reserve(codes.size());
        for (PairCode code : codes) masks.push_back(pair_code_mask(code));
        choice.masks.push_back(masks.front());
        choice.alternatives.push_back(std::move(masks));
    }
    return choice;
}

CellChoice background_cells(std::span<const Lab> target, size_t width, size_t height,
                            const PaletteLab& palette, const CellRule& rule,
                            const Settings& settings, uint16_t allowed,
                            const DitherContext& context, float weight, size_t effort) {
    const PairCostTable rows =
        cell_pair_costs(target, width, height, palette, rule.cw, rule.ch, context, weight);
    const size_t pixels_per_cell = rule.cw * rule.ch;
    const std::optional<uint8_t> bg = colour_setting(settings.cells.bg);
    const std::optional<uint8_t> reserve = colour_setting(settings.cells.reserve);

    std::vector<uint8_t> candidates;
    if (bg) {
        candidates.push_back(*bg);
    } else if (effort >= 2) {
        for (uint8_t c = 0; c < 16; ++c)
            if (allowed >> c & 1) candidates.push_back(c);
    } else {
        candidates = candidate_colors(target, palette, allowed, narrow_background_candidates);
    }
    // An empty allowed set is all 16 colours to every caller, so there is
    // always a colour to try.
    if (candidates.empty()) candidates.push_back(0);

    BackgroundChoice best = best_background(rows, pixels_per_cell, rule.colors, reserve, allowed,
                                            candidates);
    CellChoice choice;
    choice.cell_w = rule.cw;
    choice.cell_h = rule.ch;
    choice.background = best.background;
    if (effort <= 1) {
        choice.alternatives.reserve(best.masks.size());
        for (uint16_t m : best.masks) choice.alternatives.push_back({m});
    } else {
        std::vector<uint8_t> fixed{best.background};
        if (reserve && *reserve != best.background) fixed.push_back(*reserve);
        uint16_t fixed_mask = 0;
        for (uint8_t c : fixed) fixed_mask |= uint16_t(1u << c);
        const size_t free = reserve ? (rule.colors > 0 ? rule.colors - 1 : 0) : rule.colors;
        choice.alternatives = solve_color_set_cells(rows, pixels_per_cell, free, fixed,
                                                    uint16_t(allowed & ~fixed_mask), effort);
    }
    choice.masks = std::move(best.masks);
    return choice;
}

}  // namespace

std::optional<CellChoice> solve_cells(std::span<const Lab> target, size_t width, size_t height,
                                      const PaletteLab& palette, const CellRule& rule,
                                      const Settings& settings, uint16_t allowed,
                                      DitherMethod method, size_t px_w, size_t px_h,
                                      size_t effort) {
    if (rule.kind != CellRule::Kind::free && rule.kind != CellRule::Kind::background)
        return std::nullopt;
    assert(rule.cw > 0 && rule.ch > 0);
    const DitherContext context = pricing_context(palette, settings, method, px_w, px_h);
    const float weight = settings.dither.spread;
    if (rule.kind == CellRule::Kind::free)
        return free_cells(target, width, height, palette, rule, allowed, context, weight, effort);
    return background_cells(target, width, height, palette, rule, settings, allowed, context,
                            weight, effort);
}

PixelMasks pixel_masks(std::span<const Lab> target, size_t width, size_t height,
                       const PaletteLab& palette, const CellRule& rule, const Settings& settings,
                       uint16_t allowed) {
    const FormatInfo& info = format_info(settings.format);
    const auto cells = solve_cells(target, width, height, palette, rule, settings, allowed,
                                   DitherMethod::none, info.px_w, info.px_h, 1);
    if (!cells) return PixelMasks{std::vector<uint16_t>(width * height, allowed), std::nullopt};
    return PixelMasks{expand_cell_masks(cells->masks, width, height, cells->cell_w, cells->cell_h),
                      cells->background};
}

std::vector<uint8_t> quantize_cells(const CellQuantizeJob& job, const CellChoice* cells) {
    std::vector<uint16_t> masks;
    if (cells)
        masks = expand_cell_masks(cells->masks, job.width, job.height, cells->cell_w, cells->cell_h);
    else if (job.allowed != 0xFFFF)
        masks.assign(job.width * job.height, job.allowed);
    return quantize(job.target, job.palette, job.dither, masks, job.edges, job.px_w, job.px_h);
}

}  // namespace zentaril
