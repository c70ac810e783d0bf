#include "core/scpu/scpu_refine.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "core/convert/optimize/optimize.h"
#include "core/convert/lanes/parallel_rows.h"
#include "core/convert/dither/pair_table.h"
#include "core/total_order.h"

namespace zentaril {
namespace {

// The background colours pass 2 offers a 4 x 1 cell besides its own.
constexpr size_t background_choices = 6;

void append_unique(std::vector<std::vector<uint16_t>>& alternatives, std::vector<uint16_t> masks,
                   std::vector<uint8_t>* colors, uint8_t color) {
    if (std::find(alternatives.begin(), alternatives.end(), masks) != alternatives.end()) return;
    alternatives.push_back(std::move(masks));
    if (colors) colors->push_back(color);
}

// The 32 masks of a cell under one candidate and badline background.
std::vector<uint16_t> candidate_masks(const ScpuCandidate& cand, uint8_t badline, size_t row,
                                      size_t column, bool c64c) {
    std::vector<uint16_t> out(32);
    for (size_t j = 0; j < 32; ++j) {
        const size_t k = j / 4, x = 4 * column + j % 4;
        out[j] = scpu_pixel_mask(cand.colors, k == 0 ? badline : cand.backgrounds[k],
                                 scpu_barred(x, 8 * row + k, c64c));
    }
    return out;
}

void check_choice(uint64_t choice, size_t count) {
    if (choice >= count) throw std::logic_error("an optimiser choice past its block's alternatives");
}

// A 4 x 1 cell's alternatives: its current masks and background, then each
// background offered whose masks differ from every earlier alternative's.
struct BackgroundChoices {
    std::array<std::array<uint16_t, 4>, background_choices + 1> masks{};
    std::array<uint8_t, background_choices + 1> colors{};
    size_t count = 0;
};

// The places of one piece of the background pass: a place is a few
// hundred operations.
constexpr size_t background_places_per_piece = 256;

// The alternatives of the 4 x 1 cell at (line, column), priced from
// `prices` (the search's table of the method's prices, every cell's pixels
// in the layout of `cell_pair_costs` at 4 x 8 cells) or, when that is
// empty, by `pricer`.
BackgroundChoices background_choices_of(const ScpuCellSolution& solution, std::span<const uint16_t> masks,
                                        const ScpuContext& context, const PairPricer& pricer,
                                        std::span<const float> prices, size_t line, size_t column) {
    const size_t index = 40 * line + column;
    if (index >= scpu_backgrounds) throw std::logic_error("a SuperCPU background past the 8,000");
    if (!prices.empty() && prices.size() != scpu_cells * 32 * pair_count)
        throw std::logic_error("a SuperCPU price table of other than the picture's cells");
    const std::array<uint8_t, 3>& cell = solution.cells.at(40 * (line / 8) + column);
    const uint8_t a = cell[0] & 15, b = cell[1] & 15, d = cell[2] & 15;
    std::array<float, pair_count> own;
    const float* priced = own.data();
    auto pc = [&](uint8_t s, uint8_t t) {
        return priced[s <= t ? pair_index(s, t) : pair_index(t, s)];
    };
    std::array<float, 16> cost{};
    for (size_t i = 0; i < 4; ++i) {
        const size_t x = 4 * column + i;
        if (prices.empty()) {
            pricer.price_all(context.lab_target[line * scpu_width + x], own.data());
        } else {
            const size_t p = 4 * (line % 8) + i;
            priced = prices.data() + ((line / 8 * scpu_columns + column) * 32 + p) * pair_count;
        }
        float t3 = std::numeric_limits<float>::infinity();
        for (float v : {pc(a, a), pc(b, b), pc(d, d), pc(a, b), pc(a, d), pc(b, d)})
            if (v < t3) t3 = v;
        const bool shows = !scpu_barred(x, line, context.c64c);
        for (uint8_t g = 0; g < 16; ++g) {
            float v = t3;
            if (shows)
                for (float w : {pc(g, g), pc(g, a), pc(g, b), pc(g, d)})
                    if (w < v) v = w;
            cost[g] += v;
        }
    }
    // The allowed backgrounds, cheapest first in the total order of their
    // costs, equal costs in colour order.
    std::array<uint64_t, 16> keys{};
    size_t allowed = 0;
    for (uint8_t g = 0; g < 16; ++g)
        if (context.allowed >> g & 1) keys[allowed++] = uint64_t(total_order_key(cost[g])) << 32 | g;
    const size_t offered = std::min(allowed, background_choices);
    std::partial_sort(keys.begin(), keys.begin() + ptrdiff_t(offered), keys.begin() + ptrdiff_t(allowed));

    BackgroundChoices out;
    for (size_t i = 0; i < 4; ++i) out.masks[0][i] = masks[line * scpu_width + 4 * column + i];
    out.colors[0] = solution.backgrounds[index];
    out.count = 1;
    for (size_t k = 0; k < offered; ++k) {
        const uint8_t g = uint8_t(keys[k] & 15);
        std::array<uint16_t, 4> m;
        for (size_t i = 0; i < 4; ++i)
            m[i] = scpu_pixel_mask(cell, g, scpu_barred(4 * column + i, line, context.c64c));
        if (std::find(out.masks.begin(), out.masks.begin() + ptrdiff_t(out.count), m) !=
            out.masks.begin() + ptrdiff_t(out.count))
            continue;
        out.masks[out.count] = m;
        out.colors[out.count] = g;
        ++out.count;
    }
    return out;
}

RefineBlock background_block(const BackgroundChoices& choices, size_t line, size_t column) {
    RefineBlock block;
    block.candidates.reserve(choices.count);
    for (size_t k = 0; k < choices.count; ++k)
        block.candidates.emplace_back(choices.masks[k].begin(), choices.masks[k].end());
    block.x = 4 * column;
    block.y = line;
    block.width = 4;
    block.height = 1;
    block.column = column;
    block.row = line;
    return block;
}

// One optimiser pass over the blocks: the alternative each block ended with.
std::vector<uint64_t> optimize_pass(const ScpuContext& context, Picture& picture,
                                    std::vector<uint16_t>& masks, std::span<const RefineBlock> blocks,
                                    const BlockGrid& grid) {
    OptimizeResult result = optimize(context.target, picture, masks, blocks, grid, context.dither,
                                     context.palette, 2, 1, context.edges);
    if (result.chosen.size() != blocks.size())
        throw std::logic_error("an optimiser result of another count than its blocks");
    return std::move(result.chosen);
}

void refine_cells(ScpuCellSolution& s, Picture& picture, std::vector<uint16_t>& masks,
                  const ScpuContext& context) {
    // Made on one thread: the blocks are mostly lists on the heap, which
    // the heap hands out one at a time to every thread.
    std::vector<RefineBlock> blocks(scpu_cells);
    for (size_t i = 0; i < scpu_cells; ++i) blocks[i] = scpu_cell_block(s, masks, context, i);
    const std::vector<uint64_t> chosen = optimize_pass(context, picture, masks, blocks, BlockGrid{4, 8, 4, 8});
    for (size_t i = 0; i < scpu_cells; ++i) {
        const uint64_t n = chosen[i];
        if (n == 0) continue;
        check_choice(n, blocks[i].candidates.size());
        const size_t r = i / scpu_columns, c = i % scpu_columns;
        const uint8_t badline = s.backgrounds[320 * r + c];
        for (const ScpuCandidate& cand : s.candidates.at(i)) {
            if (candidate_masks(cand, badline, r, c, context.c64c) != blocks[i].candidates[n]) continue;
            s.cells[i] = cand.colors;
            for (size_t k = 1; k < 8; ++k) s.backgrounds[40 * (8 * r + k) + c] = cand.backgrounds[k];
            break;
        }
    }
}

void refine_backgrounds(ScpuCellSolution& s, Picture& picture, std::vector<uint16_t>& masks,
                        const ScpuContext& context, DitherMethod method, std::span<const float> prices) {
    const DitherContext dither = dither_context(context.lab_palette, method, 2, 1, context.dither.wide);
    const PairPricer pricer(dither, context.lab_palette, context.dither.spread);
    std::vector<std::pair<size_t, size_t>> places;
    places.reserve(7000);
    for (size_t y = 1; y < scpu_height; ++y)
        if (y % 8 != 0)
            for (size_t c = 0; c < scpu_columns; ++c) places.emplace_back(y, c);
    // The choices in pieces on the pool, the blocks (lists on the heap) on
    // one thread.
    std::vector<BackgroundChoices> choices(places.size());
    for_pieces(places.size(), background_places_per_piece, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            choices[i] = background_choices_of(s, masks, context, pricer, prices, places[i].first,
                                               places[i].second);
    });
    std::vector<RefineBlock> blocks(places.size());
    for (size_t i = 0; i < places.size(); ++i)
        blocks[i] = background_block(choices[i], places[i].first, places[i].second);
    const std::vector<uint64_t> chosen = optimize_pass(context, picture, masks, blocks, BlockGrid{4, 1, 4, 1});
    for (size_t i = 0; i < places.size(); ++i) {
        check_choice(chosen[i], choices[i].count);
        s.backgrounds.at(40 * places[i].first + places[i].second) = choices[i].colors[chosen[i]];
    }
}

void refine_badlines(ScpuCellSolution& s, Picture& picture, std::vector<uint16_t>& masks,
                     const ScpuContext& context) {
    std::vector<RefineBlock> blocks(scpu_rows);
    std::vector<std::vector<uint8_t>> colors(scpu_rows);
    for (size_t r = 0; r < scpu_rows; ++r) {
        RefineBlock& block = blocks[r];
        block.candidates.push_back(cell_block_values(masks, scpu_width, 0, 8 * r, scpu_width, 1));
        colors[r].push_back(s.backgrounds[320 * r]);
        for (uint8_t g : s.badlines.at(r)) {
            std::vector<uint16_t> line(scpu_width);
            for (size_t x = 0; x < scpu_width; ++x)
                line[x] = scpu_pixel_mask(s.cells[40 * r + x / 4], g, scpu_barred(x, 8 * r, context.c64c));
            append_unique(block.candidates, std::move(line), &colors[r], g);
        }
        block.x = 0;
        block.y = 8 * r;
        block.width = scpu_width;
        block.height = 1;
        block.column = 0;
        block.row = r;
    }
    const std::vector<uint64_t> chosen = optimize_pass(context, picture, masks, blocks, BlockGrid{160, 8, 160, 1});
    for (size_t r = 0; r < scpu_rows; ++r) {
        check_choice(chosen[r], colors[r].size());
        std::fill_n(s.backgrounds.begin() + long(320 * r), scpu_columns, colors[r][chosen[r]]);
    }
}

}  // namespace

