#include "core/bitmapspr/sprite_placement.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "core/bitmapspr/multiplex_plan.h"
#include "core/bitmapspr/screen_sizes.h"
#include "core/convert/lanes/lanes.h"

namespace zentaril {
namespace {

constexpr size_t grid_width = 160;   // wide pixels a line of the gain tables
constexpr size_t grid_height = 200;
using bitmap_screen::sprite_rows;
using bitmap_screen::sprite_wide;
// The ring around a sprite: 3 wide pixels left and right, 4 lines above and
// below; the padded maps leave that much room around the picture.
constexpr size_t ring_x = 3;
constexpr size_t ring_y = 4;
constexpr size_t padded_width = grid_width + 2 * ring_x;    // 166
constexpr size_t padded_height = grid_height + 2 * ring_y;  // 208
constexpr size_t outer_wide = sprite_wide + 2 * ring_x;     // 18
constexpr size_t outer_rows = sprite_rows + 2 * ring_y;     // 29
constexpr double ring_pixels = double(outer_wide * outer_rows - sprite_wide * sprite_rows);  // 270
constexpr size_t serial_refresh = 256;
constexpr size_t serial_raise = 4096;
// The lines a sprite keeps a hardware sprite busy: its 21 and 2 to move it.
constexpr size_t window_lines = 23;
constexpr size_t most_on_a_line = 8;
constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
// The lines above and below a placed sprite's whose scores it changes: its
// ring's reach and one more. The positions it bars lie within them too.
constexpr int32_t marked_reach = 25;

using lanes::D4, lanes::D4u, lanes::L4;

// Whether every sum of `values` with each taken once, added or taken away,
// in any order and grouping, is exact in doubles: all are finite, each is a
// whole number of q, the smallest unit in the last place among them, and
// their magnitudes add up to at most 2^52 q, so every such sum is a whole
// number of q below 2^53 q. Then a summed-area table's boxes are the exact
// sums wherever the table starts. Cutting values out to zero keeps it so.
ZENTARIL_WIDE bool sums_are_exact(std::span<const float> values) {
    // The least biased exponent among the non-zero values and the sum of
    // their magnitudes, eight values side by side: the order only rounds
    // the bound, by far less than the factor of two it leaves.
    using lanes::F4, lanes::U8;
    U8 least8 = U8{} + 0xFFu, special8 = U8{};
    D4 sum_lo = D4{}, sum_hi = D4{};
    const size_t n = values.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        U8 bits;
        std::memcpy(&bits, values.data() + i, sizeof bits);
        const U8 magnitude_bits = bits & 0x7FFFFFFFu;
        const U8 biased = bits >> 23 & 0xFFu;
        special8 |= biased == 0xFFu;
        const U8 candidate = magnitude_bits != 0u ? biased : U8{} + 0xFFu;
        least8 = candidate < least8 ? candidate : least8;
        F4 lo, hi;
        std::memcpy(&lo, &magnitude_bits, sizeof lo);
        std::memcpy(&hi, reinterpret_cast<const char*>(&magnitude_bits) + sizeof lo, sizeof hi);
        sum_lo += __builtin_convertvector(lo, D4);
        sum_hi += __builtin_convertvector(hi, D4);
    }
    uint32_t least = 0xFF, special = 0;
    for (size_t k = 0; k < 8; ++k) {
        least = std::min(least, least8[k]);
        special |= special8[k];
    }
    double magnitude = (sum_lo[0] + sum_lo[1]) + (sum_lo[2] + sum_lo[3]) + (sum_hi[0] + sum_hi[1]) +
                       (sum_hi[2] + sum_hi[3]);
    for (; i < n; ++i) {
        const uint32_t bits = std::bit_cast<uint32_t>(values[i]);
        const uint32_t biased = bits >> 23 & 0xFF;
        special |= biased == 0xFF ? 1u : 0u;
        if ((bits & 0x7FFFFFFFu) != 0) least = std::min(least, biased);
        magnitude += std::fabs(double(values[i]));
    }
    if (special) return false;       // an infinity or a NaN
    if (least == 0xFF) return true;  // all zeros
    // A normal value is a whole number of 2^(biased - 150), a subnormal
    // (biased 0) of 2^-149.
    const int unit = least == 0 ? -149 : int(least) - 150;
    return magnitude <= std::ldexp(1.0, 52 + unit);
}

size_t position_of(int32_t x, int32_t y) { return size_t(y) * placement_columns + size_t(x) / 2; }

// Four rows' running sums (`rows`, lane k row k's, the rows `padded_width`
// apart from `src`) taken on over columns c .. c + 3, and turned: `out[k]`
// holds row k's running sums at those four columns. Each sum is the plain
// loop's `row += double(value)`. Always inlined into the loop below.
[[gnu::always_inline]] inline void four_rows_on(const float* src, size_t c, D4& rows, D4 (&out)[4]) {
    // Turned, x[j] holds column c + j of the four rows.
    lanes::F4 x[4] = {lanes::load(src + c), lanes::load(src + padded_width + c),
                      lanes::load(src + 2 * padded_width + c), lanes::load(src + 3 * padded_width + c)};
    lanes::transpose4(x);
    rows += __builtin_convertvector(x[0], D4);
    const D4 p0 = rows;
    rows += __builtin_convertvector(x[1], D4);
    const D4 p1 = rows;
    rows += __builtin_convertvector(x[2], D4);
    const D4 p2 = rows;
    rows += __builtin_convertvector(x[3], D4);
    const D4 p3 = rows;
    const D4 v0 = __builtin_shufflevector(p0, p1, 0, 4, 2, 6), v1 = __builtin_shufflevector(p0, p1, 1, 5, 3, 7);
    const D4 v2 = __builtin_shufflevector(p2, p3, 0, 4, 2, 6), v3 = __builtin_shufflevector(p2, p3, 1, 5, 3, 7);
    out[0] = __builtin_shufflevector(v0, v2, 0, 1, 4, 5);
    out[1] = __builtin_shufflevector(v1, v3, 0, 1, 4, 5);
    out[2] = __builtin_shufflevector(v0, v2, 2, 3, 6, 7);
    out[3] = __builtin_shufflevector(v1, v3, 2, 3, 6, 7);
}

// A line of a gain table (16 colours a wide pixel, `grid_width` wide
// pixels) into the 16 colours' maps at `maps`, four wide pixels of four
// colours at a time, turned in registers.
void spread_line(const float* line, float* const* maps) {
    for (size_t c = 0; c < grid_width; c += 4)
        for (size_t q = 0; q < 16; q += 4) {
            lanes::F4 v[4] = {lanes::load(line + 16 * c + q), lanes::load(line + 16 * (c + 1) + q),
                              lanes::load(line + 16 * (c + 2) + q), lanes::load(line + 16 * (c + 3) + q)};
            lanes::transpose4(v);
            for (size_t k = 0; k < 4; ++k) lanes::store(maps[q + k] + c, v[k]);
        }
}
static_assert(grid_width % 4 == 0);

// The summed-area table of the padded gains at `padded` over `h` lines and
// `w` columns (rows `padded_width` apart) into `sat`, one row and column of
// zeros first, (w + 1) x (h + 1). Every entry comes from the operations of
// the plain loop, in its order: a row's running sum, then the entry above
// plus it. Eight rows are summed side by side, four to a register, so that
// each row's running sums wait on one add a column; the sums are turned
// so that four columns' entries are each added to the entries above at
// once.
ZENTARIL_WIDE void ring_sat(const float* padded, size_t h, size_t w, double* sat) {
    const size_t sw = w + 1;
    std::fill_n(sat, sw, 0.0);
    for (size_t r = 1; r <= h; ++r) sat[r * sw] = 0.0;
    // Rows r .. r + n - 1 (n a multiple of four, at most eight) from column
    // c on, one at a time, the lanes' running sums taken on.
    const auto rest = [&](size_t r, size_t n, size_t c, const D4* rows) {
        double sums[8];
        for (size_t k = 0; k < n; ++k) sums[k] = rows[k / 4][k % 4];
        const float* src = padded + r * padded_width;
        double* t = sat + r * sw + 1;
        for (; c < w; ++c)
            for (size_t k = 0; k < n; ++k) {
                sums[k] += double(src[k * padded_width + c]);
                t[(k + 1) * sw + c] = t[k * sw + c] + sums[k];
            }
    };
    size_t r = 0;
    for (; r + 8 <= h; r += 8) {
        const float* src = padded + r * padded_width;
        double* t = sat + r * sw + 1;
        D4 rows[2] = {D4{}, D4{}};
        size_t c = 0;
        for (; c + 4 <= w; c += 4) {
            D4 q[2][4];
            four_rows_on(src, c, rows[0], q[0]);
            four_rows_on(src + 4 * padded_width, c, rows[1], q[1]);
            D4 above = *(const D4u*)(t + c);
#pragma GCC unroll 8
            for (size_t k = 0; k < 8; ++k) {
                above = above + q[k / 4][k % 4];
                *(D4u*)(t + (k + 1) * sw + c) = above;
            }
        }
        rest(r, 8, c, rows);
    }
    for (; r + 4 <= h; r += 4) {
        const float* src = padded + r * padded_width;
        double* t = sat + r * sw + 1;
        D4 rows[1] = {D4{}};
        size_t c = 0;
        for (; c + 4 <= w; c += 4) {
            D4 q[4];
            four_rows_on(src, c, rows[0], q);
            D4 above = *(const D4u*)(t + c);
#pragma GCC unroll 4
            for (size_t k = 0; k < 4; ++k) {
                above = above + q[k];
                *(D4u*)(t + (k + 1) * sw + c) = above;
            }
        }
        rest(r, 4, c, rows);
    }
    for (; r < h; ++r) {
        double row = 0.0;
        const float* src = padded + r * padded_width;
        for (size_t c = 0; c < w; ++c) {
            row += double(src[c]);
            sat[(r + 1) * sw + c + 1] = sat[r * sw + c + 1] + row;
        }
    }
}

// One table's scores of a rectangle of positions (`lines` x `columns`,
// `base` and `adjusted` rows `placement_columns` apart) lowered by the
// blend times its ring's gains, from `sat`, the summed-area table
// (`ring_sat`, rows `sw` apart) of the gains of the rectangle grown by the
// ring. Four positions' scores are worked out at a time, each by the plain
// loop's operations in their order.
ZENTARIL_WIDE void ring_scores(const double* sat, size_t sw, const double* base, double* adjusted, size_t lines,
                               size_t columns, double blend) {
    // box(r, c, bh, bw) = sat[(r + bh) sw + c + bw] - sat[r sw + c + bw] -
    // sat[(r + bh) sw + c] + sat[r sw + c]; the ring is the outer box less
    // the sprite's.
    const D4 factor = D4{blend, blend, blend, blend};
    for (size_t y = 0; y < lines; ++y) {
        const double* o0 = sat + y * sw;
        const double* o1 = sat + (y + outer_rows) * sw;
        const double* i0 = sat + (y + ring_y) * sw + ring_x;
        const double* i1 = sat + (y + ring_y + sprite_rows) * sw + ring_x;
        const double* b = base + y * placement_columns;
        double* a = adjusted + y * placement_columns;
        const auto four = [&](size_t c) {
            const D4 outer = *(const D4u*)(o1 + c + outer_wide) - *(const D4u*)(o0 + c + outer_wide) -
                             *(const D4u*)(o1 + c) + *(const D4u*)(o0 + c);
            const D4 inner = *(const D4u*)(i1 + c + sprite_wide) - *(const D4u*)(i0 + c + sprite_wide) -
                             *(const D4u*)(i1 + c) + *(const D4u*)(i0 + c);
            *(D4u*)(a + c) = *(const D4u*)(b + c) - factor * (outer - inner);
        };
        size_t c = 0;
        for (; c + 4 <= columns; c += 4) four(c);
        // A line's last few of four or more are its last four's, those
        // before them worked out again from the base scores to the same bits.
        if (c < columns && columns >= 4) {
            four(columns - 4);
            continue;
        }
        for (; c < columns; ++c) {
            const double outer = o1[c + outer_wide] - o0[c + outer_wide] - o1[c] + o0[c];
            const double inner = i1[c + sprite_wide] - i0[c + sprite_wide] - i1[c] + i0[c];
            a[c] = b[c] - blend * (outer - inner);
        }
    }
}

// A table's sprite scores, each position's box of gains, from the summed-
// area table of its whole padded map (`ring_sat` from the map's corner, rows
// `padded_sw` apart). The padding is zeros, which add nothing and round
// nothing, so each box is the very sum the table of the bare gains gives;
// it is the inner box of `ring_scores`.
constexpr size_t padded_sw = padded_width + 1;
ZENTARIL_WIDE void box_scores(const double* sat, double* base) {
    for (size_t y = 0; y < placement_rows; ++y) {
        const double* i0 = sat + (y + ring_y) * padded_sw + ring_x;
        const double* i1 = sat + (y + ring_y + sprite_rows) * padded_sw + ring_x;
        double* b = base + y * placement_columns;
        size_t c = 0;
        for (; c + 4 <= placement_columns; c += 4)
            *(D4u*)(b + c) = *(const D4u*)(i1 + c + sprite_wide) - *(const D4u*)(i0 + c + sprite_wide) -
                             *(const D4u*)(i1 + c) + *(const D4u*)(i0 + c);
        for (; c < placement_columns; ++c) b[c] = i1[c + sprite_wide] - i0[c + sprite_wide] - i1[c] + i0[c];
    }
}

// The best score's loop over the tables for `n` positions side by side,
// from minus infinity: each held best takes the next table's score (the
// tables at `tables[t] + offset`, in order) where that is higher or the
// held one is not a number. Sixteen positions' bests are held in registers
// while the tables are read, then four, then one at a time. (`raise_four`
// is always inlined, so that it is built into each build of the loop.)
[[gnu::always_inline]] inline void raise_four(D4& held, const double* at) {
    const D4 v = *(const D4u*)at;
    const L4 take = (held != held) | (v > held);
    held = take ? v : held;
}

ZENTARIL_WIDE void best_of_tables(const double* const* tables, size_t count, size_t offset, double* best,
                                  size_t n) {
    const D4 none = D4{minus_infinity, minus_infinity, minus_infinity, minus_infinity};
    const auto sixteen = [&](size_t c) {
        D4 h0 = none, h1 = none, h2 = none, h3 = none;
        for (size_t t = 0; t < count; ++t) {
            const double* table = tables[t] + offset + c;
            raise_four(h0, table);
            raise_four(h1, table + 4);
            raise_four(h2, table + 8);
            raise_four(h3, table + 12);
        }
        *(D4u*)(best + c) = h0;
        *(D4u*)(best + c + 4) = h1;
        *(D4u*)(best + c + 8) = h2;
        *(D4u*)(best + c + 12) = h3;
    };
    const auto four = [&](size_t c) {
        D4 held = none;
        for (size_t t = 0; t < count; ++t) raise_four(held, tables[t] + offset + c);
        *(D4u*)(best + c) = held;
    };
    // A best depends on the tables alone, so the last sixteen (or four)
    // may be worked out again where they overlap those before.
    if (n >= 16) {
        for (size_t c = 0; c + 16 <= n; c += 16) sixteen(c);
        if (n % 16 != 0) sixteen(n - 16);
        return;
    }
    if (n >= 4) {
        for (size_t c = 0; c + 4 <= n; c += 4) four(c);
        if (n % 4 != 0) four(n - 4);
        return;
    }
    for (size_t c = 0; c < n; ++c) {
        double held = minus_infinity;
        for (size_t t = 0; t < count; ++t) {
            const double v = tables[t][offset + c];
            if (std::isnan(held) || v > held) held = v;
        }
        best[c] = held;
    }
}

}  // namespace

