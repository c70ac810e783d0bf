#include "core/scpu/multicolor_cells.h"

#include <algorithm>
#include <stdexcept>

#include "core/convert/cells/cell_choice.h"
#include "core/convert/cells/cells.h"
#include "core/convert/dither/dither.h"
#include "core/convert/optimize/optimize.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/dither/quantize.h"

namespace zentaril {
namespace {

// The backgrounds the narrow search tries: the most frequent colours.
constexpr size_t narrow_backgrounds = 4;
// The alternatives a cell keeps for the optimiser.
constexpr size_t optimizer_alternatives = 32;

}  // namespace

std::vector<std::array<uint8_t, 3>> cell_color_triples(std::optional<uint8_t> reserve,
                                                       std::span<const uint16_t> masks,
                                                       uint8_t background) {
    std::vector<std::array<uint8_t, 3>> out;
    out.reserve(masks.size());
    for (uint16_t mask : masks) {
        std::array<uint8_t, 16> list{};
        size_t n = 0;
        for (uint8_t c = 0; c < 16; ++c)
            if ((mask >> c & 1) && c != background && !(reserve && c == *reserve)) list[n++] = c;
        if (n == 0) {
            list[0] = list[1] = background;
            n = 2;
        } else if (n == 1) {
            list[1] = list[0];
            n = 2;
        }
        const uint8_t third = reserve ? *reserve : n >= 3 ? list[2] : list[0];
        out.push_back({list[0], list[1], third});
    }
    return out;
}

MulticolorCells solve_multicolor_cells(const ScpuContext& context, DitherMethod method,
                                       const ScpuCellSolution& hint, std::span<const float> prices) {
    const DitherContext pricing =
        dither_context(context.lab_palette, method, 2, 1, context.dither.wide);
    // A context of the edges kind would price a busy cell otherwise; the
    // table given is every cell priced under the method's own context.
    const bool known = !prices.empty() && pricing.kind != DitherContext::Kind::edges;
    if (known && prices.size() != scpu_cells * 32 * pair_count)
        throw std::logic_error("a SuperCPU price table of other than the picture's cells");
    PairCostTable own;
    if (!known)
        cell_pair_costs_into(own, context.lab_target, scpu_width, scpu_height, context.lab_palette, 4, 8,
                             pricing, context.dither.spread);
    const std::span<const float> rows = known ? prices : std::span<const float>(own.data(), own.size());
    std::vector<uint8_t> candidates;
    if (context.best) {
        for (uint8_t c = 0; c < 16; ++c)
            if (context.allowed >> c & 1) candidates.push_back(c);
    } else {
        candidates = candidate_colors(context.lab_target, context.lab_palette, context.allowed,
                                      narrow_backgrounds);
    }
    const std::optional<uint8_t> reserve =
        context.reserve_set ? std::optional<uint8_t>(context.reserve) : std::nullopt;
    BackgroundChoice choice = best_background(rows, 32, 3, reserve, context.allowed, candidates);
    const uint8_t bg = choice.background;

    MulticolorCells out;
    ScpuCellSolution& s = out.solution;
    s.candidates = hint.candidates;
    s.badlines = hint.badlines;
    s.badlines.resize(scpu_rows);
    for (std::vector<uint8_t>& list : s.badlines) {
        std::erase(list, bg);
        list.insert(list.begin(), bg);
    }
    s.backgrounds.assign(scpu_backgrounds, bg);

    if (context.c64c) {
        s.cells = cell_color_triples(reserve, choice.masks, bg);
        const std::vector<uint16_t> masks = scpu_pixel_color_masks(s, true);
        out.pixels = quantize(context.target, context.lab_palette, context.dither, masks, context.edges, 2, 1,
                              context.lab_target);
        return out;
    }

    const std::vector<uint16_t> masks = expand_cell_masks(choice.masks, scpu_width, scpu_height, 4, 8);
    out.pixels =
        quantize(context.target, context.lab_palette, context.dither, masks, context.edges, 2, 1, context.lab_target);
    if (context.best) {
        std::vector<uint8_t> fixed{bg};
        if (reserve && *reserve != bg) fixed.push_back(*reserve);
        uint16_t fixed_mask = 0;
        for (uint8_t c : fixed) fixed_mask = uint16_t(fixed_mask | 1u << c);
        CellChoice cells;
        cells.alternatives = solve_color_set_cells(rows, 32, reserve ? 2 : 3, fixed,
                                                   uint16_t(context.allowed & ~fixed_mask),
                                                   optimizer_alternatives);
        cells.masks = std::move(choice.masks);
        cells.cell_w = 4;
        cells.cell_h = 8;
        cells.background = bg;
        Picture picture{std::move(out.pixels), scpu_width, scpu_height};
        const DitherSetup setup = dither_setup(context.dither, context.lab_palette, 2, 1);
        if (setup.form == DitherSetup::Form::diffusion)
            (void)optimize_cells_diffused(context.target, picture, cells, context.dither,
                                          context.palette, context.lab_palette, 2, 1, context.edges, 3);
        else
            (void)optimize_cells(context.target, picture, cells, setup, context.palette,
                                 context.lab_palette, 2, 1, context.edges, 3);
        out.pixels = std::move(picture.pixels);
        choice.masks = std::move(cells.masks);
    }
    s.cells = cell_color_triples(reserve, choice.masks, bg);
    return out;
}

}  // namespace zentaril