RefineBlock scpu_cell_block(const ScpuCellSolution& solution, std::span<const uint16_t> masks,
                            const ScpuContext& context, size_t index) {
    if (index >= scpu_cells) throw std::logic_error("a SuperCPU cell past the 1,000");
    const size_t r = index / scpu_columns, c = index % scpu_columns;
    const uint8_t badline = solution.backgrounds.at(320 * r + c);
    RefineBlock block;
    block.candidates.push_back(cell_block_values(masks, scpu_width, 4 * c, 8 * r, 4, 8));
    for (const ScpuCandidate& cand : solution.candidates.at(index))
        append_unique(block.candidates, candidate_masks(cand, badline, r, c, context.c64c), nullptr, 0);
    block.x = 4 * c;
    block.y = 8 * r;
    block.width = 4;
    block.height = 8;
    block.column = c;
    block.row = r;
    return block;
}

std::pair<std::vector<uint8_t>, RefineBlock> scpu_background_block(
    const ScpuCellSolution& solution, std::span<const uint16_t> masks, const ScpuContext& context,
    const DitherContext& dither, size_t line, size_t column) {
    const PairPricer pricer(dither, context.lab_palette, context.dither.spread);
    const BackgroundChoices choices = background_choices_of(solution, masks, context, pricer, {}, line, column);
    return {std::vector<uint8_t>(choices.colors.begin(), choices.colors.begin() + ptrdiff_t(choices.count)),
            background_block(choices, line, column)};
}

void refine_scpu(ScpuCellSolution& solution, std::vector<uint8_t>& pixels,
                 std::vector<uint16_t>& masks, const ScpuContext& context, DitherMethod method,
                 std::span<const float> prices) {
    Picture picture{std::move(pixels), scpu_width, scpu_height};
    refine_cells(solution, picture, masks, context);
    refine_backgrounds(solution, picture, masks, context, method, prices);
    refine_badlines(solution, picture, masks, context);
    pixels = std::move(picture.pixels);
}

}  // namespace zentaril