SpritePlacer::SpritePlacer(const SpriteSettings& settings, const SpriteGains& gains, uint16_t allowed,
                           uint8_t d025, uint8_t d026)
    : settings_(settings),
      allowed_(allowed),
      d025_(d025 & 15),
      d026_(d026 & 15),
      blend_factor_(double(settings.blend) * double(sprite_wide * sprite_rows) / ring_pixels),
      best_(placement_positions, minus_infinity),
      allowed_positions_(placement_positions, 1) {
    // Barred colours: outside the allowed set, of a kind the settings leave
    // out, and the shared colours as a multicolor sprite's own.
    for (size_t kind = 0; kind < 2; ++kind) {
        usable_[kind].assign(16, 1);
        for (uint8_t c = 0; c < 16; ++c) {
            bool barred = !(allowed >> c & 1);
            if (kind == 0 && settings.kinds == SpriteKinds::mc) barred = true;
            if (kind == 1 && settings.kinds == SpriteKinds::hires) barred = true;
            if (kind == 1 && (c == d025_ || c == d026_)) barred = true;
            usable_[kind][c] = barred ? 0 : 1;
        }
    }

    // The padded maps, each colour's gains apart: the gain tables hold a
    // wide pixel's 16 colours side by side, so each line of them is read
    // once for all 16 maps of its kind, where each map reading its colour
    // alone would fetch the whole table again.
    // Only the padding is cleared where the gains fill the rest.
    const std::vector<float>* tables[2] = {&gains.hires, &gains.multicolor};
    for (size_t kind = 0; kind < 2; ++kind) {
        const bool given = tables[kind]->size() >= grid_width * grid_height * 16;
        for (PaddedMap& padded : padded_[kind]) {
            padded.resize(padded_width * padded_height);
            if (!given) {
                std::fill(padded.begin(), padded.end(), 0.0f);
                continue;
            }
            std::fill_n(padded.begin(), ring_y * padded_width, 0.0f);
            std::fill(padded.end() - std::ptrdiff_t(ring_y * padded_width), padded.end(), 0.0f);
        }
    }
    tbb::parallel_for(size_t(0), 2 * grid_height, [&](size_t task) {
        const size_t kind = task / grid_height, r = task % grid_height;
        const std::vector<float>& g = *tables[kind];
        if (g.size() < grid_width * grid_height * 16) return;
        const float* line = g.data() + r * grid_width * 16;
        const size_t row = (r + ring_y) * padded_width + ring_x;
        std::array<float*, 16> maps;
        for (size_t colour = 0; colour < 16; ++colour) {
            float* padded = padded_[kind][colour].data();
            std::fill_n(padded + row - ring_x, ring_x, 0.0f);
            std::fill_n(padded + row + grid_width, ring_x, 0.0f);
            maps[colour] = padded + row;
        }
        spread_line(line, maps.data());
    });
    // Each table's base scores and its first adjusted ones come from one
    // summed-area table of its padded map, in a buffer the thread keeps
    // from placement to placement.
    tbb::parallel_for(size_t(0), size_t(32), [&](size_t task) {
        const size_t kind = task / 16, colour = task % 16;
        ScoreTable& base = base_[kind][colour];
        ScoreTable& adjusted = adjusted_[kind][colour];
        if (!usable_[kind][colour]) {
            base.assign(placement_positions, minus_infinity);
            adjusted.assign(placement_positions, minus_infinity);
            return;
        }
        exact_[kind][colour] = sums_are_exact(padded_[kind][colour]) ? 1 : 0;
        static thread_local std::vector<double> sat_scratch;
        sat_scratch.resize(padded_sw * (padded_height + 1));
        double* sat = sat_scratch.data();
        ring_sat(padded_[kind][colour].data(), padded_height, padded_width, sat);
        base.resize(placement_positions);
        adjusted.resize(placement_positions);
        box_scores(sat, base.data());
        if (blend_factor_ != 0.0)
            ring_scores(sat, padded_sw, base.data(), adjusted.data(), placement_rows, placement_columns,
                        blend_factor_);
        else
            std::copy(base.begin(), base.end(), adjusted.begin());
    });
    raise_best_scores(0, placement_rows, 0, placement_columns);
}

