#include "core/fixedset/fixed_solver.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "core/convert/lanes/lanes.h"
#include "core/convert/colour/nearest_colour.h"

namespace zentaril {
namespace {

using lanes::F4;
using lanes::F8;
using lanes::F8u;
using lanes::M8;

constexpr float huge_cost = std::numeric_limits<float>::max();

// The distances of one cell's pixels to the 16 colours, pixel by pixel.
struct CellDistances {
    std::array<std::array<float, 16>, 65> d{}; // the last row stays zero
    std::array<float, 16> total{};
    size_t pixels = 0;
};

size_t pixel_count(uint8_t kind) { return fixed_cell_width(kind) * 8; }

// The bit or two-bit code of pixel i of a glyph.
unsigned glyph_code(uint8_t kind, uint64_t glyph, size_t i) {
    if (kind == 1) return unsigned(glyph >> (8 * (i / 4) + 6 - 2 * (i % 4))) & 3;
    return unsigned(glyph >> (8 * (i / 8) + 7 - i % 8)) & 1;
}

// The colour numbers of one cell as the C64 shows it, into `out` (32 or 64).
void draw_cell_into(uint8_t kind, const GlyphSet& set, const std::array<uint8_t, 4>& shared, const FixedCell& cell,
                    uint8_t* out) {
    const uint64_t glyph = set.glyphs[kind == 2 ? cell.code & 63 : cell.code];
    const uint8_t ground = kind == 2 ? shared[cell.code >> 6] : shared[0];
    for (size_t i = 0; i < pixel_count(kind); ++i) {
        const unsigned code = glyph_code(kind, glyph, i);
        if (kind == 1) out[i] = code == 3 ? uint8_t(cell.color & 7) : shared[code];
        else out[i] = code ? uint8_t(cell.color & 15) : ground;
    }
}

ZENTARIL_WIDE void cell_distances(const Lab* lab, size_t stride, size_t cw, const PaletteLab& palette,
                    CellDistances& out) {
    out.pixels = cw * 8;
    out.total.fill(0.0f);
    for (size_t i = 0; i < out.pixels; ++i) {
        const Lab& p = lab[(i / cw) * stride + i % cw];
        for (size_t c = 0; c < 16; ++c) {
            out.d[i][c] = lab_distance(p, palette[c]);
            out.total[c] += out.d[i][c];
        }
    }
}

struct Lists {
    std::vector<uint8_t> codes;  // the usable codes, ascending (ECM: glyphs 0-63)
    std::vector<uint8_t> fg;     // the colours a cell's own colour may take
    std::vector<uint8_t> shared; // the colours a shared slot may take
    uint16_t fg_mask = 0;        // the colours of `fg` as a mask
};

Lists lists_of(const FixedSearch& search, const GlyphSet& set) {
    Lists out;
    for (size_t c = 0; c < 256; ++c)
        if (set.usable[c]) out.codes.push_back(uint8_t(c));
    const uint16_t allowed = search.allowed == 0 ? uint16_t(1) : search.allowed;
    for (uint8_t c = 0; c < 16; ++c)
        if (allowed >> c & 1) out.shared.push_back(c);
    for (uint8_t c = 0; c < (search.kind == 1 ? 8 : 16); ++c)
        if (allowed >> c & 1) out.fg.push_back(c);
    // A multicolor cell's own colour is one of 0-7 whatever is allowed.
    if (out.fg.empty())
        for (uint8_t c = 0; c < 8; ++c) out.fg.push_back(c);
    for (uint8_t c : out.fg) out.fg_mask |= uint16_t(1u << c);
    return out;
}

// Every usable glyph's pixels grouped by their bit code, worked out once
// for the set so that a cell sums each group straight from its distances
// rather than sorting each pixel into its group. Multicolor keeps groups
// 0-3, each in pixel order; hires and ECM only their set bits (group 1),
// in the order of the bits from bit 0 up. Each group is summed in the
// order it always was, so every sum keeps its bits. A group is padded with
// the zero row past the cell's pixels, so that the glyphs summed side by
// side run to the longest group: a zero added leaves a sum as it was.
constexpr uint8_t zero_row = 64;

struct GlyphPixels {
    using Group = std::array<uint8_t, 64>;
    std::vector<std::array<Group, 4>> groups; // per code index, per bit code
    std::vector<std::array<uint8_t, 4>> count;
    Group none{};                             // the padding alone, for a short block
};

GlyphPixels glyph_pixels_of(uint8_t kind, const GlyphSet& set, const Lists& lists) {
    GlyphPixels out;
    out.groups.resize(lists.codes.size());
    out.count.resize(lists.codes.size());
    out.none.fill(zero_row);
    for (size_t j = 0; j < lists.codes.size(); ++j) {
        const uint64_t glyph = set.glyphs[lists.codes[j]];
        std::array<GlyphPixels::Group, 4>& groups = out.groups[j];
        std::array<uint8_t, 4>& count = out.count[j];
        for (GlyphPixels::Group& g : groups) g.fill(zero_row);
        count.fill(0);
        if (kind == 1) {
            for (size_t i = 0; i < 32; ++i) {
                const unsigned k = glyph_code(1, glyph, i);
                groups[k][count[k]++] = uint8_t(i);
            }
        } else {
            uint64_t bits = glyph;
            while (bits) {
                const unsigned bit = unsigned(__builtin_ctzll(bits));
                bits &= bits - 1;
                // Bit 7 - x of byte r is pixel (x, r).
                groups[1][count[1]++] = uint8_t((bit / 8) * 8 + 7 - bit % 8);
            }
        }
    }
    return out;
}

// The pixel lists of group k of a block of glyphs from code index j (`n`
// of them, the padding alone for the places past them) and the longest.
template <size_t Q>
[[gnu::always_inline]] inline size_t block_pixels(const GlyphPixels& gp, size_t j, size_t n, size_t k,
                                                  const uint8_t* (&px)[Q]) {
    size_t longest = 0;
    for (size_t q = 0; q < Q; ++q) {
        px[q] = q < n ? gp.groups[j + q][k].data() : gp.none.data();
        if (q < n) longest = std::max(longest, size_t(gp.count[j + q][k]));
    }
    return longest;
}

// The distances of group k of up to four glyphs from code index j (`n` of
// them) to the 16 colours, summed from zero pixel by pixel: colours 0-7 in
// `lo[q]`, 8-15 in `hi[q]`. The four glyphs' sums run side by side, so that
// none waits for the addition before it. Always inlined, so that each build
// of its caller builds it for its own lanes.
[[gnu::always_inline]] inline void sum_block(const CellDistances& cd, const GlyphPixels& gp, size_t j, size_t n,
                                             size_t k, F8 (&lo)[4], F8 (&hi)[4]) {
    const uint8_t* px[4];
    const size_t longest = block_pixels(gp, j, n, k, px);
    // The sums stay in registers: eight named lanes, not an array the
    // compiler would keep in memory.
    F8 l0{}, l1{}, l2{}, l3{}, h0{}, h1{}, h2{}, h3{};
    const float* d = cd.d[0].data();
    for (size_t t = 0; t < longest; ++t) {
        const float* r0 = d + size_t(px[0][t]) * 16;
        const float* r1 = d + size_t(px[1][t]) * 16;
        const float* r2 = d + size_t(px[2][t]) * 16;
        const float* r3 = d + size_t(px[3][t]) * 16;
        l0 += *(const F8u*)r0, h0 += *(const F8u*)(r0 + 8);
        l1 += *(const F8u*)r1, h1 += *(const F8u*)(r1 + 8);
        l2 += *(const F8u*)r2, h2 += *(const F8u*)(r2 + 8);
        l3 += *(const F8u*)r3, h3 += *(const F8u*)(r3 + 8);
    }
    lo[0] = l0, lo[1] = l1, lo[2] = l2, lo[3] = l3;
    hi[0] = h0, hi[1] = h1, hi[2] = h2, hi[3] = h3;
}

// For every background colour b, the cheapest hires (or ECM) cell over b:
// its cost, screen code (ECM: the glyph) and foreground.
struct BackgroundTable {
    std::array<float, 16> cost{};
    std::array<uint8_t, 16> code{};
    std::array<uint8_t, 16> fg{};
};

// The glyphs are taken in ascending code order and one is kept only where
// it costs strictly less, so among equals the lowest code stays.
ZENTARIL_WIDE void hires_table(const CellDistances& cd, const GlyphPixels& gp, const Lists& lists,
                               BackgroundTable& out) {
    M8 take_lo, take_hi;
    lanes::mask_lanes(lists.fg_mask, take_lo, take_hi);
    const F8 total_lo = *(const F8u*)cd.total.data(), total_hi = *(const F8u*)(cd.total.data() + 8);
    F8 cost_lo = F8{} + huge_cost, cost_hi = cost_lo;
    M8 code_lo{}, code_hi{}, fg_lo{}, fg_hi{};
    const size_t codes = lists.codes.size();
    for (size_t j = 0; j < codes; j += 4) {
        const size_t n = std::min<size_t>(4, codes - j);
        F8 lo[4], hi[4];
        sum_block(cd, gp, j, n, 1, lo, hi);
        for (size_t q = 0; q < n; ++q) {
            // The cheapest foreground (the lowest among equals) and its cost.
            F8 best;
            M8 at;
            lanes::first_least_of_sixteen(lo[q], hi[q], take_lo, take_hi, best, at);
            const F8 b = F8{} + best[0];
            const M8 f = M8{} + at[0], code = M8{} + int32_t(lists.codes[j + q]);
            const F8 c_lo = b + (total_lo - lo[q]), c_hi = b + (total_hi - hi[q]);
            const M8 lt_lo = c_lo < cost_lo, lt_hi = c_hi < cost_hi;
            cost_lo = lt_lo ? c_lo : cost_lo;
            cost_hi = lt_hi ? c_hi : cost_hi;
            code_lo = lt_lo ? code : code_lo;
            code_hi = lt_hi ? code : code_hi;
            fg_lo = lt_lo ? f : fg_lo;
            fg_hi = lt_hi ? f : fg_hi;
        }
    }
    for (size_t b = 0; b < 8; ++b) {
        out.cost[b] = cost_lo[b], out.cost[b + 8] = cost_hi[b];
        out.code[b] = uint8_t(code_lo[b]), out.code[b + 8] = uint8_t(code_hi[b]);
        out.fg[b] = uint8_t(fg_lo[b]), out.fg[b + 8] = uint8_t(fg_hi[b]);
    }
}

// The cheapest own colour of a multicolor glyph's %11 pixels (the first
// among equals) and its cost, from those pixels' sums.
inline float mc_own(const float* sums3, const Lists& lists, uint8_t& own_color) {
    float own = huge_cost;
    own_color = lists.fg.front();
    for (uint8_t f : lists.fg)
        if (sums3[f] < own) own = sums3[f], own_color = f;
    return own;
}

// The distances of group k of up to eight glyphs from code index j (`n` of
// them) to eight colours, those from `first` (0 or 8) on, summed from zero
// pixel by pixel as `sum_block` sums all sixteen: for the search that needs
// only some colours of each group.
[[gnu::always_inline]] inline void sum_half_block(const CellDistances& cd, const GlyphPixels& gp, size_t j,
                                                  size_t n, size_t k, size_t first, F8 (&out)[8]) {
    const uint8_t* px[8];
    const size_t longest = block_pixels(gp, j, n, k, px);
    F8 a0{}, a1{}, a2{}, a3{}, a4{}, a5{}, a6{}, a7{};
    const float* d = cd.d[0].data() + first;
    for (size_t t = 0; t < longest; ++t) {
        a0 += *(const F8u*)(d + size_t(px[0][t]) * 16);
        a1 += *(const F8u*)(d + size_t(px[1][t]) * 16);
        a2 += *(const F8u*)(d + size_t(px[2][t]) * 16);
        a3 += *(const F8u*)(d + size_t(px[3][t]) * 16);
        a4 += *(const F8u*)(d + size_t(px[4][t]) * 16);
        a5 += *(const F8u*)(d + size_t(px[5][t]) * 16);
        a6 += *(const F8u*)(d + size_t(px[6][t]) * 16);
        a7 += *(const F8u*)(d + size_t(px[7][t]) * 16);
    }
    out[0] = a0, out[1] = a1, out[2] = a2, out[3] = a3;
    out[4] = a4, out[5] = a5, out[6] = a6, out[7] = a7;
}

// The cell's best multicolor glyph and own colour under `shared`, the
// lowest code among equals: each glyph's %11 pixels summed for the own
// colours (0-7), its shared pairs for the half of the colours that holds
// their slot's colour.
ZENTARIL_WIDE FixedCell mc_best_under(const CellDistances& cd, const GlyphPixels& gp, const Lists& lists,
                                      const std::array<uint8_t, 4>& shared) {
    float best_cost = huge_cost;
    FixedCell best{0, 0};
    alignas(32) std::array<float, 8> own_sums{};
    const size_t codes = lists.codes.size();
    for (size_t j = 0; j < codes; j += 8) {
        const size_t n = std::min<size_t>(8, codes - j);
        F8 own[8], pairs[3][8];
        sum_half_block(cd, gp, j, n, 3, 0, own);
        for (size_t k = 0; k < 3; ++k) sum_half_block(cd, gp, j, n, k, shared[k] & 8, pairs[k]);
        for (size_t q = 0; q < n; ++q) {
            *(F8u*)own_sums.data() = own[q];
            uint8_t own_color = 0;
            float base = mc_own(own_sums.data(), lists, own_color);
            for (size_t k = 0; k < 3; ++k) base += pairs[k][q][shared[k] & 7];
            if (base < best_cost) {
                best_cost = base;
                best = FixedCell{lists.codes[j + q], own_color};
            }
        }
    }
    return best;
}

// The loops below are built for AVX2 beside the baseline; each does the
// same operations lane by lane, so both give the same bits.

// Each cell's glyph sums kept for the multicolor search, which reads them
// again for every colour it tries: for each of the three shared bit pairs
// and each of the 16 colours, the distances of the pair's pixels to the
// colour for every usable code side by side; then every code's cheapest own
// colour's cost, and that colour. Codes side by side let a search read only
// the colours it tries. The buffer is written whole before it is read, so
// it is not cleared first.
struct McSums {
    size_t codes = 0;
    std::unique_ptr<float[]> sums;   // cells x (3 x 16 + 1) x codes
    std::unique_ptr<uint8_t[]> own;  // cells x codes

