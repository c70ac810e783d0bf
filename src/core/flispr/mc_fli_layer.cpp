#include "core/flispr/mc_fli_layer.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "core/convert/lanes/lanes.h"
#include "core/convert/dither/pair_table.h"
#include "core/fli/fli_pair_costs.h"
#include "core/flispr/fli_sprites_blocks.h"
#include "core/flispr/fli_sprites_colors.h"
#include "core/flispr/fli_sprites_geometry.h"
#include "core/spare_pool.h"

namespace zentaril {
namespace {

constexpr size_t W = mc_layer_width;

using EightFloats = lanes::F8;
using EightInts = lanes::M8;

// The first smallest of 136 sums, in pair table order: a NaN never wins,
// and a NaN first sum gives way to any number.
ZENTARIL_WIDE size_t first_minimum(const float* sums) {
    static_assert(pair_count % 8 == 0);
    // Seventeen runs of eight lanes, each lane keeping its first smallest
    // sum and the run that has it. Without a NaN among the sums the
    // smallest lane is the smallest sum, and of the lanes that hold it the
    // one whose sum comes first is the scan's.
    EightFloats lane;
    std::memcpy(&lane, sums, sizeof lane);
    EightInts run = {0, 0, 0, 0, 0, 0, 0, 0};
    EightInts nan = lane != lane;
    for (int32_t r = 1; r < int32_t(pair_count / 8); ++r) {
        EightFloats v;
        std::memcpy(&v, sums + 8 * r, sizeof v);
        nan |= v != v;
        const EightInts less = v < lane;
        lane = less ? v : lane;
        run = less ? EightInts{r, r, r, r, r, r, r, r} : run;
    }
    bool numbers = true;
    for (size_t l = 0; l < 8; ++l) numbers = numbers && nan[l] == 0;
    if (numbers) {
        float m = lane[0];
        for (size_t l = 1; l < 8; ++l) m = lane[l] < m ? lane[l] : m;
        size_t at = pair_count;
        for (size_t l = 0; l < 8; ++l)
            if (lane[l] == m) at = std::min(at, 8 * size_t(run[l]) + l);
        return at;
    }
    size_t best = 0;
    for (size_t p = 1; p < pair_count; ++p)
        if (strictly_better(sums[p], sums[best])) best = p;
    return best;
}

void check_layer_inputs(size_t row, uint8_t background, std::span<const uint8_t> pixel_mask) {
    if (row >= mc_layer_rows || background >= 16 || pixel_mask.size() != W * mc_layer_height)
        throw std::logic_error("a multicolor FLI layer row outside the picture");
}

}  // namespace

uint16_t fli_sprites_pixel_mask(std::span<const SpriteChoice> sprites, size_t x, size_t y, uint16_t fli,
                                uint16_t allowed) {
    if (x >= 12 && x < 156) {
        const SpriteChoice& s = sprites[sprite_pixel_at(x, y)];
        if (s.opaque) return fli_sprites_bit(s.color);
    }
    return limited_to_allowed(fli, allowed);
}

namespace {

// The mask of pixel (x, y) showing the FLI colours `fli`, or the colour of
// the opaque sprite pixel in front of it.
uint16_t shown_mask(const McBlockData& data, size_t x, size_t y, uint16_t fli) {
    return fli_sprites_pixel_mask(data.sprites, x, y, fli, data.allowed);
}

RefineBlock current_block(const McBlockData& data, size_t x, size_t y, size_t height, size_t column,
                          size_t row) {
    RefineBlock block;
    block.x = x;
    block.y = y;
    block.width = 4;
    block.height = height;
    block.column = column;
    block.row = row;
    block.candidates.push_back(cell_block_values(data.search_masks, W, x, y, 4, height));
    return block;
}

void check_block_data(const McBlockData& data) {
    if (data.background >= 16 || data.free_mask.size() != W * mc_layer_height ||
        data.search_masks.size() != W * mc_layer_height || data.sprites.size() != fli_sprite_pixels ||
        data.rows.size() < W * mc_layer_height * pair_count)
        throw std::logic_error("optimiser block data of the wrong size");
}

// The first smallest of the 136 sums of a square form, in pair table order
// ((i, i + t): i rising, then t, which is the square's own order), as
// `first_minimum` finds it: the smallest number, a NaN never winning. The
// sums started from `square_sums_start`, so their padding is +infinity (or
// NaN) and one vector minimum covers the square.
std::pair<uint8_t, float> square_first_minimum(const SquarePairSums& s) {
    bool numbers_first = true;
    for (size_t l = 0; l < 16; ++l) numbers_first = numbers_first && s[l] == s[l];
    if (numbers_first) {
        // No lane starts from a NaN, so each lane's minimum and the first
        // run that has it, found in registers, give the first entry that
        // equals the smallest lane.
        SquareLaneMinima lanes;
        square_lane_minima(s.data(), lanes.lanes.data(), lanes.rows.data());
        float m = std::numeric_limits<float>::infinity();
        for (float v : lanes.lanes) m = v < m ? v : m;
        const size_t at = square_first_at(lanes.lanes.data(), lanes.rows.data(), m);
        return {square_pair_index(at), s[at]};
    }
    // Sixteen lanes of minima, then the smallest lane: a minimum's value
    // doesn't depend on the order it is taken in. The padding, never the
    // smallest, is not read.
    std::array<float, 16> lanes;
    std::copy_n(s.begin(), 16, lanes.begin());
    for (size_t i = 1; i < 16; ++i)
        for (size_t l = 0; i + l < 16; ++l) lanes[l] = s[16 * i + l] < lanes[l] ? s[16 * i + l] : lanes[l];
    float m = std::numeric_limits<float>::infinity();
    for (float v : lanes) m = v < m ? v : m;
    for (size_t i = 0, k = 0; i < 16; ++i)
        for (size_t t = 0; i + t < 16; ++t, ++k)
            if (s[16 * i + t] == m) return {uint8_t(k), s[16 * i + t]};
    // Every sum is NaN (a number would equal m).
    return {uint8_t(0), s[0]};
}

// The pixel mask of line pair `lp` (0-3) of cell (row, c): bit 4 j + i for
// pixel i of its line j; line pair 98 takes lines 198 and 199 too, in bits
// 8 to 15; line pair 99 owns none. Bit 16 marks the key as filled.
uint32_t line_pair_key(size_t row, size_t c, size_t lp, std::span<const uint8_t> pixel_mask) {
    const bool last = row + 1 == mc_layer_rows;
    if (last && lp == 3) return 1u << 16;
    const size_t lines = last && lp == 2 ? 4 : 2;
    uint32_t key = 1u << 16;
    for (size_t j = 0; j < lines; ++j)
        for (size_t i = 0; i < 4; ++i)
            if (pixel_mask[(8 * row + 2 * lp + j) * W + 4 * c + i]) key |= 1u << (4 * j + i);
    return key;
}

// The sums of `line_pair_results`: the line pair's own, then those of
// lines 198 and 199, 15 colours each.
using LinePairSums = std::array<SquarePairSums, 30>;

// The pixels of one line pair that the layer owns, spread once for the
// sums beside every shared colour: line pair 98 with lines 198 and 199
// after its own, line pair 99 owning none.
struct LinePairPixels {
    SpreadPixels spread;
    size_t own = 0;      // the line pair's own pixels, first in `spread`
    bool split = false;  // line pair 98, with lines 198 and 199
    bool none = false;   // line pair 99
};

void spread_line_pair(size_t row, size_t c, size_t lp, std::span<const uint8_t> pixel_mask,
                      std::span<const float> rows, LinePairPixels& out) {
    const bool last = row + 1 == mc_layer_rows;
    out.none = last && lp == 3;
    out.split = last && lp == 2;
    std::array<const float*, spread_pixels_most> pixels;
    size_t count = 0;
    const auto take_lines = [&](size_t first) {
        for (size_t y = first; y < first + 2; ++y)
            for (size_t x = 4 * c; x < 4 * c + 4; ++x)
                if (pixel_mask[y * W + x]) pixels[count++] = rows.data() + (y * W + x) * pair_count;
    };
    if (!out.none) take_lines(8 * row + 2 * lp);
    out.own = count;
    if (out.split) take_lines(8 * row + 6);
    spread_pixels(std::span<const float* const>(pixels.data(), count), out.spread);
}

// The 15-wide results of one line pair with colour `a` shared and each of
// `seconds` beside it: the sums take the pixels in the order `mc_row_costs`
// gives them, line pair 98 with lines 198 and 199 summed apart and added,
// line pair 99 owning none.
void line_pair_results(const LinePairPixels& pixels, uint8_t a, std::span<const uint8_t> seconds,
                       LinePairSums& sums, uint8_t* best, float* value) {
    const size_t n = seconds.size();
    if (n > 15) throw std::logic_error("more than 15 colours beside a shared one");
    const std::span<SquarePairSums> own(sums.data(), n);
    if (!pixels.none && !pixels.split) {
        // The line pair's pixels alone, each sum's first smallest found on
        // the way where no NaN stands in the way.
        const uint16_t open = add_spread_pair_errors_square_first(pixels.spread, a, seconds, own,
                                                                  std::span<uint8_t>(best, n), std::span<float>(value, n));
        for (size_t k = 0; k < n; ++k)
            if ((open >> k) & 1) std::tie(best[k], value[k]) = square_first_minimum(own[k]);
        return;
    }
    for (SquarePairSums& s : own) s = square_sums_start();
    if (!pixels.none) {
        add_spread_pair_errors_square(pixels.spread, a, seconds, own, 0, pixels.own);
        if (pixels.split) {
            // Lines 198 and 199 show line pair 98's colours.
            const std::span<SquarePairSums> from(sums.data() + n, n);
            for (SquarePairSums& s : from) s = square_sums_start();
            add_spread_pair_errors_square(pixels.spread, a, seconds, from, pixels.own, pixels.spread.count);
            for (size_t k = 0; k < n; ++k)
                for (size_t e = 0; e < own[k].size(); ++e) own[k][e] += from[k][e];
        }
    }
    for (size_t k = 0; k < n; ++k) {
        const auto [b, v] = square_first_minimum(own[k]);
        best[k] = b;
        value[k] = v;
    }
}

// The memo entries of line pair `lp` of cell (row, c).
std::array<McLinePairMemo::Entry, 4>& memo_entries(McLinePairMemo& memo, size_t row, size_t c, size_t lp) {
    return memo.entries[4 * (mc_layer_columns * row + c) + lp];
}

// Keeps `entry` (its key the unstamped pixel mask) in place of the line
// pair's oldest.
void memo_keep(McLinePairMemo& memo, size_t row, size_t c, size_t lp, const McLinePairMemo::Entry& entry) {
    uint8_t& next = memo.next[4 * (mc_layer_columns * row + c) + lp];
    McLinePairMemo::Entry& to = memo_entries(memo, row, c, lp)[next];
    to = entry;
    to.key = memo.stamped(entry.key);
    next = uint8_t((next + 1) % 4);
}

// `mc_row_costs` of every colour RAM colour but the background for the
// search's adder, cell by cell: each pixel's row is turned once into the
// square form and summed for all 15 colours. A line pair whose pixel mask
// the memo holds takes its results from there.
void row_costs_by_pair_rows(size_t row, uint8_t background, std::span<const uint8_t> pixel_mask,
                            std::span<const float> rows, McLinePairMemo* memo,
                            std::array<McRowCosts, 16>& by_color) {
    std::array<uint8_t, 15> colors{};
    for (uint8_t k = 0, n = 0; k < 16; ++k)
        if (k != background) colors[n++] = k;
    tbb::parallel_for(size_t(0), mc_layer_columns, [&](size_t c) {
        std::array<std::array<uint8_t, 15>, 4> best;
        std::array<std::array<float, 15>, 4> value;
        LinePairSums sums;
        LinePairPixels pixels;
        for (size_t lp = 0; lp < 4; ++lp) {
            const uint32_t key = line_pair_key(row, c, lp, pixel_mask);
            const McLinePairMemo::Entry* hit = nullptr;
            if (memo)
                for (const McLinePairMemo::Entry& e : memo_entries(*memo, row, c, lp))
                    if (e.key == memo->stamped(key)) hit = &e;
            if (hit) {
                best[lp] = hit->best;
                value[lp] = hit->value;
                continue;
            }
            spread_line_pair(row, c, lp, pixel_mask, rows, pixels);
            line_pair_results(pixels, background, colors, sums, best[lp].data(), value[lp].data());
            if (memo) memo_keep(*memo, row, c, lp, McLinePairMemo::Entry{key, best[lp], value[lp]});
        }
        for (size_t n = 0; n < colors.size(); ++n) {
            McRowCosts& out = by_color[colors[n]];
            float cost = 0.0f;
            for (size_t lp = 0; lp < 4; ++lp) {
                out.pairs[c][lp] = best[lp][n];
                cost += value[lp][n];
            }
            out.costs[c] = cost;
        }
    });
}

}  // namespace

void McLinePairMemo::forget() {
    if (stamp < stamp_most) {
        ++stamp;
        return;
    }
    for (auto& line_pair : entries)
        for (Entry& e : line_pair) e.key = 0;
    stamp = 1;
}

namespace {

// Every memo is the same size: the pool keeps the first it is given.
size_t memo_size(const std::unique_ptr<McLinePairMemo>&) { return sizeof(McLinePairMemo); }

SparePool<std::unique_ptr<McLinePairMemo>, spare_line_pair_memos_most, &memo_size>& spare_memos() {
    static SparePool<std::unique_ptr<McLinePairMemo>, spare_line_pair_memos_most, &memo_size> memos;
    return memos;
}

}  // namespace

void GiveBackLinePairMemo::operator()(McLinePairMemo* memo) const {
    spare_memos().give(std::unique_ptr<McLinePairMemo>(memo));
}

KeptLinePairMemo take_line_pair_memo() {
    std::unique_ptr<McLinePairMemo> memo = spare_memos().take_largest();
    if (memo)
        memo->forget();
    else
        memo = std::make_unique<McLinePairMemo>();
    return KeptLinePairMemo(memo.release());
}

size_t spare_line_pair_memos() { return spare_memos().kept(); }

void fill_mc_line_pair_memos(std::span<const uint8_t> backgrounds, std::span<const uint8_t> pixel_mask,
                             std::span<const float> rows, std::span<McLinePairMemo* const> memos) {
    if (backgrounds.size() != memos.size() || pixel_mask.size() != W * mc_layer_height ||
        rows.size() < W * mc_layer_height * pair_count)
        throw std::logic_error("line pair memos of the wrong size");
    // Where each colour stands among the 15 colours beside a background.
    std::array<int, 16> wanted;
    wanted.fill(-1);
    for (size_t i = 0; i < backgrounds.size(); ++i) {
        if (backgrounds[i] >= 16) throw std::logic_error("a background above 15");
        wanted[backgrounds[i]] = int(i);
    }
    const auto slot = [](uint8_t background, uint8_t k) { return size_t(k < background ? k : k - 1); };
    tbb::parallel_for(size_t(0), mc_layer_rows * mc_layer_columns, [&](size_t cell) {
        const size_t row = cell / mc_layer_columns, c = cell % mc_layer_columns;
        LinePairSums sums;
        LinePairPixels pixels;
        std::array<uint8_t, 15> seconds;
        std::array<uint8_t, 15> best;
        std::array<float, 15> value;
        for (size_t lp = 0; lp < 4; ++lp) {
            std::array<McLinePairMemo::Entry, 16> entries;
            const uint32_t key = line_pair_key(row, c, lp, pixel_mask);
            spread_line_pair(row, c, lp, pixel_mask, rows, pixels);
            for (uint8_t a = 0; a < 15; ++a) {
                // Only the pairs that one of the backgrounds takes part in.
                size_t n = 0;
                for (uint8_t b = uint8_t(a + 1); b < 16; ++b)
                    if (wanted[a] >= 0 || wanted[b] >= 0) seconds[n++] = b;
                if (n == 0) continue;
                line_pair_results(pixels, a, std::span<const uint8_t>(seconds.data(), n), sums, best.data(),
                                  value.data());
                for (size_t j = 0; j < n; ++j) {
                    const uint8_t b = seconds[j];
                    entries[a].best[slot(a, b)] = best[j];
                    entries[a].value[slot(a, b)] = value[j];
                    entries[b].best[slot(b, a)] = best[j];
                    entries[b].value[slot(b, a)] = value[j];
                }
            }
            for (uint8_t g = 0; g < 16; ++g)
                if (wanted[g] >= 0) {
                    entries[g].key = key;
                    memo_keep(*memos[size_t(wanted[g])], row, c, lp, entries[g]);
                }
        }
    });
}

namespace {

// One table row added into a sum, apart so that the compiler knows the two
// don't overlap and adds them eight at a time (each entry takes the same
// single addition).
ZENTARIL_WIDE void add_table_row(float* __restrict sum, const float* __restrict row) {
    for (size_t p = 0; p < pair_count; ++p) sum[p] += row[p];
}

// Whether the adder is the split's, with its whole table and pixels.
bool by_table(const LayerCostAdder& add) {
    return add.by_table && add.table.size() >= 256 * pair_count && add.table_pixels.size() >= W * mc_layer_height;
}

// `mc_row_costs` with the pixels' costs added by `add(pixel, sum)`.
template <class Add>
McRowCosts row_costs_with(size_t row, std::span<const uint8_t> pixel_mask, const Add& add) {
    // One sum for each (line pair of the row, cell): 40 x line pair + column,
    // in the thread's own buffer (the searches call this from their loops).
    thread_local std::vector<float> sums;
    sums.assign(4 * mc_layer_columns * pair_count, 0.0f);
    for (size_t j = 0; j < 8; ++j) {
        const size_t y = 8 * row + j;
        for (size_t x = 0; x < W; ++x)
            if (pixel_mask[y * W + x])
                add(y * W + x, sums.data() + (mc_layer_columns * (j / 2) + x / 4) * pair_count);
    }
    if (row + 1 == mc_layer_rows) {
        // Lines 198 and 199 show line pair 98's colours.
        for (size_t c = 0; c < mc_layer_columns; ++c) {
            float* to = sums.data() + (2 * mc_layer_columns + c) * pair_count;
            float* from = sums.data() + (3 * mc_layer_columns + c) * pair_count;
            for (size_t p = 0; p < pair_count; ++p) {
                to[p] += from[p];
                from[p] = 0.0f;
            }
        }
    }
    McRowCosts out;
    for (size_t c = 0; c < mc_layer_columns; ++c) {
        float cost = 0.0f;
        for (size_t lp = 0; lp < 4; ++lp) {
            const float* s = sums.data() + (mc_layer_columns * lp + c) * pair_count;
            const size_t best = first_minimum(s);
            out.pairs[c][lp] = uint8_t(best);
            cost += s[best];
        }
        out.costs[c] = cost;
    }
    return out;
}

}  // namespace

McRowCosts mc_row_costs(size_t row, uint8_t color, uint8_t background,
                        std::span<const uint8_t> pixel_mask, const LayerCostAdder& add) {
    check_layer_inputs(row, background, pixel_mask);
    if (color >= 16) throw std::logic_error("a colour RAM colour above 15");
    if (by_table(add)) {
        // The split's table rows added in place, as its adder adds them.
        const float* table = add.table.data() + 16 * size_t(color) * pair_count;
        const uint8_t* pixels = add.table_pixels.data();
        return row_costs_with(row, pixel_mask, [&](size_t pixel, float* sum) {
            add_table_row(sum, table + size_t(pixels[pixel] & 15) * pair_count);
        });
    }
    return row_costs_with(row, pixel_mask, [&](size_t pixel, float* sum) {
        add.add(pixel, color, std::span<float>(sum, pair_count));
    });
}

namespace {

// Where the split's table rows are 0: bit j of word j / 64 of `sets[s][t]`
// is set when pair j costs 0 for a pixel painted t under colour RAM colour
// s. With no entry below 0 (nor a NaN) a line pair's sum under (s, j) is 0
// exactly when each of its pixels costs 0 there, and no sum is below 0: a
// cell whose four line pairs all sum to 0 under a colour has its cheapest
// cost, and the first such colour, with each line pair's first pair whose
// sum is 0, is what the full search takes.
struct TableZeros {
    std::array<std::array<std::array<uint64_t, 3>, 16>, 16> sets{};
    bool usable = false;
};

TableZeros table_zeros(std::span<const float> table) {
    TableZeros out;
    if (table.size() < 256 * pair_count) return out;
    bool usable = true;
    for (size_t st = 0; st < 256; ++st) {
        const float* row = table.data() + st * pair_count;
        std::array<uint64_t, 3>& set = out.sets[st / 16][st % 16];
        for (size_t j = 0; j < pair_count; ++j) {
            usable = usable && row[j] >= 0.0f;
            if (row[j] == 0.0f) set[j / 64] |= uint64_t(1) << (j % 64);
        }
    }
    out.usable = usable;
    return out;
}

// The lines of line pair `lp` of character row `row`, as the row's costs
// count them: in row 24 lines 198 and 199 count towards line pair 98 and
// line pair 99 counts none.
std::pair<size_t, size_t> line_pair_lines(size_t row, size_t lp) {
    const size_t y = 8 * row + 2 * lp;
    if (row + 1 == mc_layer_rows) {
        if (lp == 2) return {y, y + 4};
        if (lp == 3) return {y, y};
    }
    return {y, y + 2};
}

// Cell (row, c) under colour RAM colour `color` by the zero sets: whether
// every line pair sums to 0 under some pair, and each one's first such
// pair into `pairs`.
bool cell_sums_to_zero(const TableZeros& zeros, size_t row, size_t c, uint8_t color, const uint8_t* pixels,
                       std::span<const uint8_t> pixel_mask, std::array<uint8_t, 4>& pairs) {
    for (size_t lp = 0; lp < 4; ++lp) {
        std::array<uint64_t, 3> set = {~uint64_t(0), ~uint64_t(0), ~uint64_t(0)};
        const auto [y0, y1] = line_pair_lines(row, lp);
        for (size_t y = y0; y < y1; ++y)
            for (size_t x = 4 * c; x < 4 * c + 4; ++x)
                if (pixel_mask[y * W + x]) {
                    const std::array<uint64_t, 3>& z = zeros.sets[color][pixels[y * W + x] & 15];
                    for (size_t w = 0; w < 3; ++w) set[w] &= z[w];
                }
        size_t at = pair_count;
        for (size_t w = 0; w < 3 && at == pair_count; ++w)
            if (set[w]) at = 64 * w + size_t(std::countr_zero(set[w]));
        if (at >= pair_count) return false;
        pairs[lp] = uint8_t(at);
    }
    return true;
}

// Cell (row, c) under colour RAM colour `color` summed in full from the
// table, each line pair's pixels added in the order of `row_costs_with`
// (row 24's lines 198 and 199 summed apart, then added), its first
// cheapest pairs into `pairs` and its cost returned.
float cell_costs_by_table(std::span<const float> table, size_t row, size_t c, uint8_t color, const uint8_t* pixels,
                          std::span<const uint8_t> pixel_mask, std::array<uint8_t, 4>& pairs) {
    alignas(32) std::array<std::array<float, pair_count>, 4> sums{};
    const float* rows = table.data() + 16 * size_t(color) * pair_count;
    for (size_t j = 0; j < 8; ++j) {
        const size_t y = 8 * row + j;
        for (size_t x = 4 * c; x < 4 * c + 4; ++x)
            if (pixel_mask[y * W + x]) add_table_row(sums[j / 2].data(), rows + size_t(pixels[y * W + x] & 15) * pair_count);
    }
    if (row + 1 == mc_layer_rows) {
        for (size_t p = 0; p < pair_count; ++p) {
            sums[2][p] += sums[3][p];
            sums[3][p] = 0.0f;
        }
    }
    float cost = 0.0f;
    for (size_t lp = 0; lp < 4; ++lp) {
        const size_t best = first_minimum(sums[lp].data());
        pairs[lp] = uint8_t(best);
        cost += sums[lp][best];
    }
    return cost;
}

// `solve_mc_fli_row` of the split's table adder: a cell that some colour
// shows with no cost takes the first such colour at once, and only the
// others are summed in full, colour by colour.
McFliRow solve_row_by_table(size_t row, uint8_t background, std::span<const uint8_t> pixel_mask,
                            const LayerCostAdder& add, const TableZeros& zeros) {
    const PairTable& table = build_pair_table();
    const uint8_t* pixels = add.table_pixels.data();
    McFliRow out;
    for (size_t c = 0; c < mc_layer_columns; ++c) {
        std::optional<uint8_t> best;
        std::array<uint8_t, 4> pairs{};
        float cost = 0.0f;
        for (uint8_t k = 0; k < 16 && !best; ++k)
            if (k != background && cell_sums_to_zero(zeros, row, c, k, pixels, pixel_mask, pairs)) best = k;
        if (!best) {
            std::array<uint8_t, 4> held{};
            for (uint8_t k = 0; k < 16; ++k) {
                if (k == background) continue;
                const float v = cell_costs_by_table(add.table, row, c, k, pixels, pixel_mask, pairs);
                if (!best || strictly_better(v, cost)) {
                    best = k;
                    cost = v;
                    held = pairs;
                }
            }
            pairs = held;
        }
        out.color_ram[c] = *best;
        for (size_t lp = 0; lp < 4; ++lp) out.cells[mc_layer_columns * lp + c] = table.pairs[pairs[lp]];
        out.cost += cost;
    }
    return out;
}

}  // namespace

McFliRow solve_mc_fli_row(size_t row, uint8_t background, std::span<const uint8_t> pixel_mask,
                          const LayerCostAdder& add) {
    check_layer_inputs(row, background, pixel_mask);
    if (by_table(add)) {
        const TableZeros zeros = table_zeros(add.table);
        if (zeros.usable) return solve_row_by_table(row, background, pixel_mask, add, zeros);
    }
    // The background is never a colour RAM colour, so its costs go unused.
    std::array<McRowCosts, 16> by_color;
    if (add.by_pair_rows && add.background == background && add.pair_rows.size() >= W * mc_layer_height * pair_count)
        row_costs_by_pair_rows(row, background, pixel_mask, add.pair_rows, add.memo, by_color);
    else
        tbb::parallel_for(uint8_t(0), uint8_t(16), [&](uint8_t k) {
            if (k != background) by_color[k] = mc_row_costs(row, k, background, pixel_mask, add);
        });
    const PairTable& table = build_pair_table();
    McFliRow out;
    for (size_t c = 0; c < mc_layer_columns; ++c) {
        std::optional<uint8_t> best;
        for (uint8_t k = 0; k < 16; ++k)
            if (k != background && (!best || strictly_better(by_color[k].costs[c], by_color[*best].costs[c])))
                best = k;
        const McRowCosts& chosen = by_color[*best];
        out.color_ram[c] = *best;
        for (size_t lp = 0; lp < 4; ++lp) out.cells[mc_layer_columns * lp + c] = table.pairs[chosen.pairs[c][lp]];
        out.cost += chosen.costs[c];
    }
    return out;
}

McFliLayer solve_mc_fli_layer(uint8_t background, std::span<const uint8_t> pixel_mask,
                              const LayerCostAdder& add) {
    std::vector<McFliRow> rows(mc_layer_rows);
    // The split's table is looked through once for all the rows.
    const TableZeros zeros = by_table(add) ? table_zeros(add.table) : TableZeros{};
    tbb::parallel_for(size_t(0), mc_layer_rows, [&](size_t r) {
        if (zeros.usable) {
            check_layer_inputs(r, background, pixel_mask);
            rows[r] = solve_row_by_table(r, background, pixel_mask, add, zeros);
        } else
            rows[r] = solve_mc_fli_row(r, background, pixel_mask, add);
    });
    McFliLayer layer;
    for (size_t r = 0; r < mc_layer_rows; ++r) {
        std::copy(rows[r].cells.begin(), rows[r].cells.end(), layer.cells.begin() + 4 * mc_layer_columns * r);
        std::copy(rows[r].color_ram.begin(), rows[r].color_ram.end(), layer.color_ram.begin() + mc_layer_columns * r);
        layer.cost += rows[r].cost;
    }
    std::copy_n(layer.cells.begin() + 98 * mc_layer_columns, mc_layer_columns,
                layer.cells.begin() + 99 * mc_layer_columns);
    return layer;
}

LayerCostAdder pair_rows_adder(std::span<const float> rows, uint8_t background, McLinePairMemo* memo) {
    LayerCostAdder out;
    out.add = [rows, background](size_t pixel, uint8_t color_ram, std::span<float> sum) {
        add_pixel_pair_errors(rows, background, pixel, color_ram, sum);
    };
    out.pair_rows = rows;
    out.background = background;
    out.by_pair_rows = true;
    out.memo = memo;
    return out;
}

float mc_pixel_cost(size_t x, size_t y, const McFliLayer& layer, uint8_t background,
                    std::span<const float> rows) {
    const auto [a, b] = layer.cells.at(mc_layer_columns * (y / 2) + x / 4);
    const uint8_t k = layer.color_ram.at(mc_layer_columns * (y / 8) + x / 4);
    const PairIndex& index = pair_index_table();
    const float* q = rows.subspan((y * W + x) * pair_count, pair_count).data();
    const uint8_t g = background;
    float best = std::numeric_limits<float>::infinity();
    for (const auto& [u, v] : {std::array<uint8_t, 2>{g, g}, {g, a}, {g, b}, {g, k}, {a, a}, {a, b},
                               {a, k}, {b, b}, {b, k}, {k, k}})
        best = min_cost_of(best, q[index.at(u).at(v)]);
    return best;
}

std::vector<float> fli_pixel_costs(const McFliLayer& layer, uint8_t background,
                                   const FliSpritesParams& params) {
    McPixelCosts held;
    update_fli_pixel_costs(layer, background, params, held);
    return std::move(held.costs);
}

void update_fli_pixel_costs(const McFliLayer& layer, uint8_t background, const FliSpritesParams& params,
                            McPixelCosts& held) {
    if (background >= 16 || params.pair_costs.size() < W * mc_layer_height * pair_count ||
        layer.cells.size() != mc_layer_columns * mc_layer_line_pairs || layer.color_ram.size() != 1000)
        throw std::logic_error("pixel costs of a layer of the wrong size");
    for (const auto& [a, b] : layer.cells)
        if (a >= 16 || b >= 16) throw std::logic_error("a layer colour above 15");
    for (uint8_t k : layer.color_ram)
        if (k >= 16) throw std::logic_error("a layer colour above 15");
    held.costs.resize(W * mc_layer_height);
    held.colors.resize(mc_layer_columns * mc_layer_height, 0);
    std::vector<float>& out = held.costs;
    const PairIndex& index = pair_index_table();
    tbb::parallel_for(size_t(0), mc_layer_height, [&](size_t y) {
        for (size_t c = 0; c < mc_layer_columns; ++c) {
            // `mc_pixel_cost`'s ten pairs, in its order, once for the cell's
            // four pixels of the line.
            const auto [a, b] = layer.cells[mc_layer_columns * (y / 2) + c];
            const uint8_t k = layer.color_ram[mc_layer_columns * (y / 8) + c];
            const uint8_t g = background;
            // The colours as a key, bit 16 marking it as priced.
            const uint32_t key = 1u << 16 | uint32_t(a) | uint32_t(b) << 4 | uint32_t(k) << 8 | uint32_t(g) << 12;
            uint32_t& priced = held.colors[mc_layer_columns * y + c];
            if (priced == key) continue;
            priced = key;
            const std::array<std::array<uint8_t, 2>, 10> pairs{{{g, g}, {g, a}, {g, b}, {g, k}, {a, a}, {a, b},
                                                                {a, k}, {b, b}, {b, k}, {k, k}}};
            std::array<uint8_t, 10> at;
            for (size_t n = 0; n < 10; ++n) at[n] = index[pairs[n][0]][pairs[n][1]];
            for (size_t x = 4 * c; x < 4 * c + 4; ++x) {
                const float* q = params.pair_costs.data() + (y * W + x) * pair_count;
                float best = std::numeric_limits<float>::infinity();
                for (uint8_t i : at) best = min_cost_of(best, q[i]);
                out[y * W + x] = best;
            }
        }
    });
}

std::vector<float> sum_under_sprite_pixels(std::span<const float> values, size_t width) {
    if (values.size() < width * mc_layer_height || width < 156) throw std::logic_error("values outside the sprite grid");
    std::vector<float> out(fli_sprite_pixels);
    for (size_t s = 0; s < fli_sprite_pixels; ++s) {
        const size_t r = s / fli_sprite_columns, c = s % fli_sprite_columns;
        const size_t top = width * 2 * r + 12 + 2 * c, bottom = top + width;
        out[s] = values[top] + values[top + 1] + values[bottom] + values[bottom + 1];
    }
    return out;
}

std::vector<float> sum_rows_under_sprite_pixels(std::span<const float> values, size_t width) {
    if (values.size() < 16 * width * mc_layer_height || width < 156)
        throw std::logic_error("values outside the sprite grid");
    std::vector<float> out(16 * fli_sprite_pixels);
    tbb::parallel_for(size_t(0), fli_sprite_rows, [&](size_t r) {
        for (size_t c = 0; c < fli_sprite_columns; ++c) {
            const size_t top = width * 2 * r + 12 + 2 * c, bottom = top + width;
            const float* v = values.data();
            float* o = out.data() + 16 * (r * fli_sprite_columns + c);
            for (size_t n = 0; n < 16; ++n)
                o[n] = v[16 * top + n] + v[16 * (top + 1) + n] + v[16 * bottom + n] + v[16 * (bottom + 1) + n];
        }
    });
    return out;
}

std::vector<ColorRamChoice> color_ram_candidates(size_t row, size_t column, const McBlockData& data) {
    check_block_data(data);
    if (row >= mc_layer_rows || column >= mc_layer_columns) throw std::logic_error("a colour RAM cell outside the picture");
    std::vector<uint8_t> colors;
    for (uint8_t k = 0; k < 16; ++k)
        if (k != data.background) colors.push_back(k);
    // All colours at once, in the square form: each sum takes the cell's
    // pixels in the same order as one colour's sweep would.
    std::vector<ColorRamChoice> out(colors.size());
    if (data.memo && row + 1 < mc_layer_rows) {
        // The layer solves priced these line pairs the same way; the last
        // row is summed here line by line, which they don't.
        std::array<const McLinePairMemo::Entry*, 4> hits{};
        for (size_t lp = 0; lp < 4; ++lp) {
            const uint32_t key = data.memo->stamped(line_pair_key(row, column, lp, data.free_mask));
            for (const McLinePairMemo::Entry& e : data.memo->entries[4 * (mc_layer_columns * row + column) + lp])
                if (e.key == key) hits[lp] = &e;
        }
        if (std::all_of(hits.begin(), hits.end(), [](const auto* e) { return e != nullptr; })) {
            for (size_t n = 0; n < colors.size(); ++n) {
                out[n].color = colors[n];
                for (size_t lp = 0; lp < 4; ++lp) {
                    out[n].pairs[lp] = hits[lp]->best[n];
                    out[n].cost += hits[lp]->value[n];
                }
            }
            return out;
        }
    }
    std::vector<SquarePairSums> sums(4 * colors.size());  // line pair x 15 + colour
    for (SquarePairSums& s : sums) s = square_sums_start();
    for (size_t j = 0; j < 8; ++j) {
        const size_t y = 8 * row + j;
        // Lines 198 and 199 show line pair 98's colours.
        const size_t lp = row + 1 == mc_layer_rows && j >= 6 ? 2 : j / 2;
        const std::span<SquarePairSums> to(sums.data() + lp * colors.size(), colors.size());
        std::array<const float*, 4> pixels;
        size_t count = 0;
        for (size_t x = 4 * column; x < 4 * column + 4; ++x)
            if (data.free_mask[y * W + x] == 1) pixels[count++] = data.rows.data() + (y * W + x) * pair_count;
        add_pixels_pair_errors_square(std::span<const float* const>(pixels.data(), count), data.background, colors, to);
    }
    for (size_t n = 0; n < colors.size(); ++n) {
        out[n].color = colors[n];
        for (size_t lp = 0; lp < 4; ++lp) {
            const auto [best, value] = square_first_minimum(sums[lp * colors.size() + n]);
            out[n].pairs[lp] = best;
            out[n].cost += value;
        }
    }
    return out;
}

ColorRamBlock color_ram_options(size_t i, const McBlockData& data) {
    constexpr size_t kept = 8;
    if (i >= 925) throw std::logic_error("a colour RAM block past the last");
    const size_t r = i / 37, c = 3 + i % 37;
    const std::vector<ColorRamChoice> candidates = color_ram_candidates(r, c, data);
    std::vector<float> costs(candidates.size());
    for (size_t n = 0; n < candidates.size(); ++n) costs[n] = candidates[n].cost;
    const PairTable& table = build_pair_table();
    ColorRamBlock out;
    out.block = current_block(data, 4 * c, 8 * r, 8, c, r);
    out.colors.push_back(data.layer.color_ram.at(mc_layer_columns * r + c));
    for (size_t n : best_indices(costs, kept)) {
        const ColorRamChoice& choice = candidates[n];
        std::vector<uint16_t> masks(32);
        for (size_t j = 0; j < 32; ++j) {
            const size_t x = 4 * c + j % 4, y = 8 * r + j / 4;
            const size_t lp = r + 1 == mc_layer_rows && j >= 16 ? 2 : j / 8;
            const auto [a, b] = table.pairs[choice.pairs[lp]];
            masks[j] = shown_mask(data, x, y,
                                  fli_sprites_bit(a) | fli_sprites_bit(b) | fli_sprites_bit(choice.color) |
                                      fli_sprites_bit(data.background));
        }
        if (add_distinct_candidate(out.block, std::move(masks))) out.colors.push_back(choice.color);
    }
    return out;
}

RefineBlock screen_pair_options(size_t i, const McBlockData& data) {
    constexpr size_t kept = 24;
    check_block_data(data);
    if (i >= 3663) throw std::logic_error("a screen block past the last");
    const size_t p = i / 37, c = 3 + i % 37;
    const size_t height = p == 98 ? 4 : 2;
    const uint8_t k = data.layer.color_ram.at(mc_layer_columns * (p / 4) + c);
    std::array<float, pair_count> sum{};
    for (size_t y = 2 * p; y < 2 * p + height; ++y)
        for (size_t x = 4 * c; x < 4 * c + 4; ++x)
            if (data.free_mask[y * W + x] != 0) add_pixel_pair_errors(data.rows, data.background, y * W + x, k, sum);
    const PairTable& table = build_pair_table();
    RefineBlock block = current_block(data, 4 * c, 2 * p, height, c, p);
    for (size_t pair : best_indices(sum, kept)) {
        const auto [a, b] = table.pairs[pair];
        const uint16_t fli = fli_sprites_bit(a) | fli_sprites_bit(b) | fli_sprites_bit(k) |
                             fli_sprites_bit(data.background);
        std::vector<uint16_t> masks(4 * height);
        for (size_t j = 0; j < masks.size(); ++j) masks[j] = shown_mask(data, 4 * c + j % 4, 2 * p + j / 4, fli);
        add_distinct_candidate(block, std::move(masks));
    }
    return block;
}

}  // namespace zentaril
