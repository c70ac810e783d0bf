#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/lanes/huge_pages.h"
#include "core/convert/dither/pattern.h"
#include "core/convert/colour/palette.h"
#include "core/settings/enums.h"

namespace zentaril {

// How badly does the colour pair (a, b) show a target colour? That depends
// on how the pixels will later be dithered, and a `DitherContext` says it:
// - none: the pixel shows exactly a or b;
// - mix: the pixel may show any mix of a and b, paying for the mix in
//   proportion to the weight and to how far apart a and b are;
// - ramp: the pixel may show one of the fixed mixes of the pair's ramp (the
//   pair-pattern methods);
// - edges: priced mostly as none and a little as mix, and switched to none
//   in busy regions, where an ordered dither would only add noise.
struct DitherContext {
    enum class Kind : uint8_t { none, mix, ramp, edges };
    Kind kind = Kind::none;
    // The pair ramps of the ramp kind; absent for the others. Shared so that
    // a context can be handed around cheaply; nobody changes it.
    std::shared_ptr<const PairRamps> ramps;

    [[nodiscard]] static DitherContext none() { return {}; }
    [[nodiscard]] static DitherContext mix() { return {Kind::mix, nullptr}; }
    [[nodiscard]] static DitherContext edges() { return {Kind::edges, nullptr}; }
    [[nodiscard]] static DitherContext ramp(PairRamps ramps);
};

// A table of pair costs. Its buffer is not cleared when it is made: every
// value is written before anything reads it, and at 136 floats a pixel a
// cleared buffer would cost a pass over many megabytes for nothing.
using PairCostTable = std::vector<float, UncheckedInit<float>>;

// The one none context that `context_for_region` hands out for busy windows.
[[nodiscard]] const DitherContext& none_context();

// The price of showing `target` with the pair (a, b), whose `PairTable`
// index is `pair` (read by the ramp kind only). Squared Lab distances
// throughout; `weight` scales what a mix costs.
[[nodiscard]] float pair_cost(const DitherContext& context, const Lab& target,
                              const PaletteLab& palette, size_t pair, uint8_t a, uint8_t b,
                              float weight);

// The context a dither method prices pairs with: none for "none", ramp for
// the pair-pattern methods (ramps with the levels of the method's threshold
// matrix at this pixel shape), mix for the ordered and diffusion methods.
[[nodiscard]] DitherContext dither_context(const PaletteLab& palette, DitherMethod method,
                                           size_t pixel_width, size_t pixel_height,
                                           WidePattern shape);

// The context for the cell at (x, y): an edges context becomes the none
// context when the window (the cell with one reach around it, clipped to the
// picture) is busy; every other context comes back as it is.
[[nodiscard]] const DitherContext& context_for_region(const DitherContext& context,
                                                      std::span<const Lab> pixels, size_t width,
                                                      size_t x, size_t y, size_t rx, size_t ry);

// The allowed colours ranked by how many pixels have them as their nearest
// allowed colour (more first, the lower colour first among equals), cut to
// max(limit, 1). Empty when no colour is allowed.
[[nodiscard]] std::vector<uint8_t> candidate_colors(std::span<const Lab> pixels,
                                                    const PaletteLab& palette, uint16_t allowed,
                                                    size_t limit);

// Prices pairs for many target colours under one context: what does not
// change from pixel to pixel (the pairs' colours and differences, the ramp
// steps' penalties) is worked out once. Every price is computed by exactly
// the operations of `pair_cost`, so it holds the same bits.
class PairPricer {
    struct Planes;

public:
    PairPricer(const DitherContext& context, const PaletteLab& palette, float weight);

    // The squared distances of `target` to the 16 palette colours, which
    // `price` reads.
    void distances(const Lab& target, float* out16) const;
    // The price of pair `pair` for `target`, whose distances are `dist16`.
    [[nodiscard]] float price(const Lab& target, const float* dist16, size_t pair) const;
    // All 136 prices of `target`, in table order.
    void price_all(const Lab& target, float* out136) const;
    // Every pair's prices summed over the cell at (x, y), cell_w x cell_h
    // pixels of a picture `width` wide, as a loop over the cell's pixels in
    // row order adds them to a total that starts at +0: out[r * 136 + p] is
    // pair p's total after row r, cell_h rows of 136.
    void cell_row_sums(std::span<const Lab> pixels, size_t width, size_t x, size_t y,
                       size_t cell_w, size_t cell_h, float* out) const;

    // Whether every price is a number from +0 up or not a number, as it is
    // unless the weight is negative. Totals of such prices only grow, row
    // after row, so a partial total already beyond another pair's whole
    // total rules a pair out.
    [[nodiscard]] bool prices_grow() const { return weight_ >= 0.0f; }

