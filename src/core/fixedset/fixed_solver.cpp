#include "core/fixedset/fixed_solver.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <limits>

#include "core/convert/lanes/lanes.h"
#include "core/convert/colour/nearest_colour.h"

namespace zentaril {
namespace {

constexpr float huge_cost = std::numeric_limits<float>::max();

// The distances of one cell's pixels to the 16 colours, pixel by pixel.
struct CellDistances {
    std::array<std::array<float, 16>, 64> d{};
    std::array<float, 16> total{};
    size_t pixels = 0;
};

size_t pixel_count(uint8_t kind) { return fixed_cell_width(kind) * 8; }

// The bit or two-bit code of pixel i of a glyph.
unsigned glyph_code(uint8_t kind, uint64_t glyph, size_t i) {
    if (kind == 1) return unsigned(glyph >> (8 * (i / 4) + 6 - 2 * (i % 4))) & 3;
    return unsigned(glyph >> (8 * (i / 8) + 7 - i % 8)) & 1;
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
    return out;
}

// For every background colour b, the cheapest hires (or ECM) cell over b:
// its cost, screen code (ECM: the glyph) and foreground.
struct BackgroundTable {
    std::array<float, 16> cost{};
    std::array<uint8_t, 16> code{};
    std::array<uint8_t, 16> fg{};
};

ZENTARIL_WIDE void hires_table(const CellDistances& cd, const GlyphSet& set, const Lists& lists,
                 BackgroundTable& out) {
    out.cost.fill(huge_cost);
    out.code.fill(0);
    out.fg.fill(0);
    auto consider = [&](uint8_t code, const std::array<float, 16>& on) {
        float best = huge_cost;
        uint8_t best_fg = lists.fg.front();
        for (uint8_t f : lists.fg)
            if (on[f] < best) best = on[f], best_fg = f;
        for (size_t b = 0; b < 16; ++b) {
            const float cost = best + (cd.total[b] - on[b]);
            if (cost < out.cost[b] || (cost == out.cost[b] && code < out.code[b]))
                out.cost[b] = cost, out.code[b] = code, out.fg[b] = best_fg;
        }
    };
    std::array<float, 16> on{};
    for (uint8_t code : lists.codes) {
        on.fill(0.0f);
        uint64_t bits = set.glyphs[code];
        while (bits) {
            const unsigned bit = unsigned(__builtin_ctzll(bits));
            bits &= bits - 1;
            // Bit 7 - x of byte r is pixel (x, r).
            const size_t pixel = (bit / 8) * 8 + 7 - bit % 8;
            for (size_t c = 0; c < 16; ++c) on[c] += cd.d[pixel][c];
        }
        consider(code, on);
    }
}

// The distances of a multicolor glyph's pixels of each bit pair to the 16
// colours, and the cheapest own colour of its %11 pixels (the first among
// equals) with that cost.
inline float mc_pair_sums(const CellDistances& cd, uint64_t glyph, const Lists& lists,
                                 std::array<std::array<float, 16>, 4>& sums, uint8_t& own_color) {
    for (auto& s : sums) s.fill(0.0f);
    for (size_t i = 0; i < 32; ++i) {
        std::array<float, 16>& s = sums[glyph_code(1, glyph, i)];
        for (size_t c = 0; c < 16; ++c) s[c] += cd.d[i][c];
    }
    float own = huge_cost;
    own_color = lists.fg.front();
    for (uint8_t f : lists.fg)
        if (sums[3][f] < own) own = sums[3][f], own_color = f;
    return own;
}

// The cost of each choice of one multicolor slot's colour (16 entries) for
// one cell, or, with `vary` past the slots, the cell's best under `shared`.
float mc_scan(const CellDistances& cd, const GlyphSet& set, const Lists& lists,
              const std::array<uint8_t, 4>& shared, size_t vary, std::array<float, 16>& costs,
              FixedCell& best) {
    costs.fill(huge_cost);
    float best_cost = huge_cost;
    std::array<std::array<float, 16>, 4> sums{};
    for (uint8_t code : lists.codes) {
        uint8_t own_color = 0;
        const float own = mc_pair_sums(cd, set.glyphs[code], lists, sums, own_color);
        float base = own;
        for (size_t k = 0; k < 3; ++k)
            if (k != vary) base += sums[k][shared[k]];
        if (vary < 3) {
            for (size_t c = 0; c < 16; ++c) costs[c] = std::min(costs[c], base + sums[vary][c]);
        } else if (base < best_cost) {
            best_cost = base;
            best = FixedCell{code, own_color};
        }
    }
    return best_cost;
}

// The loops below are built for AVX2 beside the baseline; each does the
// same operations lane by lane, so both give the same bits.

// Each cell's glyph sums kept for the multicolor search, which reads them
// again for every colour it tries: for each of the three shared bit pairs
// and each of the 16 colours, the distances of the pair's pixels to the
// colour for every usable code side by side; then every code's cheapest own
// colour's cost, and that colour. Codes side by side let a search read only
// the colours it tries.
struct McSums {
    size_t codes = 0;
    std::vector<float> sums;  // cells x (3 x 16 + 1) x codes
    std::vector<uint8_t> own; // cells x codes

