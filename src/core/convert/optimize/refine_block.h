#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/dither/diffusion.h"
#include "core/convert/dither/diffusion_kernel.h"
#include "core/convert/dither/dither.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/image.h"
#include "core/convert/metric/metric_state.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/colour/palette.h"

namespace zentaril {

// Refinement of pictures whose colour limits are per-pixel colour masks
// rather than one mask a cell (FLI, SuperCPU, FLI with sprites): a solver
// hands over blocks, each with a few candidate sets of masks, candidate 0
// being the solver's own choice, and the pass tries the others against the
// perceptual metric.

// One block: for each candidate one colour mask a pixel of the block
// (width x height, row by row), its top-left pixel, its size, and its place
// in the block grid (used only to tell which blocks may be priced together).
struct RefineBlock {
    std::vector<std::vector<uint16_t>> candidates;
    size_t x = 0;
    size_t y = 0;
    size_t width = 0;
    size_t height = 0;
    size_t column = 0;
    size_t row = 0;
};

// The pitch of the block grid in pixels and the largest block size. Blocks
// may be larger than the pitch, so neighbours may overlap.
struct BlockGrid {
    size_t step_x = 0;
    size_t step_y = 0;
    size_t span_x = 0;
    size_t span_y = 0;
};
using BlockLayout = BlockGrid;

// Writes a block's width x height colour numbers under one candidate's
// masks. Shared by the jobs of a pass, so it only reads its environment.
class BlockRenderer {
public:
    virtual ~BlockRenderer() = default;
    virtual void render_block(const RefineBlock& block, std::span<const uint16_t> masks,
                              std::span<uint8_t> out) const = 0;
    // The block under each of the candidates `which` names, one rendering
    // after another at `out` (which.size() x width x height bytes), each the
    // bytes `render_block` writes for its candidate's masks. This one
    // renders them one after another.
    virtual void render_blocks(const RefineBlock& block, std::span<const size_t> which,
                               std::span<uint8_t> out) const;
};

// The environment of the block renderer for no dithering and the ordered
// and pattern methods: every pixel quantised on its own.
struct QuantizeBlockEnv final : BlockRenderer {
    const DitherSetup& setup;
    const RgbImage& target;
    std::span<const Lab> target_lab;
    const PaletteLab& palette;
    const std::optional<EdgeMask>& edges;

    QuantizeBlockEnv(const DitherSetup& s, const RgbImage& t, std::span<const Lab> tl,
                     const PaletteLab& p, const std::optional<EdgeMask>& e)
        : setup(s), target(t), target_lab(tl), palette(p), edges(e) {}
    void render_block(const RefineBlock& block, std::span<const uint16_t> masks,
                      std::span<uint8_t> out) const override;
    // The pattern method's searches depend on a pixel's colour and mask and
    // not on its place: each pixel is searched once for all the masks its
    // candidates give it (`quantize_block_candidates`).
    void render_blocks(const RefineBlock& block, std::span<const size_t> which,
                       std::span<uint8_t> out) const override;
};

// Keeps every rendering another block renderer makes of the blocks of one
// refinement, for a renderer that gives a block the same pixels under a
// candidate every time: each (block, candidate) is rendered at most once
// for the whole refinement. The blocks are those of `blocks`, by place.
// A block is rendered by one job at a time, and so is its part of the
// store.
class CachedBlockRenderer final : public BlockRenderer {
public:
    CachedBlockRenderer(const BlockRenderer& inner, std::span<const RefineBlock> blocks);
    void render_block(const RefineBlock& block, std::span<const uint16_t> masks,
                      std::span<uint8_t> out) const override;
    void render_blocks(const RefineBlock& block, std::span<const size_t> which,
                       std::span<uint8_t> out) const override;

private:
    const BlockRenderer& inner_;
    std::span<const RefineBlock> blocks_;
    // Candidate k of block b lives at first_[b] + k x the block's size.
    std::vector<size_t> first_;
    std::vector<size_t> first_slot_;  // block b's candidates' flags begin here
    mutable std::vector<uint8_t> store_;
    mutable std::vector<uint8_t> filled_;
};

// The environment of the block renderer for error diffusion: the working
// colours of the last whole-picture diffusion and the masks they were
// diffused with, so that a block carries on only the change of the error
// its new masks make.
struct DitherBlockEnv final : BlockRenderer {
    const DiffusionContext& context;
    DiffusionKernel kernel;
    std::span<const float> working;         // three floats a pixel
    std::span<const uint16_t> snapshot;     // one mask a pixel
    const PaletteLab& palette;
    const std::optional<EdgeMask>& edges;
    size_t width;
    float strength;
    bool serpentine;

