#include "core/scpu/scpu_search.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/convert/lanes/lanes.h"
#include "core/convert/lanes/parallel_rows.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/optimize/refine_block.h"
#include "core/small_sort.h"
#include "core/total_order.h"

namespace zentaril {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

// The voted candidate colours a cell keeps at fast quality.
constexpr size_t voted_colors = 9;
// The badline colours a row keeps.
constexpr size_t badline_colors = 4;
// The cells of one piece of the whole picture's search: a cell is some
// twenty microseconds at fast quality, several times that at best.
constexpr size_t cells_per_piece = 16;
// The most triples a cell tries: every three of the 16 colours.
constexpr size_t max_triples = 560;
// The fewest triples for which a cell's search bounds its triples' lines to
// drop those that cannot be ranked: the bounds take about as long as a few
// triples' lines.
constexpr size_t bounded_triples = 16;

// A minimum that passes over NaN: a NaN never compares lower.
inline void take_min(float& held, float v) {
    if (v < held) held = v;
}

// The 32 pixels' tables of pair costs, pixel p = 4k + i.
using PixelPairs = ScpuPixelPairs;

// The last wide pixel's right half is under the border.
float pixel_weight(size_t x) { return x == scpu_width - 1 ? 0.5f : 1.0f; }

}  // namespace

void scpu_pixel_pairs_one_lane(const float* prices, float weight, ScpuPixelPairs& out) {
    const PairTable& table = build_pair_table();
    for (size_t n = 0; n < pair_count; ++n) {
        const auto [a, b] = table.pairs[n];
        const float v = prices[n] * weight;
        out[a][b] = v;
        out[b][a] = v;
    }
}

ZENTARIL_WIDE void scpu_pixel_pairs(const float* prices, float weight, ScpuPixelPairs& out) {
    using lanes::F8, lanes::F8u, lanes::M8;
    float* m = out[0].data();
    // Row a from (a, a) on is a run of the list, and the sixteen prices
    // that end with (a, 15) are in the list for every a: the row is read
    // whole, and its places before a (another row's prices) are put right
    // below. Each price is multiplied once, as one at a time.
    for (size_t a = 0; a < 16; ++a) {
        const float* run = prices + pair_index(a, 15) - 15;
        *(F8u*)(m + 16 * a) = *(const F8u*)run * weight;
        *(F8u*)(m + 16 * a + 8) = *(const F8u*)(run + 8) * weight;
    }
    // Rows 8-15's first eight places are rows 0-7's last eight turned over.
    const float* top[8] = {m, m + 16, m + 32, m + 48, m + 64, m + 80, m + 96, m + 112};
    lanes::store_transposed(top, 8, m + 128, 16);
    // The blocks on the diagonal take their places below it from their own
    // places above it, turned over.
    const float* bottom[8] = {m + 128, m + 144, m + 160, m + 176, m + 192, m + 208, m + 224, m + 240};
    alignas(32) float turned[2][64];
    lanes::store_transposed(top, 0, turned[0], 8);
    lanes::store_transposed(bottom, 8, turned[1], 8);
    const M8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    for (size_t c = 0; c < 8; ++c) {
        const M8 below = lane < int32_t(c);
        float* upper = m + 16 * c;
        float* lower = m + 16 * (8 + c) + 8;
        *(F8u*)upper = below ? *(const F8u*)(turned[0] + 8 * c) : *(const F8u*)upper;
        *(F8u*)lower = below ? *(const F8u*)(turned[1] + 8 * c) : *(const F8u*)lower;
    }
}

std::array<uint8_t, 2> scpu_pixel_vote_one_lane(const ScpuPixelPairs& px, uint16_t mask) {
    std::array<uint8_t, 16> allowed{};
    size_t n = 0;
    for (uint8_t g = 0; g < 16; ++g)
        if (mask >> g & 1) allowed[n++] = g;
    float best = infinity;
    uint8_t a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t g = allowed[i];
        if (px[g][g] < best) {
            best = px[g][g];
            a = b = g;
        }
    }
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (px[allowed[i]][allowed[j]] < best) {
                best = px[allowed[i]][allowed[j]];
                a = allowed[i];
                b = allowed[j];
            }
    return {a, b};
}

ZENTARIL_WIDE std::array<uint8_t, 2> scpu_pixel_vote(const ScpuPixelPairs& px, uint16_t mask) {
    using lanes::F8, lanes::F8u, lanes::M8;
    const F8 inf = F8{} + infinity;
    const M8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    M8 allowed_lo, allowed_hi;
    lanes::mask_lanes(mask, allowed_lo, allowed_hi);
    // The first of costs met one after another that is below every one
    // before it is the first of the least of them, the costs that are not
    // numbers passed over (here as infinity, which is never taken either):
    // each lane keeps its first least, then the lanes' least and first.
    const F8 lo = {px[0][0], px[1][1], px[2][2], px[3][3], px[4][4], px[5][5], px[6][6], px[7][7]};
    const F8 hi = {px[8][8], px[9][9], px[10][10], px[11][11], px[12][12], px[13][13], px[14][14], px[15][15]};
    F8 least;
    M8 at;
    lanes::first_least_of_sixteen(lo, hi, allowed_lo, allowed_hi, least, at);
    const float best = least[0];
    uint8_t a = 0, b = 0;
    if (best < infinity) a = b = uint8_t(at[0]);
    // The pairs: row r's places after r, of allowed colours only, met in
    // the order of 16 r + place.
    F8 least_lo = inf, least_hi = inf;
    M8 where_lo = M8{} + 256, where_hi = M8{} + 256;
    for (size_t r = 0; r < 16; ++r) {
        if (!(mask >> r & 1)) continue;
        const int32_t row = int32_t(16 * r);
        const M8 after_lo = allowed_lo & (lane > int32_t(r)), after_hi = allowed_hi & (lane + 8 > int32_t(r));
        F8 v = *(const F8u*)px[r].data();
        v = after_lo & (v == v) ? v : inf;
        M8 lower = v < least_lo;
        least_lo = lower ? v : least_lo;
        where_lo = lower ? lane + row : where_lo;
        v = *(const F8u*)(px[r].data() + 8);
        v = after_hi & (v == v) ? v : inf;
        lower = v < least_hi;
        least_hi = lower ? v : least_hi;
        where_hi = lower ? lane + (row + 8) : where_hi;
    }
    const M8 take = (least_hi < least_lo) | ((least_hi == least_lo) & (where_hi < where_lo));
    least_lo = take ? least_hi : least_lo;
    where_lo = take ? where_hi : where_lo;
    lanes::fold_first_least(least_lo, where_lo);
    if (least_lo[0] < best) return {uint8_t(where_lo[0] / 16), uint8_t(where_lo[0] % 16)};
    return {a, b};
}