    [[nodiscard]] size_t cell_size() const { return 49 * codes; }
    [[nodiscard]] const float* pair(size_t k, size_t slot, size_t colour) const {
        return sums.get() + k * cell_size() + (slot * 16 + colour) * codes;
    }
    [[nodiscard]] const float* own_cost(size_t k) const { return sums.get() + k * cell_size() + 48 * codes; }
    [[nodiscard]] const uint8_t* own_of(size_t k) const { return own.get() + k * codes; }
};

ZENTARIL_WIDE void mc_glyph_sums(const CellDistances& cd, const GlyphPixels& gp, const Lists& lists, float* out,
                                 uint8_t* own_out) {
    const size_t codes = lists.codes.size();
    alignas(32) std::array<std::array<float, 16>, 8> s{};
    const float* rows[8];
    for (size_t q = 0; q < 8; ++q) rows[q] = s[q].data();
    for (size_t j = 0; j < codes; j += 8) {
        const size_t n = std::min<size_t>(8, codes - j);
        for (size_t k = 0; k < 4; ++k) {
            for (size_t half = 0; half < 2 && half * 4 < n; ++half) {
                F8 lo[4], hi[4];
                sum_block(cd, gp, j + half * 4, std::min<size_t>(4, n - half * 4), k, lo, hi);
                for (size_t q = 0; q < 4; ++q) {
                    *(F8u*)s[half * 4 + q].data() = lo[q];
                    *(F8u*)(s[half * 4 + q].data() + 8) = hi[q];
                }
            }
            if (k == 3) {
                for (size_t q = 0; q < n; ++q) out[48 * codes + j + q] = mc_own(s[q].data(), lists, own_out[j + q]);
            } else if (n == 8) {
                // The eight codes' sums of a colour stand side by side.
                float* to = out + k * 16 * codes + j;
                lanes::store_transposed(rows, 0, to, codes);
                lanes::store_transposed(rows, 8, to + 8 * codes, codes);
            } else {
                for (size_t q = 0; q < n; ++q)
                    for (size_t c = 0; c < 16; ++c) out[(k * 16 + c) * codes + j + q] = s[q][c];
            }
        }
    }
}

// The cost of every code of cell k without slot `vary`'s pair (with `vary`
// past the slots, with all three): the own colour's cost, then the pairs in
// slot order, as a cell's cost is always summed, eight codes a step. Always
// inlined, so that each build of its caller builds it for its own lanes.
[[gnu::always_inline]] inline void mc_bases(const McSums& kept, size_t k, const std::array<uint8_t, 4>& shared,
                                            size_t vary, float* base) {
    const float* own = kept.own_cost(k);
    std::array<const float*, 3> p{};
    size_t n = 0;
    for (size_t slot = 0; slot < 3; ++slot)
        if (slot != vary) p[n++] = kept.pair(k, slot, shared[slot]);
    const size_t codes = kept.codes, wide = codes / 8 * 8;
    if (n == 2) {
        for (size_t j = 0; j < wide; j += 8)
            *(F8u*)(base + j) = (*(const F8u*)(own + j) + *(const F8u*)(p[0] + j)) + *(const F8u*)(p[1] + j);
        for (size_t j = wide; j < codes; ++j) base[j] = (own[j] + p[0][j]) + p[1][j];
    } else {
        for (size_t j = 0; j < wide; j += 8)
            *(F8u*)(base + j) = ((*(const F8u*)(own + j) + *(const F8u*)(p[0] + j)) + *(const F8u*)(p[1] + j)) +
                                *(const F8u*)(p[2] + j);
        for (size_t j = wide; j < codes; ++j) base[j] = ((own[j] + p[0][j]) + p[1][j]) + p[2][j];
    }
}

// The cheapest cost of cell k for each colour of slot `vary`.
ZENTARIL_WIDE void mc_slot_costs(const McSums& kept, size_t k, const std::array<uint8_t, 4>& shared, size_t vary,
                   std::array<float, 16>& costs) {
    alignas(32) std::array<float, 256> base;
    mc_bases(kept, k, shared, vary, base.data());
    const size_t codes = kept.codes, wide = codes / 8 * 8;
    for (size_t c = 0; c < 16; ++c) {
        const float* v = kept.pair(k, vary, c);
        // Eight running minima side by side: the minimum is the same in any
        // order.
        F8 m = F8{} + huge_cost;
        for (size_t j = 0; j < wide; j += 8) {
            const F8 x = *(const F8u*)(base.data() + j) + *(const F8u*)(v + j);
            m = x < m ? x : m;
        }
        float best = huge_cost;
        for (size_t l = 0; l < 8; ++l) best = std::min(best, float(m[l]));
        for (size_t j = wide; j < codes; ++j) best = std::min(best, base[j] + v[j]);
        costs[c] = best;
    }
}

// The cheapest code index of cell k under all three shared colours (the
// lowest among equals) and its cost.
ZENTARIL_WIDE float mc_best_code(const McSums& kept, size_t k, const std::array<uint8_t, 4>& shared, size_t& best) {
    alignas(32) std::array<float, 256> base;
    mc_bases(kept, k, shared, 3, base.data());
    // The least cost in lanes, then the first code that costs it: the code
    // a scan keeping only a strictly lower cost would end on.
    const size_t codes = kept.codes, wide = codes / 8 * 8;
    F8 m = F8{} + huge_cost;
    for (size_t j = 0; j < wide; j += 8) {
        const F8 x = *(const F8u*)(base.data() + j);
        m = x < m ? x : m;
    }
    float best_cost = huge_cost;
    for (size_t l = 0; l < 8; ++l) best_cost = std::min(best_cost, float(m[l]));
    for (size_t j = wide; j < codes; ++j) best_cost = std::min(best_cost, base[j]);
    for (size_t j = 0; j < codes; ++j)
        if (base[j] == best_cost) {
            best = j;
            break;
        }
    return best_cost;
}

struct Grid {
    size_t cw, columns, rows, width;
};

const Lab* cell_origin(std::span<const Lab> lab, const Grid& g, size_t k) {
    return lab.data() + (k / g.columns) * 8 * g.width + (k % g.columns) * g.cw;
}

// The shared colours of a hires or ECM picture: the set of backgrounds (one,
// or four for ECM, the fixed ones kept) whose cells cost least in all.
std::array<uint8_t, 4> choose_backgrounds(const FixedSearch& search, const Lists& lists,
                                          const std::vector<BackgroundTable>& tables) {
    const size_t slots = search.kind == 2 ? 4 : 1;
    std::vector<size_t> free;
    std::array<uint8_t, 4> base{};
    for (size_t s = 0; s < slots; ++s) {
        if (search.fixed[s]) base[s] = *search.fixed[s] & 15;
        else free.push_back(s);
    }
    // Every choice of the free slots as colours in ascending order (repeats
    // allowed, for when fewer colours are allowed than there are slots).
    std::vector<std::array<uint8_t, 4>> choices;
    std::array<size_t, 4> at{};
    const size_t n = lists.shared.size();
    while (true) {
        std::array<uint8_t, 4> c = base;
        for (size_t i = 0; i < free.size(); ++i) c[free[i]] = lists.shared[at[i]];
        choices.push_back(c);
        size_t i = free.size();
        while (i > 0 && at[i - 1] == n - 1) --i;
        if (i == 0) break;
        ++at[i - 1];
        for (size_t j = i; j < free.size(); ++j) at[j] = at[i - 1];
    }
    std::vector<double> totals(choices.size(), 0.0);
    tbb::parallel_for(size_t(0), choices.size(), [&](size_t k) {
        double sum = 0.0;
        for (const BackgroundTable& t : tables) {
            float cell = huge_cost;
            for (size_t s = 0; s < slots; ++s) cell = std::min(cell, t.cost[choices[k][s]]);
            sum += double(cell);
        }
        totals[k] = sum;
    });
    const size_t best = size_t(std::min_element(totals.begin(), totals.end()) - totals.begin());
    return choices[best];
}

FixedCell hires_cell_under(uint8_t kind, const BackgroundTable& t, const std::array<uint8_t, 4>& shared) {
    if (kind != 2) return FixedCell{t.code[shared[0]], t.fg[shared[0]]};
    size_t slot = 0;
    for (size_t s = 1; s < 4; ++s)
        if (t.cost[shared[s]] < t.cost[shared[slot]]) slot = s;
    return FixedCell{uint8_t((t.code[shared[slot]] & 63) | slot << 6), t.fg[shared[slot]]};
}

// The multicolor shared colours: the most common nearest colours first,
// in their cheapest order, then each free slot in turn takes the colour
// that lowers the picture's cost most, and the free slots swap colours
// where that is cheaper, until a whole round changes none.
std::array<uint8_t, 4> choose_mc_shared(const FixedSearch& search, const Lists& lists,
                                        std::span<const Lab> lab, const Grid& g, const PaletteLab& palette,
                                        const McSums& kept) {
    std::array<uint64_t, 16> votes{};
    const uint16_t allowed = search.allowed == 0 ? uint16_t(1) : search.allowed;
    for (const Lab& p : lab) ++votes[nearest_allowed(p, allowed, palette)];
    std::array<uint8_t, 4> shared{};
    std::vector<uint8_t> order(lists.shared);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint8_t a, uint8_t b) { return votes[a] > votes[b]; });
    size_t next = 0;
    for (size_t s = 0; s < 3; ++s) {
        if (search.fixed[s]) shared[s] = *search.fixed[s] & 15;
        else shared[s] = order[std::min(next++, order.size() - 1)];
    }
    const size_t cells = g.columns * g.rows;
    std::vector<std::array<float, 16>> costs(cells);
    std::vector<float> best_costs(cells);
    // The picture's cost under shared colours, summed in cell order.
    auto total_of = [&](const std::array<uint8_t, 4>& trial) {
        tbb::parallel_for(size_t(0), cells, [&](size_t k) {
            size_t index = 0;
            best_costs[k] = mc_best_code(kept, k, trial, index);
        });
        double sum = 0.0;
        for (float c : best_costs) sum += double(c);
        return sum;
    };
    // One colour at a time can't move a colour from one slot to another,
    // where a glyph's bit pairs may want it: the free slots' colours are
    // tried in every order, and the cheapest order kept. Whether it moved.
    auto best_order = [&]() {
        std::vector<size_t> free;
        for (size_t s = 0; s < 3; ++s)
            if (!search.fixed[s]) free.push_back(s);
        if (free.size() < 2) return false;
        std::vector<uint8_t> order;
        for (size_t s : free) order.push_back(shared[s]);
        std::sort(order.begin(), order.end());
        double best_total = total_of(shared);
        std::array<uint8_t, 4> best_shared = shared;
        do {
            std::array<uint8_t, 4> trial = shared;
            for (size_t i = 0; i < free.size(); ++i) trial[free[i]] = order[i];
            if (trial == shared) continue;
            const double t = total_of(trial);
            if (t < best_total) best_total = t, best_shared = trial;
        } while (std::next_permutation(order.begin(), order.end()));
        const bool moved = best_shared != shared;
        shared = best_shared;
        return moved;
    };
    best_order();
    for (size_t round = 0; round < 8; ++round) {
        bool changed = false;
        for (size_t s = 0; s < 3; ++s) {
            if (search.fixed[s]) continue;
            tbb::parallel_for(size_t(0), cells, [&](size_t k) {
                mc_slot_costs(kept, k, shared, s, costs[k]);
            });
            std::array<double, 16> totals{};
            for (const auto& c : costs)
                for (size_t v = 0; v < 16; ++v) totals[v] += double(c[v]);
            uint8_t best = shared[s];
            for (uint8_t v : lists.shared)
                if (totals[v] < totals[best]) best = v;
            if (best != shared[s]) shared[s] = best, changed = true;
        }
        if (changed) continue;
        if (!best_order()) break;
    }
    return shared;
}