    // Buffers for `cell_totals`, sized once by their owner and reused.
    struct CellScratch {
        std::array<uint8_t, 136> active{};
        alignas(32) std::array<float, 136> prices{};
        std::unique_ptr<Planes> planes;  // the active pairs' planes, side by side
        std::vector<float> ramp_l, ramp_a, ramp_b, ramp_penalty;
    };
    // The whole-cell totals of `cell_row_sums` (its last row) for the pairs
    // flagged in `wanted`, with one liberty: where prices grow, a pair sure
    // to total more than some wanted pair may be left unsummed and come back
    // as +infinity. Those pairs are given up once their total after a row
    // exceeds the whole total of one wanted pair (the one cheapest after the
    // first row); the pairs still summed go on at eight a time. Each total
    // that is summed is the very sum of `cell_row_sums`.
    void cell_totals(std::span<const Lab> pixels, size_t width, size_t x, size_t y,
                     size_t cell_w, size_t cell_h, const std::array<bool, 136>& wanted,
                     float* out136, CellScratch& scratch) const;
    // Sizes `scratch` for this pricer's `cell_totals`, which then allocates
    // nothing.
    void prepare(CellScratch& scratch) const;

    [[nodiscard]] const DitherContext& context() const { return *context_; }

private:
    struct Pair {
        uint8_t a, b;
        bool same;
        float dl, da, db, dd;
    };
    // The same per-pair values side by side, one plane a value, so that
    // `price_all` works on four pairs at a time.
    struct Planes {
        alignas(16) std::array<float, 136> al, aa, ab;  // the first colour
        alignas(16) std::array<float, 136> dl, da, db, dd;
        alignas(16) std::array<float, 136> weighted;     // weight x dd
        alignas(16) std::array<int32_t, 136> same;       // all bits where a and b match
        std::array<uint8_t, 136> a, b;                   // the pair's colours
        alignas(32) std::array<int32_t, 136> first, second;  // the same, as lanes take them
    };
    // The `count` pairs `active` names, gathered into the scratch's planes
    // (padded to a multiple of eight with the last one), and their prices
    // for `target`, out[j] for active[j].
    void gather(const uint8_t* active, size_t count, CellScratch& scratch) const;
    void price_gathered(const Lab& target, size_t count, const CellScratch& scratch,
                        float* out) const;
    void price_all_none(const float* dist, float* out) const;
    void price_all_mix(const Lab& target, bool edges, float* out) const;
    void price_all_ramp(const Lab& target, float* out) const;

    const DitherContext* context_;
    const PaletteLab* palette_;
    float weight_;
    std::array<Pair, 136> pairs_;
    std::vector<float> step_factors_;  // ramp kind: one a step, 0 .. levels
    std::unique_ptr<Planes> planes_;
    // Ramp kind: the steps' colours and penalties, step-major, 136 a step.
    std::vector<float> ramp_l_, ramp_a_, ramp_b_, ramp_penalty_;
    // Ramp kind: whether every pair's first and last steps hold the bits of
    // its two colours, so that their distances are the pixel's distances to
    // the palette, worked out once a pixel.
    bool ends_are_colours_ = false;
    // The palette's colours, plane by plane, which `distances` and the
    // ramps' pricing read.
    alignas(32) std::array<float, 16> colour_l_{}, colour_a_{}, colour_b_{};
    // Whether `count` gathered pairs take their ends' distances from the
    // sixteen: that pays from two runs of eight pairs on, as the sixteen
    // cost two runs' worth of distances.
    [[nodiscard]] bool shared_ends(size_t count) const { return ends_are_colours_ && count > 8; }
};

// The 136 pair costs of every pixel of every whole cell, cell by cell (cells
// row-major, a cell's pixels row by row). A partial column or row of cells
// at the right or bottom is not priced.
[[nodiscard]] PairCostTable cell_pair_costs(std::span<const Lab> pixels, size_t width,
                                                 size_t height, const PaletteLab& palette,
                                                 size_t cell_w, size_t cell_h,
                                                 const DitherContext& context, float weight);

// `cell_pair_costs` into the caller's table, resized to fit (a solver that
// runs again and again keeps one table and spares the pages of a new one).
void cell_pair_costs_into(PairCostTable& out, std::span<const Lab> pixels, size_t width,
                          size_t height, const PaletteLab& palette, size_t cell_w, size_t cell_h,
                          const DitherContext& context, float weight);

// `cell_pair_costs` under the context of a dither method at 1 x 1 pixels.
[[nodiscard]] PairCostTable cell_pair_costs_for_method(
    std::span<const Lab> pixels, size_t width, size_t height, const PaletteLab& palette,
    size_t cell_w, size_t cell_h, DitherMethod method, float weight);

// The 136 pair costs of every pixel in picture order, as mix when `mix` is
// set and as none otherwise.
[[nodiscard]] PairCostTable pair_cost_rows(std::span<const Lab> pixels,
                                                const PaletteLab& palette, bool mix,
                                                float weight);

}  // namespace zentaril