namespace {

// The prices are kept in `kept` (the cell's 32 x 136 of a picture's table)
// when it is given.
void fill_pair_costs(const ScpuContext& context, const PairPricer& pricer, size_t row, size_t column,
                     std::span<PixelPairs, 32> out, float* kept) {
    std::array<float, pair_count> own;
    for (size_t p = 0; p < 32; ++p) {
        const size_t x = 4 * column + p % 4, y = 8 * row + p / 4;
        float* prices = kept ? kept + p * pair_count : own.data();
        pricer.price_all(context.lab_target[y * scpu_width + x], prices);
        scpu_pixel_pairs(prices, pixel_weight(x), out[p]);
    }
}

// The colours the cell's pixels vote for: each pixel's cheapest single
// colour or pair among the allowed ones gives its colours a vote each (a
// single colour two).
// A list of at most 16 colours, held without the heap.
struct Colours {
    std::array<uint8_t, 16> c{};
    size_t n = 0;
    void push(uint8_t g) {
        if (n == c.size()) throw std::logic_error("a SuperCPU colour list of more than 16 colours");
        c[n++] = g;
    }
    [[nodiscard]] std::span<const uint8_t> span() const { return {c.data(), n}; }
};

Colours voted(std::span<const PixelPairs> m, std::span<const uint8_t> allowed) {
    uint16_t mask = 0;
    for (uint8_t g : allowed) mask = uint16_t(mask | 1u << g);
    std::array<uint32_t, 16> votes{};
    for (const PixelPairs& px : m) {
        const auto [a, b] = scpu_pixel_vote(px, mask);
        ++votes[a];
        ++votes[b];
    }
    Colours out;
    for (uint8_t g : allowed)
        if (votes[g]) out.push(g);
    small_stable_sort(out.c.begin(), out.c.begin() + ptrdiff_t(out.n),
                      [&](uint8_t p, uint8_t q) { return votes[p] > votes[q]; });
    out.n = std::min(out.n, voted_colors);
    return out;
}

// The first colour with the least cost of a line, NaN passed over; 0 when
// every cost is NaN.
uint8_t first_least(const std::array<float, 16>& line) {
    float least = infinity;
    for (size_t g = 0; g < 16; ++g) least = line[g] < least ? line[g] : least;
    if (least < infinity) {
        for (uint8_t g = 0; g < 16; ++g)
            if (line[g] == least) return g;
    }
    // Nothing below infinity: the first colour whose cost is a number.
    for (uint8_t g = 0; g < 16; ++g)
        if (!std::isnan(line[g])) return g;
    return 0;
}

// Each pixel's table's diagonal, the prices of its colours alone.
using PixelDiagonals = std::array<std::array<float, 16>, 32>;

void pixel_diagonals(std::span<const PixelPairs, 32> m, PixelDiagonals& out) {
    for (size_t p = 0; p < 32; ++p)
        for (size_t g = 0; g < 16; ++g) out[p][g] = m[p][g][g];
}

// What a triple's first two colours a and b give each pixel of line k: its
// least price over the pairs of a and b (t3_ab) and, for every colour g,
// over g's pairs with a and b and g alone (row_ab), as a minimum that
// passes over NaN, in that order of terms. Always inlined, as
// `triple_line` is.
[[gnu::always_inline]] inline void pair_minima_line(const PixelPairs* m, const PixelDiagonals& diagonals,
                                                    uint8_t a, uint8_t b, size_t k, float* t3_ab,
                                                    std::array<float, 16>* row_ab) {
    using lanes::F8, lanes::F8u;
    const F8 inf = F8{} + infinity;
    for (size_t p = 4 * k; p < 4 * k + 4; ++p) {
        const PixelPairs& px = m[p];
        float v = infinity;
        take_min(v, px[a][a]);
        take_min(v, px[b][b]);
        take_min(v, px[a][b]);
        t3_ab[p] = v;
        for (size_t g = 0; g < 16; g += 8) {
            const F8 pa = *(const F8u*)(px[a].data() + g), pb = *(const F8u*)(px[b].data() + g);
            const F8 diag = *(const F8u*)(diagonals[p].data() + g);
            F8 w = inf;
            w = pa < w ? pa : w;
            w = pb < w ? pb : w;
            w = diag < w ? diag : w;
            *(F8u*)(row_ab[p].data() + g) = w;
        }
    }
}

// `pair_minima_line` for every line.
ZENTARIL_WIDE void pair_minima(const PixelPairs* m, const PixelDiagonals& diagonals, uint8_t a, uint8_t b,
                               float* t3_ab, std::array<float, 16>* row_ab) {
    for (size_t k = 0; k < 8; ++k) pair_minima_line(m, diagonals, a, b, k, t3_ab, row_ab);
}

// The pair minima of the colours a and b, worked out line by line as the
// triples that share them first need each line.
struct PairMinima {
    alignas(32) std::array<float, 32> t3_ab;
    alignas(32) std::array<std::array<float, 16>, 32> row_ab;
    // For each pixel i of a line, line by line in lanes: the least of the
    // least entries of a's and b's rows and of the diagonal (see
    // `CellBounds`).
    alignas(32) std::array<std::array<float, 8>, 4> floor_ab;
    int a = -1, b = -1;
    uint32_t ready = 0;  // bit k: line k's minima are of a and b; bit 8: floor_ab is