void SpritePlacer::refresh_best_scores(int32_t y0, int32_t y1, int32_t c0, int32_t c1) {
    TableFlags all;
    for (size_t kind = 0; kind < 2; ++kind)
        for (size_t colour = 0; colour < 16; ++colour) all[kind][colour] = usable_[kind][colour];
    refresh_scores(y0, y1, c0, c1, all);
}

void SpritePlacer::refresh_scores(int32_t y0, int32_t y1, int32_t c0, int32_t c1, const TableFlags& tables) {
    y0 = std::max(y0, 0);
    c0 = std::max(c0, 0);
    y1 = std::min(y1, int32_t(placement_rows) - 1);
    c1 = std::min(c1, int32_t(placement_columns) - 1);
    if (y0 > y1 || c0 > c1) return;
    const size_t top = size_t(y0), left = size_t(c0);
    const size_t lines = size_t(y1 - y0) + 1, columns = size_t(c1 - c0) + 1;

    if (blend_factor_ != 0.0) {
        // A local summed-area table of the padded gains over the rectangle
        // grown by the ring: padded rows top .. top + lines + 28, columns
        // left .. left + columns + 17.
        const size_t h = lines + outer_rows - 1, w = columns + outer_wide - 1, sw = w + 1;
        static thread_local std::vector<double> scratch;
        const auto refresh = [&](size_t kind, size_t colour) {
            if (!usable_[kind][colour] || !tables[kind][colour]) return;
            scratch.resize(std::max(scratch.size(), sw * (h + 1)));
            ring_sat(padded_[kind][colour].data() + top * padded_width + left, h, w, scratch.data());
            ring_scores(scratch.data(), sw, base_[kind][colour].data() + top * placement_columns + left,
                        adjusted_[kind][colour].data() + top * placement_columns + left, lines, columns,
                        blend_factor_);
        };
        if (lines * columns <= serial_refresh) {
            for (size_t task = 0; task < 32; ++task) refresh(task / 16, task % 16);
        } else {
            tbb::parallel_for(size_t(0), size_t(32), [&](size_t task) { refresh(task / 16, task % 16); });
        }
    }

    raise_best_scores(top, lines, left, columns);
}

