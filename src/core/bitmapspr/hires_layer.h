#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/bitmapspr/edge_masks.h"
#include "core/bitmapspr/koala_sprites_solve.h"
#include "core/bitmapspr/sprite_settings.h"
#include "core/convert/colour/colour.h"
#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/image.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/colour/palette.h"
#include "core/settings/settings.h"

namespace zentaril {

// The hires layer of "hiresspr": a hires bitmap (two colours an 8 x 8
// cell) with the sprites behind it. A pixel whose bit is set shows the
// cell's foreground over any sprite; a clear bit shows a sprite's set pixel,
// else the cell's background.

// What the first step leaves for the hires layer's later steps.
struct HiresLayerContext {
    std::vector<Lab> target_lab;          // 64,000, unfiltered
    std::vector<float> color_distances;   // 64,000 x 16: plain Lab distances, 10000 for barred colours
    std::vector<double> cell_sums;        // 1,000 x 136: the first step's cell pair sums
    std::array<uint8_t, 136> pair_allowed{};  // `allowed_pairs` of the allowed set
    std::vector<uint16_t> cell_pairs;     // 1,000: the first step's cell sets
    std::vector<float> first_gains;       // 32,000 x 16: `hires_gain_table` of `cell_pairs`, once made
    DitherContext dither_context;         // of the method the first step's model was chosen with
    SpriteSettings settings;              // the pins' own colours and the blend
    Dither dither;
    PaletteLab palette_lab{};
    RgbImage target;                      // the full 320 x 200 prepared target
    std::optional<EdgeMask> edges;        // of the full target
    uint16_t allowed = 0xFFFF;
};

// One 8 x 8 cell's 136 pair costs summed over its 64 pixels, in 64-bit
// floats, priced by `pricer` (the context's dither context and spread).
[[nodiscard]] std::array<double, 136> hires_cell_pair_sums(std::span<const Lab> target_lab,
                                                           const PairPricer& pricer, size_t cell);

// The cheapest allowed pair of 136 sums as a colour set (the first of equal
// sums); colour 0 alone when no pair is allowed.
[[nodiscard]] uint16_t hires_pair_choice(std::span<const double> sums,
                                         const std::array<uint8_t, 136>& pair_allowed);

// The first step's work on one cell, priced once: its 136 pair sums
// (`hires_cell_pair_sums`) written to `sums`, the cheapest allowed pair
// (`hires_pair_choice`) returned, and the `hires_sprite_gains` of its 32
// wide pixels under that pair written to their entries of `gains` (a
// 32,000 x 16 table), each from the very prices the sums were made of.
// Given `kept` (the cell's 64 x 136 floats of a `HiresCellPrices`), the
// prices are left there.
[[nodiscard]] uint16_t hires_cell_pair_and_gains(std::span<const Lab> target_lab, const PairPricer& pricer,
                                                 uint16_t allowed, const std::array<uint8_t, 136>& pair_allowed,
                                                 size_t cell, double* sums, float* gains,
                                                 float* kept = nullptr);

// The gain of each colour, as a sprite colour behind one picture pixel,
// over the pixel's cell pair: how much nearer the pixel could come to its
// target (0 for a barred colour).
[[nodiscard]] std::array<float, 16> hires_pixel_gains(const HiresLayerContext& context,
                                                      const PairPricer& pricer,
                                                      std::span<const uint16_t> cell_sets,
                                                      size_t pixel);

// The gain tables that steer the placement and the sprites' own colours are
// read on the 160 x 200 grid of wide pixels (a sprite at (x, y) sums entries
// 160 y + x / 2 onwards, 12 a line), though the hires gains belong to
// picture pixels. The rule that maps them: the entry of wide pixel (c, r),
// index 160 r + c, is the sum, in 32-bit floats, of the gains of picture
// pixels (2c, r) and (2c + 1, r), left first. A sprite's box sum over the
// grid is thus the sum over its 24 x 21 picture pixels, in the same units
// as the multicolor layer's gains (which count a wide pixel twice). This
// function is the rule's one producer; every reader reads its entries.
[[nodiscard]] std::array<float, 16> hires_sprite_gains(const HiresLayerContext& context,
                                                       const PairPricer& pricer,
                                                       std::span<const uint16_t> cell_sets,
                                                       size_t wide);

// `hires_sprite_gains` over the 32,000 wide pixels, in parallel.
[[nodiscard]] std::vector<float> hires_gain_table(const HiresLayerContext& context,
                                                  std::span<const uint16_t> cell_sets);

// A multicolor sprite shows any of its three colours: each row's gain of v
// becomes the largest of g(v), g($D025) and g($D026), passing over NaNs.
[[nodiscard]] std::vector<float> multicolor_gains_from_hires(std::span<const float> rows,
                                                             uint8_t d025, uint8_t d026);

// The 136 prices of each pixel of the cells a re-solve prices, kept from a
// cell's first pricing for the passes and re-solves of one solve that
// follow: a pixel's prices follow from its target colour and the pricer
// alone, which stay while the solve lasts. The storage is the thread's,
// kept from solve to solve so that its pages are neither given back nor
// cleared; a second one made on the thread while one lives takes storage
// of its own.
//
// What the re-solves work out from those prices is kept beside them too. A
// re-solve that drops a few sprites leaves most cells showing the very
// sprite colours they showed before, and most sprites over the very cell
// pairs: a cell's pair follows from its prices and the colour set shown at
// each of its 32 wide pixels, and a sprite's colour sums from its box and
// the pairs of the cells the box reads, so where those are what they were
// the answer kept is the one the work would give.
class HiresCellPrices {
public:
    static constexpr size_t cell_floats = 64 * 136;