    void hold(uint8_t to_a, uint8_t to_b) {
        if (to_a == a && to_b == b) return;
        a = to_a;
        b = to_b;
        ready = 0;
    }
};

// Line k's costs of the triple (a, b, d) under every background g: each
// pixel's least price over the triple's six pairs and over g's pairs with
// its colours and g alone (only the former where the grey dot bars the
// background), summed over the line's four pixels from +0 in pixel order;
// then the left edge's cost where `pays_edge`, and infinity for the colours
// `barred`. Below line 0, `chosen[k]` takes the line's background, as
// `first_least` picks it. Always inlined, so that it is built into each
// build of the loops that call it.
[[gnu::always_inline]] inline void triple_line(const PixelPairs* m, const float* t3_ab,
                                               const std::array<float, 16>* row_ab, uint8_t a, uint8_t b,
                                               uint8_t d, size_t k, bool flagged, bool pays_edge,
                                               const std::array<float, 16>* edges, const lanes::M8* barred,
                                               std::array<float, 16>* lines, uint8_t* chosen) {
    using lanes::F8, lanes::F8u, lanes::M8;
    const F8 inf = F8{} + infinity;
    F8 lo = F8{}, hi = F8{};
    for (size_t i = 0; i < 4; ++i) {
        const size_t p = 4 * k + i;
        const PixelPairs& px = m[p];
        float t3 = t3_ab[p];
        take_min(t3, px[d][d]);
        take_min(t3, px[a][d]);
        take_min(t3, px[b][d]);
        const F8 t = F8{} + t3;
        if (i == 3 && flagged) {
            lo += t;
            hi += t;
            continue;
        }
        const float* ab = row_ab[p].data();
        const float* dg = px[d].data();
        F8 v = t;
        const F8 ab0 = *(const F8u*)ab, dg0 = *(const F8u*)dg;
        v = ab0 < v ? ab0 : v;
        v = dg0 < v ? dg0 : v;
        lo += v;
        F8 w = t;
        const F8 ab1 = *(const F8u*)(ab + 8), dg1 = *(const F8u*)(dg + 8);
        w = ab1 < w ? ab1 : w;
        w = dg1 < w ? dg1 : w;
        hi += w;
    }
    if (pays_edge) {
        lo += *(const F8u*)edges[k].data();
        hi += *(const F8u*)(edges[k].data() + 8);
    }
    lo = barred[0] ? inf : lo;
    hi = barred[1] ? inf : hi;
    *(F8u*)lines[k].data() = lo;
    *(F8u*)(lines[k].data() + 8) = hi;
    if (k == 0) return;
    // The line's first least cost, as `first_least` finds it: the least of
    // the sixteen (NaN passed over) is the same whichever order the minimum
    // takes them in, and the first colour equal to it is found from the
    // lanes' equality bits.
    const F8 w = (hi < lo) | (lo != lo) ? hi : lo;
    float least = infinity;
    for (size_t j = 0; j < 8; ++j) least = w[j] < least ? w[j] : least;
    if (!(least < infinity)) {
        chosen[k] = first_least(lines[k]);
        return;
    }
    const M8 eq_lo = lo == least, eq_hi = hi == least;
    uint32_t bits = 0;
    for (size_t j = 0; j < 8; ++j) bits |= uint32_t(eq_lo[j] & 1) << j | uint32_t(eq_hi[j] & 1) << (8 + j);
    chosen[k] = uint8_t(std::countr_zero(bits));
}

// What a cell's search of its triples reads besides the pixels' tables.
struct TripleRules {
    std::array<bool, 8> flagged{};     // the line's last pixel is under the grey dot
    std::array<bool, 8> pays_edge{};   // the line pays the left edge's cost
    lanes::M8 barred[2];               // the backgrounds not allowed, as lanes
};

// The eight lines' costs of the triple (a, b, d) under every background,
// line by line as `triple_line` gives them.
ZENTARIL_WIDE void triple_lines(const PixelPairs* m, const float* t3_ab, const std::array<float, 16>* row_ab,
                                uint8_t a, uint8_t b, uint8_t d, const TripleRules& rules,
                                const std::array<float, 16>* edges, std::array<float, 16>* lines,
                                uint8_t* chosen) {
    for (size_t k = 0; k < 8; ++k)
        triple_line(m, t3_ab, row_ab, a, b, d, k, rules.flagged[k], rules.pays_edge[k], edges, rules.barred,
                    lines, chosen);
}

// What a candidate's total must come below to enter each background's list,
// once the list is full: the last kept total and that candidate's index, as
// a later candidate enters at an equal total only with a lower index. NaN
// (never reached) where a list is not full, and minus infinity for the
// backgrounds not allowed. The totals compare as floats, which is their
// ranking's order when they are numbers from +0 up.
struct Bars {
    alignas(32) std::array<float, 16> total{};
    alignas(32) std::array<int32_t, 16> index{};
};

// Whether the triple of index `t` whose line 0 costs `line0` and whose
// later lines come to at least `rest` would enter no background's list: the
// sum of line 0 and the rest, in that order, is above every bar, or at it
// with a later index.
[[gnu::always_inline]] inline bool reaches_bars(const lanes::F8& lo, const lanes::F8& hi, const Bars& bars,
                                                int32_t t) {
    using lanes::F8, lanes::M8;
    const F8 bar_lo = *(const F8*)bars.total.data(), bar_hi = *(const F8*)(bars.total.data() + 8);
    const M8 at_lo = *(const M8*)bars.index.data(), at_hi = *(const M8*)(bars.index.data() + 8);
    M8 out = ((lo > bar_lo) | ((lo == bar_lo) & (at_lo < t))) & ((hi > bar_hi) | ((hi == bar_hi) & (at_hi < t)));
    out &= __builtin_shufflevector(out, out, 4, 5, 6, 7, 0, 1, 2, 3);
    out &= __builtin_shufflevector(out, out, 2, 3, 0, 1, 6, 7, 4, 5);
    out &= __builtin_shufflevector(out, out, 1, 0, 3, 2, 5, 4, 7, 6);
    return out[0] != 0;
}

[[gnu::always_inline]] inline bool reaches_bars(const std::array<float, 16>& line0, float rest, const Bars& bars,
                                                int32_t t) {
    using lanes::F8, lanes::F8u;
    // Named lanes of the aligned type: clang keeps the unaligned type's
    // alignment for the sum's temporary, and the aligned compares above
    // would read it with an aligned load.
    const F8 lo = *(const F8u*)line0.data() + rest, hi = *(const F8u*)(line0.data() + 8) + rest;
    return reaches_bars(lo, hi, bars, t);
}

// What bounds the lines of a cell's triples from below, in lanes of its
// eight lines (line k in lane k): for each colour x and each pixel i of a
// line, the least entry of x's row of the pixel's table; for each pixel i,
// the least entry of its table's diagonal; and each line's least edge cost
// where the line pays the edge, +0 where it does not.
struct CellBounds {
    alignas(32) std::array<std::array<std::array<float, 8>, 4>, 16> row;
    alignas(32) std::array<std::array<float, 8>, 4> diagonal;
    alignas(32) std::array<float, 8> edge;
};

// The lines of the triple (a, b, d) as `triple_lines` gives them, with the
// sum of lines 1-7's chosen costs in `rest`, unless the triple cannot beat
// the bars: false when, before line 0 or after some line, every
// background's total would reach its bar in `bars` even if each line not
// yet worked out cost only its floor.
// A pixel's cost under any background is an entry of its table in a row of
// a, b or d or on the diagonal, so the least of those rows' and the
// diagonal's least entries, summed over the line from +0 in pixel order as
// a line is, with the least edge cost where the line pays the edge, is
// never above the line's cost under any background. Every cost is a number
// from +0 up, so sums in the order the whole total takes only grow as
// terms are added or raised, and a total bound below the bar this way is
// never above the triple's own total.
ZENTARIL_WIDE bool triple_lines_below(const PixelPairs* m, const PixelDiagonals& diagonals, PairMinima& minima,
                                      uint8_t d, const TripleRules& rules, const CellBounds& bounds,
                                      const std::array<float, 16>* edges, const Bars& bars, int32_t t,
                                      std::array<float, 16>* lines, uint8_t* chosen, float& rest) {
    using lanes::F8;
    const uint8_t a = uint8_t(minima.a), b = uint8_t(minima.b);
    float* t3_ab = minima.t3_ab.data();
    std::array<float, 16>* row_ab = minima.row_ab.data();
    if (!(minima.ready >> 8 & 1)) {
        for (size_t i = 0; i < 4; ++i) {
            F8 v = *(const F8*)bounds.diagonal[i].data();
            const F8 ra = *(const F8*)bounds.row[a][i].data(), rb = *(const F8*)bounds.row[b][i].data();
            v = ra < v ? ra : v;
            v = rb < v ? rb : v;
            *(F8*)minima.floor_ab[i].data() = v;
        }
        minima.ready |= 1u << 8;
    }
    alignas(32) std::array<float, 8> floors;
    {
        F8 f = F8{};
        for (size_t i = 0; i < 4; ++i) {
            const F8 ab = *(const F8*)minima.floor_ab[i].data(), rd = *(const F8*)bounds.row[d][i].data();
            f += rd < ab ? rd : ab;
        }
        *(F8*)floors.data() = f + *(const F8*)bounds.edge.data();
    }
    // Before any line is worked out, line 0's floor stands in for its cost
    // under every background: a triple that its floors alone put at every
    // bar is dropped before it costs a line.
    float after_first = 0.0f;
    for (size_t j = 1; j < 8; ++j) after_first += floors[j];
    const F8 first = F8{} + (floors[0] + after_first);
    if (reaches_bars(first, first, bars, t)) return false;
    float sum = 0.0f;
#pragma GCC unroll 8
    for (size_t k = 0; k < 8; ++k) {
        if (!(minima.ready >> k & 1)) {
            pair_minima_line(m, diagonals, a, b, k, t3_ab, row_ab);
            minima.ready |= 1u << k;
        }
        triple_line(m, t3_ab, row_ab, a, b, d, k, rules.flagged[k], rules.pays_edge[k], edges, rules.barred,
                    lines, chosen);
        if (k > 0) sum += lines[k][chosen[k]];
        float bound = sum;
#pragma GCC unroll 8
        for (size_t j = k + 1; j < 8; ++j) bound += floors[j];
        if (reaches_bars(lines[0], bound, bars, t)) return false;
    }
    rest = sum;
    return true;
}

// The triples a cell tries of its colours `c`, written to `out`; their count.
size_t triples_of(std::span<const uint8_t> c, bool reserve_set, uint8_t reserve,
                  std::span<std::array<uint8_t, 3>, max_triples> out) {
    size_t count = 0;
    auto add = [&](uint8_t a, uint8_t b, uint8_t d) {
        if (count == out.size()) throw std::logic_error("a SuperCPU cell of more triples than 16 colours make");
        out[count++] = {a, b, d};
    };
    const size_t n = c.size();
    if (n >= 3) {
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n; ++j)
                for (size_t l = j + 1; l < n; ++l) {
                    if (!reserve_set) {
                        add(c[i], c[j], c[l]);
                        continue;
                    }
                    // The reserve colour goes to colour RAM, the others keep
                    // their order.
                    if (c[i] == reserve) add(c[j], c[l], reserve);
                    else if (c[j] == reserve) add(c[i], c[l], reserve);
                    else if (c[l] == reserve) add(c[i], c[j], reserve);
                }
    } else if (n == 2) {
        add(c[0], c[1], c[1]);
    } else if (n == 1) {
        add(c[0], c[0], c[0]);
    } else {
        add(0, 0, 0);
    }
    return count;
}