void SpritePlacer::raise_best_scores(size_t top, size_t lines, size_t left, size_t columns) {
    // Each position's best over the usable tables, kind by kind and colour
    // by colour, a line of positions at a time.
    std::array<const double*, 32> tables;
    size_t count = 0;
    for (size_t kind = 0; kind < 2; ++kind)
        for (size_t colour = 0; colour < 16; ++colour)
            if (usable_[kind][colour]) tables[count++] = adjusted_[kind][colour].data();
    const auto line = [&](size_t r) {
        const size_t p = (top + r) * placement_columns + left;
        best_of_tables(tables.data(), count, p, best_.data() + p, columns);
    };
    // Each position's best is its own: lines of them side by side when
    // there are enough.
    if (lines * columns <= serial_raise) {
        for (size_t r = 0; r < lines; ++r) line(r);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, lines, 8), [&](const tbb::blocked_range<size_t>& band) {
        for (size_t r = band.begin(); r < band.end(); ++r) line(r);
    });
}

void SpritePlacer::mark_placed_sprite(int32_t x, int32_t y) {
    for (int32_t py = std::max(y - 20, 0); py <= std::min(y + 20, int32_t(placement_rows) - 1); ++py)
        for (int32_t px = std::max(x - 22, 0); px <= std::min(x + 22, 2 * int32_t(placement_columns) - 2); ++px)
            if (px % 2 == 0) allowed_positions_[position_of(px, py)] = 0;
    for (size_t k = 0; k < window_lines; ++k) ++window_counts_[size_t(y) + k];
    const size_t col = size_t(x) / 2;
    // A table whose sums are exact and whose gains under the sprite were
    // all zero keeps its scores: every ring sum is the same number as
    // before, and the refresh would give each the very double it holds.
    TableFlags changed{};
    for (size_t kind = 0; kind < 2; ++kind)
        for (size_t colour = 0; colour < 16; ++colour) {
            PaddedMap& padded = padded_[kind][colour];
            bool nonzero = false;
            for (size_t r = 0; r < sprite_rows; ++r) {
                float* cut = padded.data() + (size_t(y) + r + ring_y) * padded_width + col + ring_x;
                for (size_t k = 0; k < sprite_wide; ++k) nonzero |= cut[k] != 0.0f;
                std::fill_n(cut, sprite_wide, 0.0f);
            }
            changed[kind][colour] = usable_[kind][colour] && (nonzero || !exact_[kind][colour]) ? 1 : 0;
        }
    refresh_scores(y - marked_reach, y + marked_reach, int32_t(col) - 15, int32_t(col) + 15, changed);
}