    DitherBlockEnv(const DiffusionContext& c, DiffusionKernel k, std::span<const float> w,
                   std::span<const uint16_t> s, const PaletteLab& p,
                   const std::optional<EdgeMask>& e, size_t width_, float strength_,
                   bool serpentine_)
        : context(c), kernel(k), working(w), snapshot(s), palette(p), edges(e), width(width_),
          strength(strength_), serpentine(serpentine_) {}
    void render_block(const RefineBlock& block, std::span<const uint16_t> masks,
                      std::span<uint8_t> out) const override;
};

// Every pixel of the block by `quantize_pixel` under the candidate's mask of
// that pixel.
void quantize_block_with_masks(const QuantizeBlockEnv& env, const RefineBlock& block,
                               std::span<const uint16_t> masks, std::span<uint8_t> out);

// The block under each of the candidates `which` names, one rendering after
// another at `out`, each the bytes `quantize_block_with_masks` gives for its
// candidate's masks.
void quantize_block_candidates(const QuantizeBlockEnv& env, const RefineBlock& block,
                               std::span<const size_t> which, std::span<uint8_t> out);

// The block diffused again inside itself: each pixel's colour is picked on
// its working colour plus the error carried to it within the block, and it
// passes on only the difference between its error and the one it sent in
// the whole-picture diffusion. Error never leaves the block; edge pixels
// neither send nor receive it.
void dither_block_with_masks(const DitherBlockEnv& env, const RefineBlock& block,
                             std::span<const uint16_t> masks, std::span<uint8_t> out);

// The classes of the blocks of one refinement, worked out once for all its
// passes. A pass is defined class by class: the blocks of one class (their
// grid places alike modulo the classes across and down) are all priced
// against the same state, then their changes applied in block order, before
// the next class begins. A block's pricing reads the state only inside its
// rectangle widened by the metric's reach, and its change writes only
// there; the classes are made so that the widened rectangles of one class
// never meet, and then each block of a class may apply its change as soon
// as it is priced, on its own thread: no other block of the class reads or
// writes anything of it, and each float of the state takes its changes in
// the class order as before.
class BlockSchedule {
public:
    BlockSchedule(std::span<const RefineBlock> blocks, const BlockGrid& grid, size_t reach_x,
                  size_t reach_y, size_t width, size_t height);

    // The blocks of class k in block order; classes are worked in ascending
    // order.
    [[nodiscard]] std::span<const uint32_t> members(size_t k) const {
        return {order_.data() + first_[k], order_.data() + first_[k + 1]};
    }
    [[nodiscard]] size_t classes() const { return first_.size() - 1; }
    // False when the widened rectangles of two blocks of one class meet,
    // which the blocks' grid places then do not describe: such a class
    // applies its changes after all of its blocks are priced, in block
    // order.
    [[nodiscard]] bool apart() const { return apart_; }
    [[nodiscard]] size_t size() const { return order_.size(); }

private:
    std::vector<uint32_t> order_;  // the blocks by class, then block order
    std::vector<size_t> first_;    // class k's blocks begin at order_[first_[k]]
    bool apart_ = true;
};

// What the passes of one refinement keep from pass to pass when their
// renderer gives a block the same pixels under a candidate every time: the
// blocks whose last pricing found nothing better, and where the changes
// applied since have reached. A block is passed over when no change has
// reached inside its rectangle widened by the metric's reach since its
// pricing found nothing: the planes, errors and pixels that pricing read
// are as they were, so pricing it again would find nothing again.
//
// The picture is kept in tiles of 4 x 4 pixels, each with the time of the
// last class whose change met it; a block's pricing is stamped with the
// time its class began. A change meeting a tile of the block's widened
// rectangle but not the rectangle itself only costs a pricing again. The
// blocks of one class are priced and their changes marked at once.
class SettledBlocks {
public:
    SettledBlocks(size_t blocks, size_t width, size_t height);