// One cell's candidates, as `scpu_solve_cell` gives them, in a buffer of
// the calling thread's that the next cell it searches overwrites.
std::span<const ScpuCandidate> search_cell(const ScpuContext& context, const PairPricer& pricer,
                                           const ScpuEdgeCosts& edges, size_t row, size_t column,
                                           float* prices);

}  // namespace

std::vector<ScpuCandidate> scpu_solve_cell(const ScpuContext& context, const DitherContext& dither,
                                           const ScpuEdgeCosts& edges, size_t row, size_t column) {
    const PairPricer pricer(dither, context.lab_palette, context.dither.spread);
    return scpu_solve_cell(context, pricer, edges, row, column);
}

std::vector<ScpuCandidate> scpu_solve_cell(const ScpuContext& context, const PairPricer& pricer,
                                           const ScpuEdgeCosts& edges, size_t row, size_t column,
                                           float* prices) {
    const std::span<const ScpuCandidate> found = search_cell(context, pricer, edges, row, column, prices);
    return {found.begin(), found.end()};
}

namespace {

// The triples a cell tries, in a buffer of the calling thread's that the
// next cell overwrites, and the rules their lines follow.
struct CellTriples {
    std::span<const std::array<uint8_t, 3>> triples;
    TripleRules rules;
};

CellTriples cell_triples(const ScpuContext& context, std::span<const PixelPairs, 32> m, size_t row,
                         size_t column) {
    Colours allowed;
    for (uint8_t g = 0; g < 16; ++g)
        if (context.allowed >> g & 1) allowed.push(g);
    Colours colors = context.best ? allowed : voted(m, allowed.span());
    const std::span<const uint8_t> listed = colors.span();
    if (context.reserve_set && std::find(listed.begin(), listed.end(), context.reserve) == listed.end())
        colors.push(context.reserve);

    CellTriples out;
    // The pixel the grey dot of a C64C falls on, line by line.
    const size_t last_x = 4 * column + 3;
    for (size_t k = 0; k < 8; ++k) {
        out.rules.flagged[k] = scpu_barred(last_x, 8 * row + k, context.c64c);
        out.rules.pays_edge[k] = column == 0 && (k == 0 || !context.c64c);
    }
    lanes::mask_lanes(uint16_t(~context.allowed), out.rules.barred[0], out.rules.barred[1]);

    static thread_local std::array<std::array<uint8_t, 3>, max_triples> triple_buffer;
    out.triples = {triple_buffer.data(),
                   triples_of(colors.span(), context.reserve_set, context.reserve, triple_buffer)};
    return out;
}

// The candidates of a cell's search, in a buffer the thread keeps from cell
// to cell: every field of a candidate is written before it is read.
std::array<ScpuCandidate, max_triples>& candidate_buffer() {
    static thread_local std::array<ScpuCandidate, max_triples> out;
    return out;
}

// A candidate of the triple `colors` from its lines and chosen backgrounds.
void set_candidate(ScpuCandidate& cand, const std::array<uint8_t, 3>& colors,
                   const std::array<float, 16>& line0, const std::array<uint8_t, 8>& chosen, float rest) {
    cand.colors = colors;
    cand.line0 = line0;
    cand.backgrounds = chosen;
    cand.backgrounds[0] = 0;
    cand.rest = rest;
}

// Every candidate of the triples `cell` names, over its pixels' tables `m`.
std::span<const ScpuCandidate> cell_candidates(const CellTriples& cell, std::span<const PixelPairs, 32> m,
                                               const ScpuEdgeCosts& edges) {
    std::array<ScpuCandidate, max_triples>& out = candidate_buffer();
    PixelDiagonals diagonals;
    pixel_diagonals(m, diagonals);
    // What a triple's first two colours give each pixel, shared by the
    // triples that follow with the same two (every third colour of a pair
    // in turn): the minima are the same whichever order their terms come
    // in, so each triple's costs are exactly those of its own six pairs.
    alignas(32) std::array<float, 32> t3_ab;
    alignas(32) std::array<std::array<float, 16>, 32> row_ab;
    alignas(32) std::array<std::array<float, 16>, 8> lines;
    std::array<uint8_t, 8> chosen{};
    int held_a = -1, held_b = -1;
    for (size_t t = 0; t < cell.triples.size(); ++t) {
        const auto [a, b, d] = cell.triples[t];
        if (a != held_a || b != held_b) {
            held_a = a;
            held_b = b;
            pair_minima(m.data(), diagonals, a, b, t3_ab.data(), row_ab.data());
        }
        triple_lines(m.data(), t3_ab.data(), row_ab.data(), a, b, d, cell.rules, edges.data(), lines.data(),
                     chosen.data());
        float rest = 0.0f;
        for (size_t k = 1; k < 8; ++k) rest += lines[k][chosen[k]];
        set_candidate(out[t], cell.triples[t], lines[0], chosen, rest);
    }
    return {out.data(), cell.triples.size()};
}

// The pixels' pair tables, in a buffer the thread keeps from cell to cell:
// every entry is written before it is read.
std::span<PixelPairs, 32> table_buffer() {
    static thread_local std::array<PixelPairs, 32> m;
    return m;
}

std::span<const PixelPairs, 32> filled_tables(const ScpuContext& context, const PairPricer& pricer, size_t row,
                                              size_t column, float* prices) {
    const std::span<PixelPairs, 32> m = table_buffer();
    fill_pair_costs(context, pricer, row, column, m,
                    prices ? prices + (row * scpu_columns + column) * 32 * pair_count : nullptr);
    return m;
}

// A cell's tables from its pixels' prices, 32 x 136 (pixel p = 4k + i).
std::span<const PixelPairs, 32> tables_of_prices(std::span<const float> prices, size_t column) {
    if (prices.size() != 32 * pair_count) throw std::logic_error("a SuperCPU cell of other than 32 pixels' prices");
    const std::span<PixelPairs, 32> m = table_buffer();
    for (size_t p = 0; p < 32; ++p)
        scpu_pixel_pairs(prices.data() + p * pair_count, pixel_weight(4 * column + p % 4), m[p]);
    return m;
}

std::span<const ScpuCandidate> search_cell(const ScpuContext& context, const PairPricer& pricer,
                                           const ScpuEdgeCosts& edges, size_t row, size_t column,
                                           float* prices) {
    const std::span<const PixelPairs, 32> m = filled_tables(context, pricer, row, column, prices);
    return cell_candidates(cell_triples(context, m, row, column), m, edges);
}

// The bounds of a cell's lines in `out`; false unless every cost the
// cell's search reads (its pixels' tables and, in the first column, its
// edge costs) is a number from +0 up. The tables are symmetric, so each
// row's least entry is its column's, the least of the rows read in lanes.
ZENTARIL_WIDE bool cell_bounds(std::span<const PixelPairs, 32> m, const ScpuEdgeCosts& edges, size_t column,
                               const TripleRules& rules, CellBounds& out) {
    using lanes::F8, lanes::F8u, lanes::M8;
    if (column == 0)
        for (const auto& line : edges)
            for (float v : line)
                if (!(v >= 0.0f)) return false;
    const F8 inf = F8{} + infinity;
    M8 fine = M8{} - 1;
    for (size_t p = 0; p < 32; ++p) {
        const PixelPairs& px = m[p];
        F8 lo = inf, hi = inf;
        float diagonal = infinity;
        for (size_t y = 0; y < 16; ++y) {
            const F8 u = *(const F8u*)px[y].data(), v = *(const F8u*)(px[y].data() + 8);
            fine &= (u >= 0.0f) & (v >= 0.0f);
            lo = u < lo ? u : lo;
            hi = v < hi ? v : hi;
            diagonal = px[y][y] < diagonal ? px[y][y] : diagonal;
        }
        const size_t k = p / 4, i = p % 4;
        for (size_t x = 0; x < 8; ++x) {
            out.row[x][i][k] = lo[x];
            out.row[x + 8][i][k] = hi[x];
        }
        out.diagonal[i][k] = diagonal;
    }
    for (size_t j = 0; j < 8; ++j)
        if (!fine[j]) return false;
    for (size_t k = 0; k < 8; ++k) {
        float edge = 0.0f;
        if (rules.pays_edge[k]) {
            edge = infinity;
            for (float v : edges[k]) edge = v < edge ? v : edge;
        }
        out.edge[k] = edge;
    }
    return true;
}

// Places in a cell's list of triples.
struct Seeds {
    std::array<uint16_t, max_triples> at;
    size_t count = 0;
};

// The ranking of a cell's candidates, offered one at a time in any order.
class CellRanker {
public:
    CellRanker(const ScpuContext& context, size_t keep) : keep_(keep) {
        if (keep > scpu_kept_max) throw std::logic_error("a SuperCPU cell keeping more candidates than it can");
        out_.least.fill(infinity);
        for (uint8_t g = 0; g < 16; ++g) {
            const bool allowed = context.allowed >> g & 1;
            if (allowed) allowed_[allowed_count_++] = g;
            bars_.total[g] = allowed ? std::numeric_limits<float>::quiet_NaN() : -infinity;
        }
    }