FixedCell best_cell(uint8_t kind, const CellDistances& cd, const GlyphPixels& gp, const Lists& lists,
                    const std::array<uint8_t, 4>& shared) {
    if (kind == 1) return mc_best_under(cd, gp, lists, shared);
    BackgroundTable t;
    hires_table(cd, gp, lists, t);
    return hires_cell_under(kind, t, shared);
}

Lab clamp_lab(Lab v) {
    v.l = std::clamp(v.l, 0.0f, 100.0f);
    v.a = std::clamp(v.a, -128.0f, 128.0f);
    v.b = std::clamp(v.b, -128.0f, 128.0f);
    return v;
}

// The cells as if drawn in reading order, each over its pixels plus the
// errors the cells before it carried on (Floyd-Steinberg weights between
// cells). A cell takes errors only from the cell before it in its row and
// the three above it, so the cells of one front x + 2y depend only on
// earlier fronts and are drawn side by side, front by front. Each cell adds
// its sources' errors to its own pixels in the order reading order would
// have added them, so every pixel keeps its bits at any thread count.
void diffuse_cells(const FixedSearch& search, const GlyphSet& set, const GlyphPixels& gp, const Lists& lists,
                   std::span<const Lab> lab, const Grid& g, const PaletteLab& palette,
                   FixedPicture& out) {
    std::vector<Lab> work(lab.begin(), lab.end());
    const size_t n = pixel_count(search.kind);
    std::vector<Lab> errors(out.cells.size() * n);
    // The cells whose errors reach a cell, in the order reading order draws
    // them, with their weights.
    const struct {
        long dx, dy;
        float w;
    } sources[] = {{-1, -1, 1.0f / 16}, {0, -1, 5.0f / 16}, {1, -1, 3.0f / 16}, {-1, 0, 7.0f / 16}};
    auto draw = [&](size_t cx, size_t cy) {
        const size_t k = cy * g.columns + cx;
        Lab* origin = work.data() + cy * 8 * g.width + cx * g.cw;
        for (const auto& from : sources) {
            const long sx = long(cx) + from.dx, sy = long(cy) + from.dy;
            if (sx < 0 || sx >= long(g.columns) || sy < 0) continue;
            const Lab* error = errors.data() + (size_t(sy) * g.columns + size_t(sx)) * n;
            for (size_t i = 0; i < n; ++i) {
                Lab& p = origin[(i / g.cw) * g.width + i % g.cw];
                p.l += error[i].l * from.w, p.a += error[i].a * from.w, p.b += error[i].b * from.w;
            }
        }
        for (size_t i = 0; i < n; ++i) {
            Lab& p = origin[(i / g.cw) * g.width + i % g.cw];
            p = clamp_lab(p);
        }
        CellDistances cd;
        cell_distances(origin, g.width, g.cw, palette, cd);
        out.cells[k] = best_cell(search.kind, cd, gp, lists, out.shared);
        std::array<uint8_t, 64> shown;
        draw_cell_into(search.kind, set, out.shared, out.cells[k], shown.data());
        Lab* error = errors.data() + k * n;
        for (size_t i = 0; i < n; ++i) {
            const Lab& p = origin[(i / g.cw) * g.width + i % g.cw];
            const Lab& q = palette[shown[i] & 15];
            error[i] = Lab{(p.l - q.l) * search.diffusion, (p.a - q.a) * search.diffusion,
                           (p.b - q.b) * search.diffusion};
        }
    };
    const size_t fronts = g.columns + 2 * g.rows - 2;
    for (size_t t = 0; t < fronts; ++t) {
        // The rows that hold a cell of front t: x = t - 2y within the row.
        const size_t first = t + 1 > g.columns ? (t + 2 - g.columns) / 2 : 0;
        const size_t last = std::min(g.rows - 1, t / 2);
        if (first > last) continue;
        tbb::parallel_for(first, last + 1, [&](size_t cy) { draw(t - 2 * cy, cy); });
    }
}

}  // namespace