SpritePlacer::KindAndColor SpritePlacer::choose_sprite_kind_and_color(int32_t x, int32_t y, PinKind kind,
                                                                      std::optional<uint8_t> own) const {
    const size_t p = position_of(clamp_sprite_x(x), clamp_sprite_y(y));
    const size_t first_kind = kind == PinKind::mc ? 1 : 0, last_kind = kind == PinKind::hires ? 0 : 1;
    std::optional<KindAndColor> kept;
    double kept_score = minus_infinity;
    for (size_t k = first_kind; k <= last_kind; ++k)
        for (uint8_t c = 0; c < 16; ++c) {
            if (own && *own != c) continue;
            double v = adjusted_[k][c][p];
            if (std::isnan(v)) v = minus_infinity;
            if (!kept || v > kept_score) {
                kept = KindAndColor{k == 1, c};
                kept_score = v;
            }
        }
    const uint8_t shared[] = {d025_, d026_};
    if (!kept) return {false, own ? *own : lowest_unused_color(allowed_, {})};
    if (own) return {kept->multicolor, *own};
    if (kept_score == minus_infinity)
        return {kept->multicolor, kept->multicolor ? lowest_unused_color(allowed_, shared)
                                                   : lowest_unused_color(allowed_, {})};
    return *kept;
}