    void offer(size_t i, const ScpuCandidate& cand) {
        // Each background's best `keep` as keys in the total order of their
        // totals with the candidate's index below, so that equal totals
        // keep the earlier candidate first, as the ranking of a whole list
        // does.
        for (size_t a = 0; a < allowed_count_; ++a) {
            const uint8_t g = allowed_[a];
            const float total = cand.total(g);
            take_min(out_.least[g], total);
            const uint64_t key = uint64_t(total_order_key(total)) << 32 | i;
            std::array<uint64_t, scpu_kept_max>& list = best_[g];
            size_t at = out_.count[g];
            if (at == keep_) {
                if (keep_ == 0 || key >= list[keep_ - 1]) continue;
                --at;
            } else {
                ++out_.count[g];
            }
            for (; at > 0 && list[at - 1] > key; --at) list[at] = list[at - 1];
            list[at] = key;
            if (out_.count[g] == keep_) {
                bars_.total[g] = from_total_order_key(uint32_t(list[keep_ - 1] >> 32));
                bars_.index[g] = int32_t(list[keep_ - 1] & 0xFFFFFFFFu);
            }
        }
    }

    [[nodiscard]] const Bars& bars() const { return bars_; }

    // The ranking, the candidates named (by the indices they were offered
    // with) copied from `candidates` to places taken from `room`; their
    // indices, when `named_out` is given, written there.
    ScpuCellRanking finish(std::span<const ScpuCandidate> candidates, ScpuRankingRoom& room,
                           Seeds* named_out = nullptr) {
        const size_t n = candidates.size();
        // The candidates named, once each, in their own order.
        std::array<uint16_t, max_triples> place;
        std::array<bool, max_triples> named{};
        for (size_t a = 0; a < allowed_count_; ++a) {
            const uint8_t g = allowed_[a];
            for (size_t j = 0; j < out_.count[g]; ++j) named[best_[g][j] & 0xFFFFFFFFu] = true;
        }
        const std::span<ScpuCandidate> kept =
            room.take(size_t(std::count(named.begin(), named.begin() + ptrdiff_t(n), true)));
        for (size_t i = 0, k = 0; i < n; ++i)
            if (named[i]) {
                place[i] = uint16_t(k);
                if (named_out) named_out->at[k] = uint16_t(i);
                std::construct_at(kept.data() + k++, candidates[i]);
            }
        if (named_out) named_out->count = kept.size();
        out_.kept = kept;
        for (size_t a = 0; a < allowed_count_; ++a) {
            const uint8_t g = allowed_[a];
            for (size_t j = 0; j < out_.count[g]; ++j) out_.order[g][j] = place[best_[g][j] & 0xFFFFFFFFu];
        }
        return out_;
    }

private:
    size_t keep_;
    ScpuCellRanking out_;
    std::array<uint8_t, 16> allowed_{};
    size_t allowed_count_ = 0;
    std::array<std::array<uint64_t, scpu_kept_max>, 16> best_;
    Bars bars_;
};

// The ranking of the cell whose pixels' tables are `m`, as
// `scpu_rank_cell` ranks all its candidates, made as the triples are
// searched. Once every background's list is full, a triple whose totals
// are sure to reach every list's bar is dropped at the first line that
// shows it: its candidate would enter no list, and it cannot lower a least
// total either, as the bar is never below the least. That needs every cost
// to be a number from +0 up; otherwise, and in a cell of few triples, all
// the candidates are ranked.
//
// The triples at the places `first` names in the cell's list of triples
// are searched before the rest: the triples a neighbouring cell kept mostly
// rank high again, so the bars come down early and more triples are dropped
// sooner. The order of search never reaches the ranking, whose order is
// that of the totals and then of the places. The places this cell keeps are
// written to `kept_out` when it is given (after `first` is read, so the two
// may be one buffer); none where every candidate is ranked.
ScpuCellRanking rank_cell_searched(const ScpuContext& context, std::span<const PixelPairs, 32> m,
                                   const ScpuEdgeCosts& edges, size_t row, size_t column, size_t keep,
                                   ScpuRankingRoom& room, std::span<const uint16_t> first, Seeds* kept_out) {
    const CellTriples cell = cell_triples(context, m, row, column);
    static thread_local CellBounds bounds;
    if (keep == 0 || cell.triples.size() < bounded_triples || !cell_bounds(m, edges, column, cell.rules, bounds)) {
        if (kept_out) kept_out->count = 0;
        return scpu_rank_cell(context, keep, cell_candidates(cell, m, edges), room);
    }
    std::array<ScpuCandidate, max_triples>& out = candidate_buffer();
    CellRanker ranker(context, keep);
    PixelDiagonals diagonals;
    pixel_diagonals(m, diagonals);
    PairMinima minima;
    alignas(32) std::array<std::array<float, 16>, 8> lines;
    std::array<uint8_t, 8> chosen{};
    const auto search = [&](size_t t) {
        const auto [a, b, d] = cell.triples[t];
        minima.hold(a, b);
        float rest = 0.0f;
        if (!triple_lines_below(m.data(), diagonals, minima, d, cell.rules, bounds, edges.data(), ranker.bars(),
                                int32_t(t), lines.data(), chosen.data(), rest))
            return;
        set_candidate(out[t], cell.triples[t], lines[0], chosen, rest);
        ranker.offer(t, out[t]);
    };
    const size_t n = cell.triples.size();
    std::array<bool, max_triples> seeded{};
    for (const uint16_t t : first) {
        if (t >= n || seeded[t]) continue;
        seeded[t] = true;
        search(t);
    }
    for (size_t t = 0; t < n; ++t)
        if (!seeded[t]) search(t);
    return ranker.finish({out.data(), n}, room, kept_out);
}

}  // namespace