FixedPicture solve_fixed_set(const FixedSearch& search, const GlyphSet& set, std::span<const Lab> lab,
                             size_t width, size_t height, const PaletteLab& palette) {
    const Grid g{fixed_cell_width(search.kind), width / fixed_cell_width(search.kind), height / 8, width};
    const Lists lists = lists_of(search, set);
    FixedPicture out;
    out.columns = g.columns;
    out.rows = g.rows;
    const size_t cells = g.columns * g.rows;
    out.cells.resize(cells);
    if (cells == 0 || lists.codes.empty()) return out;
    const GlyphPixels gp = glyph_pixels_of(search.kind, set, lists);
    if (search.kind == 1) {
        McSums kept;
        kept.codes = lists.codes.size();
        kept.sums.reset(new float[cells * kept.cell_size()]);
        kept.own.reset(new uint8_t[cells * kept.codes]);
        tbb::parallel_for(size_t(0), cells, [&](size_t k) {
            CellDistances cd;
            cell_distances(cell_origin(lab, g, k), g.width, g.cw, palette, cd);
            mc_glyph_sums(cd, gp, lists, kept.sums.get() + k * kept.cell_size(), kept.own.get() + k * kept.codes);
        });
        out.shared = choose_mc_shared(search, lists, lab, g, palette, kept);
        if (search.diffusion <= 0.0f)
            tbb::parallel_for(size_t(0), cells, [&](size_t k) {
                size_t index = 0;
                mc_best_code(kept, k, out.shared, index);
                out.cells[k] = FixedCell{lists.codes[index], kept.own_of(k)[index]};
            });
    } else {
        std::vector<BackgroundTable> tables(cells);
        tbb::parallel_for(size_t(0), cells, [&](size_t k) {
            CellDistances cd;
            cell_distances(cell_origin(lab, g, k), g.width, g.cw, palette, cd);
            hires_table(cd, gp, lists, tables[k]);
        });
        out.shared = choose_backgrounds(search, lists, tables);
        if (search.diffusion <= 0.0f)
            for (size_t k = 0; k < cells; ++k) out.cells[k] = hires_cell_under(search.kind, tables[k], out.shared);
    }
    if (search.diffusion > 0.0f) diffuse_cells(search, set, gp, lists, lab, g, palette, out);
    return out;
}

