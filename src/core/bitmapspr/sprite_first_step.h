#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/bitmapspr/hires_layer.h"
#include "core/bitmapspr/koala_layer.h"
#include "core/bitmapspr/koala_sprites_solve.h"
#include "core/convert/colour/colour.h"
#include "core/convert/colour/palette.h"

namespace zentaril {

// The first step of the bitmap-with-sprites solve, before any sprite
// exists: the bitmap layer alone, the two shared sprite colours, and what
// the later layer steps read.

// A barred colour's distance: far enough that no search takes it while an
// allowed colour is left.
inline constexpr float barred_distance = 10000.0f;

// The plain Lab distance of every pixel to each of the 16 palette colours
// (16 floats a pixel), `barred_distance` for a colour outside `allowed`.
[[nodiscard]] std::vector<float> color_distances(std::span<const Lab> pixels, const PaletteLab& palette,
                                                 uint16_t allowed);

// Sets the given pairs of every 136-value row to plus infinity.
void block_disallowed_pairs(std::span<float> rows, std::span<const size_t> pairs);

// The pairs (in `PairTable` order) holding a colour outside `allowed`.
[[nodiscard]] std::vector<size_t> disallowed_pairs(uint16_t allowed);

// The colours' totals as a shared sprite colour, given the other shared
// colour when it is already set.
using SharedTotals = std::function<std::array<double, 16>(std::optional<uint8_t> other)>;

// The shared-colour totals of a hires gain table (16 gains a wide pixel):
// each colour's gains summed in doubles over the wide pixels in their
// order, or, with the other shared colour given, what each colour gains
// beyond it, std::max(g[c] - g[other], 0), each from +0.
[[nodiscard]] std::array<double, 16> hires_shared_totals(std::span<const float> gains, std::optional<uint8_t> other);

// $D025 and $D026: a colour the settings give stays; an open slot takes the
// colour with the largest total (the lower colour on equal totals; an
// excluded colour and the other slot's colour count -1), or, when none
// totals 0 or more, `lowest_unused_color` of the allowed set and the
// fallback list with the other slot's colour after it. Equal in the end
// only when the allowed set holds a single colour.
[[nodiscard]] std::array<uint8_t, 2> choose_shared_colors(std::optional<uint8_t> d025,
                                                          std::optional<uint8_t> d026, uint16_t allowed,
                                                          uint16_t excluded, const SharedTotals& totals,
                                                          std::span<const uint8_t> fallback);

// How far apart the two halves of each wide pixel of a 320 x 200 Lab
// picture lie: `split` 1 when more than 20 apart, `merge_costs` a quarter of
// the squared distance.
struct HalfDifferences {
    std::vector<uint8_t> split;
    std::vector<float> merge_costs;
};
[[nodiscard]] HalfDifferences half_differences(std::span<const Lab> full);

struct KoalaFirstStep {
    FirstStep first;
    KoalaLayerContext context;
};

struct HiresFirstStep {
    FirstStep first;
    HiresLayerContext context;
    std::vector<float> gains;  // the hires gain table over the first step's cell pairs
};

// The multicolor first step: the Koala layer alone (ordered dithering also
// tries method none and keeps the lower score), $D025 and $D026. Without
// `with_picture`, a step that scores no picture (a method that is not
// ordered) leaves `first.picture` empty, for `koala_first_picture` to make.
[[nodiscard]] KoalaFirstStep koala_first_step(const KoalaSpritesInput& input,
                                              const MetricReference& reference, bool with_picture = true);

// The hires first step: one pair a cell from the cells' pair sums, the
// quantised layer, the hires gain table, $D025 and $D026. Given `prices`,
// every cell's prices under the context the step hands on are left there
// for the re-solves (it is cleared first, and left clear when the step's
// last method is not the one kept).
// Without `with_picture`, the picture is left out as in `koala_first_step`,
// for `hires_first_picture` to make.
[[nodiscard]] HiresFirstStep hires_first_step(const KoalaSpritesInput& input,
                                              const MetricReference& reference,
                                              HiresCellPrices* prices = nullptr, bool with_picture = true);

// The first step's picture from the context it hands on: the very picture
// the step gives with `with_picture`.
[[nodiscard]] Picture koala_first_picture(const KoalaLayerContext& context);
[[nodiscard]] Picture hires_first_picture(const HiresLayerContext& context);

}  // namespace zentaril