ScpuRowResult scpu_solve_row(const ScpuContext& context, const DitherContext& dither, size_t keep,
                             size_t row) {
    const PairPricer pricer(dither, context.lab_palette, context.dither.spread);
    return scpu_solve_row(context, pricer, keep, row);
}

ScpuEdgeCosts scpu_edge_costs(const ScpuContext& context, size_t row) {
    ScpuEdgeCosts edges{};
    for (size_t k = 0; k < 8; ++k) {
        const Lab& p = context.lab_target[(8 * row + k) * scpu_width];
        for (size_t g = 0; g < 16; ++g) edges[k][g] = 0.5f * lab_distance(p, context.lab_palette[g]);
    }
    return edges;
}

size_t scpu_rank_room(const ScpuContext& context, size_t keep) {
    return std::min(max_triples, size_t(std::popcount(context.allowed)) * keep);
}

ScpuRankingRoom::ScpuRankingRoom(size_t candidates)
    : size_(candidates),
      bytes_(std::make_unique_for_overwrite<std::byte[]>(candidates * sizeof(ScpuCandidate))) {}

std::span<ScpuCandidate> ScpuRankingRoom::take(size_t n) {
    const size_t at = used_.fetch_add(n, std::memory_order_relaxed);
    if (at > size_ || n > size_ - at)
        throw std::logic_error("a SuperCPU ranking without room for its candidates");
    return {reinterpret_cast<ScpuCandidate*>(bytes_.get()) + at, n};
}