    // Whether the block, whose widened rectangle is the given one, is
    // settled. Not while a class is under way.
    [[nodiscard]] bool settled(size_t block, size_t x0, size_t y0, size_t x1, size_t y1) const;
    // A class begins: what it prices reads the state all earlier changes
    // left.
    void begin_class() { ++clock_; }
    // The block was priced now: `found` when its pricing found a change.
    void priced(size_t block, bool found) { priced_at_[block] = found ? 0 : clock_; }
    // A change was applied over the rectangle [x0, x1) x [y0, y1).
    void changed(size_t x0, size_t y0, size_t x1, size_t y1);

private:
    static constexpr size_t tile = 4;
    std::vector<uint64_t> priced_at_;                 // 0: to be priced
    std::unique_ptr<std::atomic<uint64_t>[]> tiles_;  // the time of the last change meeting each tile
    size_t across_ = 0;
    size_t down_ = 0;
    uint64_t clock_ = 1;
};

// One improvement pass over the blocks, as the class by class order
// defines it: blocks far enough apart in the grid are priced together,
// then their changes applied, each writing its pixels, its candidate's
// masks and chosen[block]. Runs the classes `schedule` holds (made here
// when not given). Returns how many blocks changed. With `settled`, kept
// by a caller whose renderer gives a block the same pixels under a
// candidate in every pass, a settled block is passed over.
size_t refine_block_pass(MetricState& state, Picture& picture, std::span<uint16_t> masks,
                         std::span<const RefineBlock> blocks, std::span<uint64_t> chosen,
                         const BlockGrid& grid, const BlockRenderer& renderer,
                         SettledBlocks* settled = nullptr, const BlockSchedule* schedule = nullptr);

// Small services the FLI, SuperCPU and FLI-with-sprites solvers build their
// blocks and cost rows with.

// The indices of `values` in ascending order of their values (the IEEE
// total order: -NaN, -infinity, ..., -0 before +0, ..., +infinity, +NaN;
// equal values keep ascending indices), cut to the first min(limit, count).
[[nodiscard]] std::vector<size_t> best_indices(std::span<const float> values, size_t limit);
// The same written to the start of `out`, which holds at least
// min(limit, count) indices: a loop on the pool picks with it without
// allocating. Gives how many it wrote.
size_t best_indices(std::span<const float> values, size_t limit, std::span<size_t> out);

// Adds `masks` to the block's candidates unless one of them holds the same
// masks already; gives whether it was added.
bool add_distinct_candidate(RefineBlock& block, std::vector<uint16_t>&& masks);

// `add_distinct_candidate` of n copies of one mask, made only when no
// candidate holds them already: a block's alternatives are mostly such
// fills, and most repeat one before them.
bool add_distinct_fill(RefineBlock& block, size_t n, uint16_t mask);

// The rows x width values of a block of a grid whose rows lie `stride`
// values apart, starting at x + stride x y, row by row.
[[nodiscard]] std::vector<uint16_t> cell_block_values(std::span<const uint16_t> values,
                                                      size_t stride, size_t x, size_t y,
                                                      size_t width, size_t rows);

// Fills one row of 136 pair costs for each pixel: entry i is the price of
// the pixel's colour shown by pair i of `pairs`. `rows` holds 136 floats
// for each of `pixels`.
void fli_pair_cost_rows_job(std::span<float> rows, std::span<const Lab> pixels,
                            const PairTable& pairs, const DitherContext& context,
                            const PaletteLab& palette, float weight);

// The same rows in the shared pair table's order, priced by `pricer`: a
// loop over pieces of a picture makes the pricer once before it, where the
// form above makes one (and takes its tables from the heap) for each piece.
void fli_pair_cost_rows_job(std::span<float> rows, std::span<const Lab> pixels, const PairPricer& pricer);

// Adds to `sums`, for every pair (u, v) of the pair table, the pixel's
// cheapest cost among the six pairs that the four colours u, v, a and b
// form, when a cell shows its own pair beside the two shared colours a and
// b: (u, v), (a, u), (b, u), (a, v), (b, v) and (a, b). `row` is the
// pixel's 136 pair costs; a NaN cost never wins a minimum. A shared colour
// above 15 or a row or sum shorter than 136 is an internal error.
void add_pair_errors_with_shared(std::span<const float> row, uint8_t a, uint8_t b,
                                 std::span<float> sums);

}  // namespace zentaril
