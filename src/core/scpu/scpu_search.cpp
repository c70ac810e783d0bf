#include "core/scpu/scpu_search.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/convert/lanes.h"
#include "core/convert/parallel_rows.h"
#include "core/convert/pair_table.h"
#include "core/convert/refine_block.h"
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

// A minimum that passes over NaN: a NaN never compares lower.
inline void take_min(float& held, float v) {
    if (v < held) held = v;
}

// The 32 pixels' tables of pair costs, pixel p = 4k + i.
using PixelPairs = ScpuPixelPairs;

// The prices are kept in `kept` (the cell's 32 x 136 of a picture's table)
// when it is given.
void fill_pair_costs(const ScpuContext& context, const PairPricer& pricer, size_t row, size_t column,
                     std::span<PixelPairs> out, float* kept) {
    std::array<float, pair_count> own;
    for (size_t p = 0; p < 32; ++p) {
        const size_t x = 4 * column + p % 4, y = 8 * row + p / 4;
        float* prices = kept ? kept + p * pair_count : own.data();
        pricer.price_all(context.lab_target[y * scpu_width + x], prices);
        // The last wide pixel's right half is under the border.
        scpu_pixel_pairs(prices, x == scpu_width - 1 ? 0.5f : 1.0f, out[p]);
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

// Each pixel's least price over the pairs of a and b (t3_ab) and, for
// every colour g, over g's pairs with a and b and g alone (row_ab), as a
// minimum that passes over NaN, in that order of terms.
ZENTARIL_WIDE void pair_minima(const PixelPairs* m, uint8_t a, uint8_t b, float* t3_ab,
                               std::array<float, 16>* row_ab) {
    using lanes::F8, lanes::F8u;
    const F8 inf = F8{} + infinity;
    for (size_t p = 0; p < 32; ++p) {
        const PixelPairs& px = m[p];
        float v = infinity;
        take_min(v, px[a][a]);
        take_min(v, px[b][b]);
        take_min(v, px[a][b]);
        t3_ab[p] = v;
        for (size_t g = 0; g < 16; g += 8) {
            const F8 pa = *(const F8u*)(px[a].data() + g), pb = *(const F8u*)(px[b].data() + g);
            F8 diag;
            for (size_t j = 0; j < 8; ++j) diag[j] = px[g + j][g + j];
            F8 w = inf;
            w = pa < w ? pa : w;
            w = pb < w ? pb : w;
            w = diag < w ? diag : w;
            *(F8u*)(row_ab[p].data() + g) = w;
        }
    }
}

// The eight lines' costs of the triple (a, b, d) under every background g:
// each pixel's least price over the triple's six pairs and over g's pairs
// with its colours and g alone (only the former where the grey dot bars the
// background), summed over the line's four pixels from +0 in pixel order;
// then the left edge's cost where the cell pays it, and infinity for the
// colours not allowed. `chosen[k]` takes each line's but the first's
// background, as `first_least` picks it.
ZENTARIL_WIDE void triple_lines(const PixelPairs* m, const float* t3_ab, const std::array<float, 16>* row_ab,
                                uint8_t a, uint8_t b, uint8_t d, const bool* flagged, bool edge_column,
                                bool pays_edge_below, const std::array<float, 16>* edges,
                                const bool* barred_colour, std::array<float, 16>* lines,
                                uint8_t* chosen) {
    using lanes::F8, lanes::F8u, lanes::M8;
    M8 barred[2];
    for (size_t j = 0; j < 16; ++j) barred[j / 8][j % 8] = barred_colour[j] ? -1 : 0;
    const F8 inf = F8{} + infinity;
    for (size_t k = 0; k < 8; ++k) {
        F8 lo = F8{}, hi = F8{};
        for (size_t i = 0; i < 4; ++i) {
            const size_t p = 4 * k + i;
            const PixelPairs& px = m[p];
            float t3 = t3_ab[p];
            take_min(t3, px[d][d]);
            take_min(t3, px[a][d]);
            take_min(t3, px[b][d]);
            const F8 t = F8{} + t3;
            if (i == 3 && flagged[k]) {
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
        if (edge_column && (k == 0 || pays_edge_below)) {
            lo += *(const F8u*)edges[k].data();
            hi += *(const F8u*)(edges[k].data() + 8);
        }
        lo = barred[0] ? inf : lo;
        hi = barred[1] ? inf : hi;
        *(F8u*)lines[k].data() = lo;
        *(F8u*)(lines[k].data() + 8) = hi;
        if (k == 0) continue;
        // The line's first least cost, as `first_least` finds it: the
        // least of the sixteen (NaN passed over) is the same whichever
        // order the minimum takes them in, and the first colour equal to it
        // is found from the lanes' equality bits.
        const F8 w = (hi < lo) | (lo != lo) ? hi : lo;
        float least = infinity;
        for (size_t j = 0; j < 8; ++j) least = w[j] < least ? w[j] : least;
        if (!(least < infinity)) {
            chosen[k] = first_least(lines[k]);
            continue;
        }
        const M8 eq_lo = lo == least, eq_hi = hi == least;
        uint32_t bits = 0;
        for (size_t j = 0; j < 8; ++j) bits |= uint32_t(eq_lo[j] & 1) << j | uint32_t(eq_hi[j] & 1) << (8 + j);
        chosen[k] = uint8_t(std::countr_zero(bits));
    }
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

std::span<const ScpuCandidate> search_cell(const ScpuContext& context, const PairPricer& pricer,
                                           const ScpuEdgeCosts& edges, size_t row, size_t column,
                                           float* prices) {
    // The pixels' pair tables, in a buffer the thread keeps from cell to
    // cell: every entry is written before it is read.
    static thread_local std::array<PixelPairs, 32> m;
    fill_pair_costs(context, pricer, row, column, m,
                    prices ? prices + (row * scpu_columns + column) * 32 * pair_count : nullptr);

    Colours allowed;
    for (uint8_t g = 0; g < 16; ++g)
        if (context.allowed >> g & 1) allowed.push(g);
    Colours colors = context.best ? allowed : voted(m, allowed.span());
    const std::span<const uint8_t> listed = colors.span();
    if (context.reserve_set && std::find(listed.begin(), listed.end(), context.reserve) == listed.end())
        colors.push(context.reserve);

    // The pixel the grey dot of a C64C falls on, line by line.
    const size_t last_x = 4 * column + 3;
    std::array<bool, 8> flagged{};
    for (size_t k = 0; k < 8; ++k) flagged[k] = scpu_barred(last_x, 8 * row + k, context.c64c);
    const bool pays_edge_below = !context.c64c;
    std::array<bool, 16> barred_colour{};
    for (size_t g = 0; g < 16; ++g) barred_colour[g] = !(context.allowed >> g & 1);

    static thread_local std::array<std::array<uint8_t, 3>, max_triples> triple_buffer;
    const std::span<const std::array<uint8_t, 3>> triples(
        triple_buffer.data(), triples_of(colors.span(), context.reserve_set, context.reserve, triple_buffer));
    // The candidates, in a buffer the thread keeps from cell to cell: every
    // field is written before it is read.
    static thread_local std::array<ScpuCandidate, max_triples> out;
    // What a triple's first two colours give each pixel, shared by the
    // triples that follow with the same two (every third colour of a pair
    // in turn): the minima are the same whichever order their terms come
    // in, so each triple's costs are exactly those of its own six pairs.
    alignas(32) std::array<float, 32> t3_ab;
    alignas(32) std::array<std::array<float, 16>, 32> row_ab;
    alignas(32) std::array<std::array<float, 16>, 8> lines;
    std::array<uint8_t, 8> chosen{};
    const bool edge_column = column == 0;
    int held_a = -1, held_b = -1;
    for (size_t t = 0; t < triples.size(); ++t) {
        const auto [a, b, d] = triples[t];
        if (a != held_a || b != held_b) {
            held_a = a;
            held_b = b;
            pair_minima(m.data(), a, b, t3_ab.data(), row_ab.data());
        }
        ScpuCandidate& cand = out[t];
        cand.colors = triples[t];
        cand.backgrounds[0] = 0;
        cand.rest = 0.0f;
        triple_lines(m.data(), t3_ab.data(), row_ab.data(), a, b, d, flagged.data(), edge_column,
                     pays_edge_below, edges.data(), barred_colour.data(), lines.data(), chosen.data());
        cand.line0 = lines[0];
        for (size_t k = 1; k < 8; ++k) {
            cand.backgrounds[k] = chosen[k];
            cand.rest += lines[k][chosen[k]];
        }
    }
    return {out.data(), triples.size()};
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
    if (keep > scpu_kept_max) throw std::logic_error("a SuperCPU cell keeping more candidates than it can");
    ScpuCellRanking out;
    out.least.fill(infinity);
    std::array<uint8_t, 16> allowed{};
    size_t allowed_count = 0;
    for (uint8_t g = 0; g < 16; ++g)
        if (context.allowed >> g & 1) allowed[allowed_count++] = g;
    // Each background's best `keep` as keys in the total order of their
    // totals with the candidate's index below, so that equal totals keep
    // the earlier candidate first, as the ranking of a whole list does.
    std::array<std::array<uint64_t, scpu_kept_max>, 16> best;
    const size_t n = candidates.size();
    for (size_t i = 0; i < n; ++i) {
        const ScpuCandidate& cand = candidates[i];
        for (size_t a = 0; a < allowed_count; ++a) {
            const uint8_t g = allowed[a];
            const float total = cand.total(g);
            take_min(out.least[g], total);
            const uint64_t key = uint64_t(total_order_key(total)) << 32 | i;
            std::array<uint64_t, scpu_kept_max>& list = best[g];
            size_t at = out.count[g];
            if (at == keep) {
                if (keep == 0 || key >= list[keep - 1]) continue;
                --at;
            } else {
                ++out.count[g];
            }
            for (; at > 0 && list[at - 1] > key; --at) list[at] = list[at - 1];
            list[at] = key;
        }
    }
    // The candidates named, once each, in their own order.
    std::array<uint16_t, max_triples> place;
    std::array<bool, max_triples> named{};
    for (size_t a = 0; a < allowed_count; ++a) {
        const uint8_t g = allowed[a];
        for (size_t j = 0; j < out.count[g]; ++j) named[best[g][j] & 0xFFFFFFFFu] = true;
    }
    const std::span<ScpuCandidate> kept =
        room.take(size_t(std::count(named.begin(), named.begin() + ptrdiff_t(n), true)));
    for (size_t i = 0, k = 0; i < n; ++i)
        if (named[i]) {
            place[i] = uint16_t(k);
            std::construct_at(kept.data() + k++, candidates[i]);
        }
    out.kept = kept;
    for (size_t a = 0; a < allowed_count; ++a) {
        const uint8_t g = allowed[a];
        for (size_t j = 0; j < out.count[g]; ++j) out.order[g][j] = place[best[g][j] & 0xFFFFFFFFu];
    }
    return out;
}

ScpuRowResult scpu_solve_row(const ScpuContext& context, const PairPricer& pricer, size_t keep, size_t row,
                             float* prices) {
    const ScpuEdgeCosts edges = scpu_edge_costs(context, row);
    ScpuRankingRoom room(scpu_columns * scpu_rank_room(context, keep));
    std::vector<ScpuCellRanking> cells(scpu_columns);
    tbb::parallel_for(size_t(0), scpu_columns, [&](size_t c) {
        cells[c] = scpu_rank_cell(context, keep, search_cell(context, pricer, edges, row, c, prices), room);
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
        for (size_t i = begin; i < end; ++i) {
            const size_t r = i / scpu_columns, c = i % scpu_columns;
            cells[i] = scpu_rank_cell(context, keep, search_cell(context, pricer, edges[r], r, c, prices), room);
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