ScpuCellRanking scpu_rank_cell(const ScpuContext& context, size_t keep,
                               std::span<const ScpuCandidate> candidates, ScpuRankingRoom& room) {
    CellRanker ranker(context, keep);
    for (size_t i = 0; i < candidates.size(); ++i) ranker.offer(i, candidates[i]);
    return ranker.finish(candidates, room);
}

std::vector<ScpuCandidate> scpu_cell_candidates(const ScpuContext& context, std::span<const float> prices,
                                                const ScpuEdgeCosts& edges, size_t row, size_t column) {
    const std::span<const PixelPairs, 32> m = tables_of_prices(prices, column);
    const std::span<const ScpuCandidate> found = cell_candidates(cell_triples(context, m, row, column), m, edges);
    return {found.begin(), found.end()};
}

ScpuCellRanking scpu_search_rank_cell(const ScpuContext& context, std::span<const float> prices,
                                      const ScpuEdgeCosts& edges, size_t row, size_t column, size_t keep,
                                      ScpuRankingRoom& room, std::span<const uint16_t> first) {
    return rank_cell_searched(context, tables_of_prices(prices, column), edges, row, column, keep, room, first,
                              nullptr);
}

ScpuRowResult scpu_solve_row(const ScpuContext& context, const PairPricer& pricer, size_t keep, size_t row,
                             float* prices) {
    const ScpuEdgeCosts edges = scpu_edge_costs(context, row);
    ScpuRankingRoom room(scpu_columns * scpu_rank_room(context, keep));
    std::vector<ScpuCellRanking> cells(scpu_columns);
    tbb::parallel_for(size_t(0), scpu_columns, [&](size_t c) {
        cells[c] = rank_cell_searched(context, filled_tables(context, pricer, row, c, prices), edges, row, c, keep,
                                      room, {}, nullptr);
    });
    return scpu_rank_row(context, cells);
}