std::vector<uint8_t> draw_fixed_cell(uint8_t kind, const GlyphSet& set,
                                     const std::array<uint8_t, 4>& shared, const FixedCell& cell) {
    std::vector<uint8_t> out(pixel_count(kind));
    draw_cell_into(kind, set, shared, cell, out.data());
    return out;
}

FixedCell match_fixed_cell(uint8_t kind, const GlyphSet& set, const std::array<uint8_t, 4>& shared,
                           std::span<const uint8_t> pixels) {
    const size_t n = pixel_count(kind);
    FixedCell best;
    size_t best_kept = 0;
    bool found = false;
    const size_t slots = kind == 2 ? 4 : 1;
    for (size_t code = 0; code < 256; ++code) {
        if (!set.usable[code]) continue;
        const uint64_t glyph = set.glyphs[code];
        for (size_t slot = 0; slot < slots; ++slot) {
            // The own colour is the commonest colour under the glyph's own
            // pixels (the lowest among equals); the other pixels are shared.
            std::array<size_t, 16> under{};
            size_t kept = 0;
            for (size_t i = 0; i < n && i < pixels.size(); ++i) {
                const unsigned c = glyph_code(kind, glyph, i);
                const uint8_t p = pixels[i] & 15;
                if ((kind == 1 && c == 3) || (kind != 1 && c == 1)) ++under[p];
                else kept += p == (kind == 1 ? shared[c] : shared[slot]);
            }
            size_t own = 0;
            for (size_t c = 1; c < (kind == 1 ? 8 : 16); ++c)
                if (under[c] > under[own]) own = c;
            kept += under[own];
            if (!found || kept > best_kept) {
                found = true;
                best_kept = kept;
                best = FixedCell{uint8_t(kind == 2 ? (code & 63) | slot << 6 : code), uint8_t(own)};
            }
        }
    }
    return best;
}