bool SpritePlacer::line_open(size_t line) const {
    for (size_t k = 0; k < window_lines; ++k)
        if (window_counts_[line + k] >= most_on_a_line) return false;
    return true;
}

void SpritePlacer::place_pins(Placement& out) {
    for (size_t i = 0; i < settings_.pins.size(); ++i) {
        const SpritePin& pin = settings_.pins[i];
        const int32_t x = clamp_sprite_x(pin.x), y = clamp_sprite_y(pin.y);
        const KindAndColor kc = choose_sprite_kind_and_color(x, y, pin.kind, pin.own);
        const bool overlaps = std::any_of(placed_.begin(), placed_.end(), [&](const PlacedSprite& s) {
            return sprite_boxes_overlap(s.x, s.y, x, y);
        });
        if (overlaps) {
            out.rejected.push_back({i, "it overlaps another sprite"});
            continue;
        }
        if (!line_open(size_t(y))) {
            out.rejected.push_back({i, "a line would have more than 8 sprites"});
            continue;
        }
        placed_.push_back({x, y, kc.multicolor, kc.own, i});
        const MultiplexPlan plan = plan_multiplex(placed_);
        if (!plan.ok) {
            placed_.pop_back();
            out.rejected.push_back({i, plan.message});
            continue;
        }
        mark_placed_sprite(x, y);
    }
}