    [[nodiscard]] size_t cell_size() const { return 49 * codes; }
    [[nodiscard]] const float* pair(size_t k, size_t slot, size_t colour) const {
        return sums.data() + k * cell_size() + (slot * 16 + colour) * codes;
    }
    [[nodiscard]] const float* own_cost(size_t k) const { return sums.data() + k * cell_size() + 48 * codes; }
    [[nodiscard]] const uint8_t* own_of(size_t k) const { return own.data() + k * codes; }
};

ZENTARIL_WIDE void mc_glyph_sums(const CellDistances& cd, const GlyphSet& set, const Lists& lists, float* out,
                   uint8_t* own_out) {
    const size_t codes = lists.codes.size();
    std::array<std::array<float, 16>, 4> sums{};
    for (size_t j = 0; j < codes; ++j) {
        uint8_t own_color = 0;
        const float own = mc_pair_sums(cd, set.glyphs[lists.codes[j]], lists, sums, own_color);
        for (size_t k = 0; k < 3; ++k)
            for (size_t c = 0; c < 16; ++c) out[(k * 16 + c) * codes + j] = sums[k][c];
        out[48 * codes + j] = own;
        own_out[j] = own_color;
    }
}

// The cost of every code of cell k without slot `vary`'s pair (with `vary`
// past the slots, with all three), summed in slot order as `mc_scan` sums.
ZENTARIL_WIDE void mc_bases(const McSums& kept, size_t k, const std::array<uint8_t, 4>& shared, size_t vary, float* base) {
    const float* own = kept.own_cost(k);
    std::copy(own, own + kept.codes, base);
    for (size_t slot = 0; slot < 3; ++slot) {
        if (slot == vary) continue;
        const float* p = kept.pair(k, slot, shared[slot]);
        for (size_t j = 0; j < kept.codes; ++j) base[j] += p[j];
    }
}

// The cheapest cost of cell k for each colour of slot `vary`.
ZENTARIL_WIDE void mc_slot_costs(const McSums& kept, size_t k, const std::array<uint8_t, 4>& shared, size_t vary,
                   std::array<float, 16>& costs) {
    std::array<float, 256> base;
    mc_bases(kept, k, shared, vary, base.data());
    const size_t codes = kept.codes, wide = codes / 8 * 8;
    for (size_t c = 0; c < 16; ++c) {
        const float* v = kept.pair(k, vary, c);
        // Eight running minima side by side: the minimum is the same in any
        // order.
        std::array<float, 8> m;
        m.fill(huge_cost);
        for (size_t j = 0; j < wide; j += 8)
            for (size_t l = 0; l < 8; ++l) m[l] = std::min(m[l], base[j + l] + v[j + l]);
        float best = huge_cost;
        for (float x : m) best = std::min(best, x);
        for (size_t j = wide; j < codes; ++j) best = std::min(best, base[j] + v[j]);
        costs[c] = best;
    }
}

// The cheapest code index of cell k under all three shared colours (the
// lowest among equals) and its cost.
ZENTARIL_WIDE float mc_best_code(const McSums& kept, size_t k, const std::array<uint8_t, 4>& shared, size_t& best) {
    std::array<float, 256> base;
    mc_bases(kept, k, shared, 3, base.data());
    float best_cost = huge_cost;
    for (size_t j = 0; j < kept.codes; ++j)
        if (base[j] < best_cost) best_cost = base[j], best = j;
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

FixedCell best_cell(uint8_t kind, const CellDistances& cd, const GlyphSet& set, const Lists& lists,
                    const std::array<uint8_t, 4>& shared) {
    if (kind == 1) {
        std::array<float, 16> unused{};
        FixedCell cell;
        mc_scan(cd, set, lists, shared, 3, unused, cell);
        return cell;
    }
    BackgroundTable t;
    hires_table(cd, set, lists, t);
    return hires_cell_under(kind, t, shared);
}

Lab clamp_lab(Lab v) {
    v.l = std::clamp(v.l, 0.0f, 100.0f);
    v.a = std::clamp(v.a, -128.0f, 128.0f);
    v.b = std::clamp(v.b, -128.0f, 128.0f);
    return v;
}

// The cells in reading order, each over its pixels plus the errors the cells
// before it carried on.
void diffuse_cells(const FixedSearch& search, const GlyphSet& set, const Lists& lists,
                   std::span<const Lab> lab, const Grid& g, const PaletteLab& palette,
                   FixedPicture& out) {
    std::vector<Lab> work(lab.begin(), lab.end());
    const size_t n = pixel_count(search.kind);
    std::vector<Lab> error(n);
    std::vector<uint8_t> shown;
    CellDistances cd;
    for (size_t k = 0; k < out.cells.size(); ++k) {
        const size_t cx = k % g.columns, cy = k / g.columns;
        Lab* origin = work.data() + cy * 8 * g.width + cx * g.cw;
        for (size_t i = 0; i < n; ++i) {
            Lab& p = origin[(i / g.cw) * g.width + i % g.cw];
            p = clamp_lab(p);
        }
        cell_distances(origin, g.width, g.cw, palette, cd);
        out.cells[k] = best_cell(search.kind, cd, set, lists, out.shared);
        shown = draw_fixed_cell(search.kind, set, out.shared, out.cells[k]);
        for (size_t i = 0; i < n; ++i) {
            const Lab& p = origin[(i / g.cw) * g.width + i % g.cw];
            const Lab& q = palette[shown[i] & 15];
            error[i] = Lab{(p.l - q.l) * search.diffusion, (p.a - q.a) * search.diffusion,
                           (p.b - q.b) * search.diffusion};
        }
        const struct {
            long dx, dy;
            float w;
        } spread[] = {{1, 0, 7.0f / 16}, {-1, 1, 3.0f / 16}, {0, 1, 5.0f / 16}, {1, 1, 1.0f / 16}};
        for (const auto& to : spread) {
            const long tx = long(cx) + to.dx, ty = long(cy) + to.dy;
            if (tx < 0 || tx >= long(g.columns) || ty >= long(g.rows)) continue;
            Lab* dest = work.data() + size_t(ty) * 8 * g.width + size_t(tx) * g.cw;
            for (size_t i = 0; i < n; ++i) {
                Lab& p = dest[(i / g.cw) * g.width + i % g.cw];
                p.l += error[i].l * to.w, p.a += error[i].a * to.w, p.b += error[i].b * to.w;
            }
        }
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
    if (search.kind == 1) {
        McSums kept;
        kept.codes = lists.codes.size();
        kept.sums.resize(cells * kept.cell_size());
        kept.own.resize(cells * kept.codes);
        tbb::parallel_for(size_t(0), cells, [&](size_t k) {
            CellDistances cd;
            cell_distances(cell_origin(lab, g, k), g.width, g.cw, palette, cd);
            mc_glyph_sums(cd, set, lists, kept.sums.data() + k * kept.cell_size(), kept.own.data() + k * kept.codes);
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
            hires_table(cd, set, lists, tables[k]);
        });
        out.shared = choose_backgrounds(search, lists, tables);
        if (search.diffusion <= 0.0f)
            for (size_t k = 0; k < cells; ++k) out.cells[k] = hires_cell_under(search.kind, tables[k], out.shared);
    }
    if (search.diffusion > 0.0f) diffuse_cells(search, set, lists, lab, g, palette, out);
    return out;
}

std::vector<uint8_t> draw_fixed_cell(uint8_t kind, const GlyphSet& set,
                                     const std::array<uint8_t, 4>& shared, const FixedCell& cell) {
    const size_t n = pixel_count(kind);
    std::vector<uint8_t> out(n);
    const uint64_t glyph = set.glyphs[kind == 2 ? cell.code & 63 : cell.code];
    const uint8_t ground = kind == 2 ? shared[cell.code >> 6] : shared[0];
    for (size_t i = 0; i < n; ++i) {
        const unsigned code = glyph_code(kind, glyph, i);
        if (kind == 1) out[i] = code == 3 ? uint8_t(cell.color & 7) : shared[code];
        else out[i] = code ? uint8_t(cell.color & 15) : ground;
    }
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