std::vector<ScpuRowResult> scpu_solve_rows(const ScpuContext& context, const PairPricer& pricer, size_t keep,
                                           float* prices) {
    std::array<ScpuEdgeCosts, scpu_rows> edges;
    for (size_t r = 0; r < scpu_rows; ++r) edges[r] = scpu_edge_costs(context, r);
    ScpuRankingRoom room(scpu_cells * scpu_rank_room(context, keep));
    std::vector<ScpuCellRanking> cells(scpu_cells);
    for_pieces(scpu_cells, cells_per_piece, [&](size_t begin, size_t end) {
        // At best quality, where every cell tries the same triples, each
        // cell of the piece searches first what the one before it kept.
        Seeds seeds;
        for (size_t i = begin; i < end; ++i) {
            const size_t r = i / scpu_columns, c = i % scpu_columns;
            const std::span<const uint16_t> first(seeds.at.data(), seeds.count);
            cells[i] = rank_cell_searched(context, filled_tables(context, pricer, r, c, prices), edges[r], r, c,
                                          keep, room, first, context.best ? &seeds : nullptr);
        }
    });
    std::vector<ScpuRowResult> rows(scpu_rows);
    for (size_t r = 0; r < scpu_rows; ++r)
        rows[r] = scpu_rank_row(context, std::span(cells).subspan(r * scpu_columns, scpu_columns));
    return rows;
}

ScpuRowResult scpu_rank_row(const ScpuContext& context, std::span<const ScpuCellRanking> cells) {
    if (cells.size() != scpu_columns) throw std::logic_error("a SuperCPU row of other than 40 cells");
    ScpuRowResult out;

    // Each allowed background's total: the sum of every cell's cheapest
    // candidate under it.
    std::array<float, 16> totals;
    totals.fill(infinity);
    for (uint8_t g = 0; g < 16; ++g) {
        if (!(context.allowed >> g & 1)) continue;
        float sum = -0.0f;
        for (const ScpuCellRanking& cell : cells) sum += cell.least[g];
        totals[g] = sum;
    }
    // At most 16 backgrounds: held on the stack, as the rows run in parallel.
    std::array<uint8_t, 16> finite;
    std::array<float, 16> keys;
    size_t count = 0;
    for (uint8_t g = 0; g < 16; ++g)
        if (std::isfinite(totals[g])) {
            finite[count] = g;
            keys[count++] = totals[g];
        }
    if (count == 0) throw std::logic_error("a SuperCPU row without a badline background");
    const std::vector<size_t> order = best_indices(std::span(keys).first(count), badline_colors);
    out.badlines.reserve(order.size());
    for (size_t i : order) out.badlines.push_back(finite[i]);

    const uint8_t b = out.badlines.front();
    out.cells.resize(scpu_columns);
    for (size_t c = 0; c < scpu_columns; ++c) {
        const ScpuCellRanking& cell = cells[c];
        std::vector<ScpuCandidate>& sorted = out.cells[c];
        sorted.reserve(cell.count[b]);
        for (size_t j = 0; j < cell.count[b]; ++j) sorted.push_back(cell.kept[cell.order[b][j]]);
    }
    return out;
}

}  // namespace zentaril
