#include "core/fli/fli_refine.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/convert/optimize/optimize.h"
#include "core/fli/fli_pair_costs.h"

namespace zentaril {
namespace {

// A block of width x height pixels at (x, y), in grid place (column, row),
// whose first alternative is its current masks.
RefineBlock current_block(std::span<const uint16_t> masks, size_t stride, size_t x, size_t y,
                          size_t width, size_t height, size_t column, size_t row) {
    RefineBlock block;
    block.x = x;
    block.y = y;
    block.width = width;
    block.height = height;
    block.column = column;
    block.row = row;
    block.candidates.push_back(cell_block_values(masks, stride, x, y, width, height));
    return block;
}

// A colour set limited to the allowed colours; nothing left means any
// allowed colour.
uint16_t limit_to(uint16_t mask, uint16_t allowed) {
    const uint16_t m = mask & allowed;
    return m ? m : allowed;
}

// The optimiser over the pixels as a W x 200 picture; the choices it made.
std::vector<uint64_t> run_optimize(const FliContext& context, std::vector<uint8_t>& pixels,
                                   std::vector<uint16_t>& masks, std::span<const RefineBlock> blocks,
                                   const BlockGrid& grid) {
    const size_t w = context.target.width, h = context.target.height;
    Picture picture{std::move(pixels), w, h};
    OptimizeResult result = optimize(context.target, picture, masks, blocks, grid, context.dither,
                                     context.palette, size_t(context.kind) + 1, 1, context.edges);
    pixels = std::move(picture.pixels);
    return std::move(result.chosen);
}

}  // namespace

RefineBlock afli_block(const AfliCells& cells, std::span<const uint16_t> masks, size_t line,
                       size_t column) {
    const size_t h = line == fli_last_color_line ? 4 : 1;
    RefineBlock block = current_block(masks, cells.width, 8 * column, line, 8, h, column, line);
    const std::vector<PairCode>& pairs = line == fli_last_color_line
                                             ? cells.bottom.at(column)
                                             : cells.lines.at(line * fli_columns + column);
    block.candidates.reserve(pairs.size() + 1);
    for (PairCode pair : pairs) add_distinct_fill(block, 8 * h, pair_code_mask(pair));
    return block;
}

void refine_afli(const AfliCells& cells, std::vector<uint8_t>& pixels, std::vector<uint16_t>& masks,
                 const FliContext& context) {
    // A block is a copy and a couple of dozen small lists: made on this
    // thread, where no allocation waits for another's (the programs share
    // one allocator arena, and on the pool its lock cost more than the
    // blocks).
    std::vector<RefineBlock> blocks(fli_line_cells);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = afli_block(cells, masks, i / fli_columns, i % fli_columns);
    (void)run_optimize(context, pixels, masks, blocks, BlockGrid{8, 1, 8, 4});
}

std::pair<std::vector<uint8_t>, RefineBlock> fli_color_ram_block(const FliMcRefineInput& input,
                                                                 std::span<const uint8_t> color_ram,
                                                                 std::span<const uint16_t> masks,
                                                                 uint16_t allowed, size_t i) {
    const size_t r = i / fli_columns, c = i % fli_columns;
    const uint8_t g = input.background;
    std::vector<ColorRamCandidate> candidates =
        input.prices.empty() ? fli_cell_candidates(input.rows, input.width, g, r, c)
                             : fli_cell_candidates_from(input.prices[i], g, r);
    candidates.resize(std::min<size_t>(candidates.size(), 8));
    RefineBlock block = current_block(masks, input.width, 4 * c, 8 * r, 4, 8, c, r);
    block.candidates.reserve(candidates.size() + 1);
    std::vector<uint8_t> colors{color_ram[i]};
    for (const ColorRamCandidate& candidate : candidates) {
        std::vector<uint16_t> alt(32);
        for (size_t n = 0; n < 32; ++n) {
            const auto& pair = input.pairs.pairs[candidate.pairs.at(fli_line_item(r, 8 * r + n / 4))];
            alt[n] = limit_to(color_bit(candidate.color) | color_bit(pair[0]) | color_bit(pair[1]) | color_bit(g), allowed);
        }
        if (add_distinct_candidate(block, std::move(alt))) colors.push_back(candidate.color);
    }
    return {std::move(colors), std::move(block)};
}

namespace {

// The most pairs a screen colour block offers besides its current masks.
constexpr size_t line_block_pairs = 24;

// The colour RAM colour of the screen colour block at (line, column).
uint8_t line_block_ram(std::span<const uint8_t> color_ram, size_t line, size_t column) {
    return color_ram[column + (line / 8) * fli_columns];
}

// The pairs of the screen colour block at (line, column), cheapest first,
// written to `out`; gives how many. Allocates nothing, so that a whole
// picture's blocks price their pairs on the pool.
size_t line_block_best_pairs(const FliMcRefineInput& input, std::span<const uint8_t> color_ram, size_t line,
                             size_t column, std::span<size_t, line_block_pairs> out) {
    const size_t h = line == fli_last_color_line ? 4 : 1;
    const uint8_t k = line_block_ram(color_ram, line, column);
    std::array<float, pair_count> acc{};
    for (size_t y = line; y < line + h; ++y)
        for (size_t x = 4 * column; x < 4 * column + 4; ++x)
            add_pair_errors_with_shared(input.rows.subspan((y * input.width + x) * pair_count, pair_count),
                                        input.background, k, acc);
    return best_indices(acc, line_block_pairs, out);
}

// The block of (line, column) from its pairs, cheapest first.
RefineBlock line_block_of_pairs(const FliMcRefineInput& input, std::span<const uint8_t> color_ram,
                                std::span<const uint16_t> masks, uint16_t allowed, size_t line, size_t column,
                                std::span<const size_t> pairs) {
    const size_t h = line == fli_last_color_line ? 4 : 1;
    const uint8_t g = input.background;
    const uint8_t k = line_block_ram(color_ram, line, column);
    RefineBlock block = current_block(masks, input.width, 4 * column, line, 4, h, column, line);
    block.candidates.reserve(line_block_pairs + 1);
    for (size_t p : pairs) {
        const auto& pair = input.pairs.pairs[p];
        const uint16_t m = limit_to(color_bit(k) | color_bit(pair[0]) | color_bit(pair[1]) | color_bit(g), allowed);
        add_distinct_fill(block, 4 * h, m);
    }
    return block;
}

}  // namespace

RefineBlock fli_line_block(const FliMcRefineInput& input, std::span<const uint8_t> color_ram,
                           std::span<const uint16_t> masks, uint16_t allowed, size_t line,
                           size_t column) {
    std::array<size_t, line_block_pairs> pairs;
    const size_t n = line_block_best_pairs(input, color_ram, line, column, pairs);
    return line_block_of_pairs(input, color_ram, masks, allowed, line, column, std::span(pairs).first(n));
}

void refine_fli_mc(const FliMcRefineInput& input, std::vector<uint8_t>& pixels,
                   std::vector<uint16_t>& masks, const FliContext& context) {
    if (input.color_ram.size() != fli_ram_cells || input.rows.size() < input.width * fli_height * pair_count)
        throw std::logic_error("an FLI refinement of the wrong size");
    std::vector<uint8_t> ram = input.color_ram;

    std::vector<std::vector<uint8_t>> colors(fli_ram_cells);
    std::vector<RefineBlock> ram_blocks(fli_ram_cells);
    const auto make_ram_block = [&](size_t i) {
        auto [list, block] = fli_color_ram_block(input, ram, masks, context.allowed, i);
        colors[i] = std::move(list);
        ram_blocks[i] = std::move(block);
    };
    // With the cells' prices worked out a block is a few copies and a dozen
    // small lists, made on this thread, where no allocation waits for
    // another's; without them each block sums its cell's pair costs first.
    if (!input.prices.empty())
        for (size_t i = 0; i < fli_ram_cells; ++i) make_ram_block(i);
    else
        tbb::parallel_for(size_t(0), fli_ram_cells, make_ram_block);
    const std::vector<uint64_t> chosen = run_optimize(context, pixels, masks, ram_blocks, BlockGrid{4, 8, 4, 8});
    for (size_t i = 0; i < fli_ram_cells; ++i) ram[i] = colors[i].at(size_t(chosen.at(i)));

    // The blocks' pairs are priced on the pool; their candidate lists, some
    // 180,000 small vectors, are made on this thread, where no allocation
    // waits for another's.
    std::vector<size_t> pairs(fli_line_cells * line_block_pairs);
    std::vector<uint8_t> counts(fli_line_cells);
    tbb::parallel_for(size_t(0), fli_line_cells, [&](size_t i) {
        const auto room = std::span(pairs).subspan(i * line_block_pairs).first<line_block_pairs>();
        counts[i] = uint8_t(line_block_best_pairs(input, ram, i / fli_columns, i % fli_columns, room));
    });
    std::vector<RefineBlock> line_blocks(fli_line_cells);
    for (size_t i = 0; i < fli_line_cells; ++i)
        line_blocks[i] = line_block_of_pairs(input, ram, masks, context.allowed, i / fli_columns,
                                             i % fli_columns, std::span(pairs).subspan(i * line_block_pairs, counts[i]));
    (void)run_optimize(context, pixels, masks, line_blocks, BlockGrid{4, 1, 4, 4});
}

}  // namespace zentaril