    // A cell's pair as a re-solve chose it, with the sprite colour set shown
    // at each wide pixel (row by row, 0 where no sprite shows).
    struct CellAnswer {
        std::array<uint16_t, 32> shown{};
        uint16_t set = 0;
        bool held = false;
    };
    // A sprite's colour sums, with its box and kind, the shared colours and
    // the pairs of the up to 4 x 4 cells its box reads (0 past the box).
    struct SpriteSums {
        int32_t x = 0, y = 0;
        bool multicolor = false;
        uint8_t shared_a = 0, shared_b = 0;
        std::array<uint16_t, 16> sets{};
        std::array<double, 16> sums{};
        bool held = false;
    };

    HiresCellPrices();
    ~HiresCellPrices();
    HiresCellPrices(const HiresCellPrices&) = delete;
    HiresCellPrices& operator=(const HiresCellPrices&) = delete;

    // The cell's 64 pixels' prices, row by row, 136 a pixel.
    [[nodiscard]] float* cell(size_t cell) { return storage_->data() + cell * cell_floats; }
    [[nodiscard]] const float* cell(size_t cell) const { return storage_->data() + cell * cell_floats; }
    [[nodiscard]] bool priced(size_t cell) const { return priced_[cell] != 0; }
    // Records that the cell's prices are written; each cell is marked by
    // the one task that priced it.
    void mark_priced(size_t cell) { priced_[cell] = 1; }
    // Forgets every cell's prices and what was worked out from them, for
    // another context.
    void clear();

    [[nodiscard]] CellAnswer& answer(size_t cell) { return answers_[cell]; }
    // The sums of the last colour choice, one a sprite, and the room the
    // next one writes into.
    [[nodiscard]] const std::vector<SpriteSums>& last_sums() const { return last_sums_; }
    [[nodiscard]] std::vector<SpriteSums>& next_sums() { return next_sums_; }
    // The next sums become the last.
    void keep_next_sums() { std::swap(last_sums_, next_sums_); }

private:
    PairCostTable own_;
    PairCostTable* storage_;
    std::vector<uint8_t> priced_;
    bool kept_;
    std::vector<CellAnswer> answers_;
    std::vector<SpriteSums> last_sums_, next_sums_;
};

// What the cell job of the re-solve reads besides the context.
struct HiresCellJob {
    const HiresLayerContext& context;
    const PairPricer& pricer;
    std::span<const SpriteCover> cover;          // 160 x 200
    std::span<const PlacedSprite> sprites;
    uint8_t d025 = 0;
    uint8_t d026 = 0;
    HiresCellPrices* prices = nullptr;  // when given, the cells' prices are kept there and read again
};

// `choose_sprite_colors` over the gains of `sets` (`hires_gain_table`, and
// `multicolor_gains_from_hires` of it), with each box's gains worked out
// where the box reads them instead of in whole tables: the first step's
// where the cell's set is the first step's, the very values the tables
// would hold, and from the prices kept where the re-solve has priced the
// cell, the very values the pricer gives. Each sprite's colour follows from
// its own box alone, so the sprites are taken in parallel. A sprite whose
// box, kind, shared colours and cell pairs are those of a sprite of the
// last choice on `prices` takes that one's sums; each sprite's sums are
// left there for the next.
void choose_hires_sprite_colors(const HiresLayerContext& ctx, const PairPricer& pricer,
                                std::span<const uint16_t> sets, std::vector<PlacedSprite>& sprites, uint8_t d025,
                                uint8_t d026, HiresCellPrices& prices);

// Each pair's price at a pixel a sprite shows, `cost` (136, none of them
// NaN), lowered by the lowest price of each of its colours with the
// sprite's colours (`with`, 16) and then by the lowest of the sprite's
// colours alone, `with_sprite`, and added to the pair's sum in `sums`.
void add_prices_with_sprite(const float* cost, const float* with, float with_sprite, double* sums);

// One cell's pair behind the sprites: a cell no sprite shows in keeps the
// choice over its first-step sums; otherwise each pixel a sprite shows
// costs a pair at most what a sprite colour costs there.
[[nodiscard]] uint16_t solve_hires_cell_with_sprites(const HiresCellJob& job, size_t cell);

// The layer solved again behind the sprites (two passes of cells and own
// colours), quantised and split into bitmap and sprites: the picture the
// C64 shows. The sprites' own colours are written in place.
[[nodiscard]] Picture solve_hires_layer_with_sprites(const HiresLayerContext& context,
                                                     std::vector<PlacedSprite>& sprites, uint8_t d025,
                                                     uint8_t d026);
// The same with the prices of the cells kept in `prices` for the re-solves
// of the same context that follow.
[[nodiscard]] Picture solve_hires_layer_with_sprites(const HiresLayerContext& context,
                                                     std::vector<PlacedSprite>& sprites, uint8_t d025,
                                                     uint8_t d026, HiresCellPrices& prices);

}  // namespace zentaril