void SpritePlacer::bar_avoid_points() {
    for (const SpritePoint& point : settings_.avoid)
        for (size_t p = 0; p < placement_positions; ++p) {
            const int32_t px = int32_t(p % placement_columns) * 2, py = int32_t(p / placement_columns);
            const int32_t dx = px - point.x, dy = py - point.y;
            if (dx >= -23 && dx <= 22 && dy >= -20 && dy <= 20) allowed_positions_[p] = 0;
        }
}

void SpritePlacer::place_automatic() {
    // The chosen position is the first by index of the highest score over
    // the allowed positions of the open lines, so it is the first line's
    // of the highest of the lines' own such bests. A line's best is kept
    // until a sprite placed near it or a refusal in it changes its scores
    // or the positions allowed in it; whether a line is open is asked anew
    // each time.
    struct LineBest {
        std::optional<size_t> position;
        double score = minus_infinity;
    };
    std::array<LineBest, placement_rows> line_bests{};
    std::array<uint8_t, placement_rows> stale;
    stale.fill(1);
    size_t placed_here = 0, refused = 0;
    std::array<uint8_t, placement_rows> open{};
    while (placed_here < settings_.auto_ && placed_.size() < most_placed_sprites &&
           refused < most_refused_candidates) {
        for (size_t line = 0; line < placement_rows; ++line) {
            open[line] = line_open(line) ? 1 : 0;
            if (!stale[line]) continue;
            stale[line] = 0;
            LineBest& held = line_bests[line];
            held = LineBest{};
            for (size_t p = line * placement_columns; p < (line + 1) * placement_columns; ++p) {
                if (!allowed_positions_[p]) continue;
                const double score = best_[p];
                if (std::isnan(score)) continue;
                if (!held.position || score > held.score) held = LineBest{p, score};
            }
        }
        std::optional<size_t> chosen;
        double chosen_score = minus_infinity;
        for (size_t line = 0; line < placement_rows; ++line) {
            const LineBest& held = line_bests[line];
            if (!open[line] || !held.position) continue;
            if (!chosen || held.score > chosen_score) {
                chosen = held.position;
                chosen_score = held.score;
            }
        }
        if (!chosen || chosen_score < least_sprite_score) break;
        const int32_t x = int32_t(*chosen % placement_columns) * 2, y = int32_t(*chosen / placement_columns);
        const KindAndColor kc = choose_sprite_kind_and_color(x, y, PinKind::automatic, std::nullopt);
        placed_.push_back({x, y, kc.multicolor, kc.own, std::nullopt});
        if (plan_multiplex(placed_).ok) {
            ++placed_here;
            mark_placed_sprite(x, y);
            // The lines whose scores or allowed positions that changed.
            for (int32_t line = std::max(y - marked_reach, 0);
                 line <= std::min(y + marked_reach, int32_t(placement_rows) - 1); ++line)
                stale[size_t(line)] = 1;
        } else {
            placed_.pop_back();
            allowed_positions_[*chosen] = 0;
            stale[*chosen / placement_columns] = 1;
            ++refused;
        }
    }
}

Placement SpritePlacer::place() {
    Placement out;
    place_pins(out);
    bar_avoid_points();
    place_automatic();
    out.sprites = placed_;
    return out;
}

Placement place_sprites(const SpriteSettings& settings, const SpriteGains& gains, uint16_t allowed,
                        uint8_t d025, uint8_t d026) {
    SpritePlacer placer(settings, gains, allowed, d025, d026);
    return placer.place();
}

}  // namespace zentaril