FixedPicture match_fixed_picture(uint8_t kind, const GlyphSet& set, const std::array<uint8_t, 4>& shared,
                                 std::span<const uint8_t> pixels, size_t width, size_t height) {
    FixedPicture out;
    out.shared = shared;
    const size_t cw = fixed_cell_width(kind);
    out.columns = width / cw;
    out.rows = height / 8;
    out.cells.resize(out.columns * out.rows);
    tbb::parallel_for(size_t(0), out.cells.size(), [&](size_t k) {
        std::array<uint8_t, 64> px{};
        const size_t x0 = (k % out.columns) * cw, y0 = (k / out.columns) * 8;
        for (size_t i = 0; i < cw * 8; ++i) px[i] = pixels[(y0 + i / cw) * width + x0 + i % cw];
        out.cells[k] = match_fixed_cell(kind, set, shared, std::span<const uint8_t>(px.data(), cw * 8));
    });
    return out;
}

std::vector<uint8_t> draw_fixed_picture(uint8_t kind, const GlyphSet& set, const FixedPicture& picture) {
    const size_t cw = fixed_cell_width(kind), width = picture.columns * cw;
    std::vector<uint8_t> out(width * picture.rows * 8, 0);
    for (size_t k = 0; k < picture.cells.size(); ++k) {
        const std::vector<uint8_t> px = draw_fixed_cell(kind, set, picture.shared, picture.cells[k]);
        const size_t x0 = (k % picture.columns) * cw, y0 = (k / picture.columns) * 8;
        for (size_t i = 0; i < px.size(); ++i) out[(y0 + i / cw) * width + x0 + i % cw] = px[i];
    }
    return out;
}

}  // namespace zentaril
