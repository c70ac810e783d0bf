#include "core/chars/charset_fit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/chars/cell_display.h"
#include "core/chars/charset_data.h"

namespace zentaril {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr uint64_t low_bits = 0x5555555555555555ull;

size_t role_count(uint8_t kind) { return kind == chars_multi ? 4 : 2; }

// One mask a role: the pixel positions of the pattern that show it. Hires
// and ECM pixels are their bit; multicolor pixels are marked in the low bit
// of their pair.
std::array<uint64_t, 4> role_masks(uint8_t kind, uint64_t pattern) {
    if (kind != chars_multi) return {~pattern, pattern, 0, 0};
    const uint64_t hi = (pattern >> 1) & low_bits, lo = pattern & low_bits;
    return {~hi & ~lo & low_bits, ~hi & lo, hi & ~lo & low_bits, hi & lo};
}

// std::popcount without the library call it becomes on a processor baseline
// that has no popcount instruction: the merge search counts millions of
// role transitions.
inline uint32_t bit_count(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return uint32_t((v * 0x0101010101010101ull) >> 56);
}

// n[r][c]: the pixels that have role r in `a` and role c in `b`.
std::array<uint32_t, 16> transitions(uint8_t kind, uint64_t a, uint64_t b) {
    const auto ra = role_masks(kind, a), rb = role_masks(kind, b);
    const size_t roles = role_count(kind);
    std::array<uint32_t, 16> n{};
    for (size_t r = 0; r < roles; ++r)
        for (size_t c = 0; c < roles; ++c) n[r * 4 + c] = bit_count(ra[r] & rb[c]);
    return n;
}

// The colours a cell in `slot` gives its roles when its own colour is `own`.
std::array<uint8_t, 4> role_colors(const CharsMode& mode, size_t slot, uint8_t own) {
    if (mode.kind == chars_multi)
        return {mode.shared[0], mode.shared[1], mode.shared[2], uint8_t(own & 7)};
    const uint8_t back = mode.kind == chars_ecm ? mode.shared[slot & 3] : mode.shared[0];
    return {back, own, 0, 0};
}

size_t slot_count(uint8_t kind) { return kind == chars_ecm ? 4 : 1; }

struct SurvivorKey {
    uint64_t pattern = 0;
    int16_t colour = -1;
    uint8_t slot = 0;
    friend bool operator==(const SurvivorKey&, const SurvivorKey&) = default;
};

struct SurvivorKeyHash {
    size_t operator()(const SurvivorKey& k) const {
        return size_t((k.pattern ^ (uint64_t(uint16_t(k.colour)) << 40) ^ (uint64_t(k.slot) << 58)) *
                      0x9E3779B97F4A7C15ull);
    }
};

// The key a glyph or an encoded cell has in the surviving set.
SurvivorKey survivor_key(const CharsMode& mode, uint64_t pattern, std::optional<uint8_t> colour,
                         size_t slot) {
    if (!mode.per_char || !shows_own_color(mode.kind, pattern) || !colour) return {pattern, -1, 0};
    return {pattern, int16_t(*colour), uint8_t(mode.kind == chars_ecm ? slot : 0)};
}

}  // namespace

std::pair<float, size_t> best_merge_target(const MergeContext& context,
                                           std::span<const GlyphStats> stats,
                                           const std::vector<bool>& merged, size_t n) {
    const CharsMode& mode = context.mode;
    const size_t roles = role_count(mode.kind), slots = slot_count(mode.kind);
    const GlyphStats& a = stats[n];
    const uint8_t fallback = context.fallback;
    float best = inf;
    size_t best_index = 0;
    for (size_t m = 0; m < stats.size(); ++m) {
        if (m == n || merged[m]) continue;
        const GlyphStats& b = stats[m];
        const std::array<uint32_t, 16> t = transitions(mode.kind, a.pattern, b.pattern);
        float cost = 0.0f;
        if (!mode.per_char) {
            for (size_t r = 0; r < roles; ++r)
                for (size_t c = 0; c < roles; ++c) cost += float(t[r * 4 + c]) * a.roles[r * 4 + c];
        } else {
            for (size_t s = 0; s < slots; ++s) {
                if (a.slots[s] == 0.0f) continue;
                const uint8_t own_a = a.colors[s].value_or(fallback);
                const uint8_t own_b = b.colors[s] ? *b.colors[s] : own_a;
                const auto ca = role_colors(mode, s, own_a), cb = role_colors(mode, s, own_b);
                float inner = 0.0f;
                for (size_t r = 0; r < roles; ++r)
                    for (size_t c = 0; c < roles; ++c)
                        inner += float(t[r * 4 + c]) * context.dist[ca[r]][cb[c]];
                cost += a.slots[s] * inner;
            }
        }
        if (cost < best) best = cost, best_index = m;
    }
    return {best, best_index};
}

FittedCells fit_chars_to_charset(const CharsMode& mode, const PaletteLab& palette,
                                 std::span<const CharCell> cells, size_t budget) {
    FittedCells out;
    out.cells.assign(cells.begin(), cells.end());
    out.changed.assign(cells.size(), false);
    const CharsetMap map = build_charset_map(mode, cells);
    const size_t glyphs = map.glyphs.size();
    if (glyphs - 1 <= budget) return out;

    MergeContext context;
    context.mode = mode;
    for (size_t i = 0; i < 16; ++i)
        for (size_t j = 0; j < 16; ++j) {
            const float dl = palette[i].l - palette[j].l, da = palette[i].a - palette[j].a,
                        db = palette[i].b - palette[j].b;
            context.dist[i][j] = std::sqrt(dl * dl + da * da + db * db);
        }
    context.fallback = default_cell_color(mode, cells);
    const uint8_t fallback = context.fallback;
    const size_t roles = role_count(mode.kind);

    std::vector<GlyphStats> stats(glyphs);
    for (size_t g = 0; g < glyphs; ++g) stats[g].pattern = map.glyphs[g].pattern;
    for (size_t i = 0; i < cells.size(); ++i) {
        const CharCell& cell = cells[i];
        GlyphStats& g = stats[map.map[i]];
        const size_t slot = mode.kind == chars_ecm ? cell.background & 3 : 0;
        const uint8_t own = cell.color.value_or(fallback);
        const auto colours = role_colors(mode, slot, own);
        g.slots[slot] += 1.0f;
        for (size_t r = 0; r < roles; ++r)
            for (size_t c = 0; c < roles; ++c)
                g.roles[r * 4 + c] += context.dist[colours[r]][colours[c]];
        if (mode.per_char && shows_own_color(mode.kind, cell.pattern)) g.colors[slot] = own;
    }

    std::vector<bool> merged(glyphs, false);
    std::vector<size_t> redirect(glyphs);
    for (size_t g = 0; g < glyphs; ++g) redirect[g] = g;
    std::vector<std::pair<float, size_t>> target(glyphs, {inf, 0});
    tbb::parallel_for(size_t(1), glyphs,
                      [&](size_t g) { target[g] = best_merge_target(context, stats, merged, g); });

    const auto key = [](float v) {
        const uint32_t bits = std::bit_cast<uint32_t>(v);
        return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
    };
    for (size_t step = 0; step < glyphs - 1 - budget; ++step) {
        size_t j = 0;
        for (size_t g = 1; g < glyphs; ++g) {
            if (merged[g]) continue;
            if (j == 0 || key(target[g].first) < key(target[j].first)) j = g;
        }
        if (j == 0) break;
        const size_t t = target[j].second;
        merged[j] = true;
        redirect[j] = t;
        bool recoloured = false;
        if (t != 0) {
            GlyphStats& into = stats[t];
            const GlyphStats& from = stats[j];
            for (size_t s = 0; s < 4; ++s) into.slots[s] += from.slots[s];
            for (size_t r = 0; r < 16; ++r) into.roles[r] += from.roles[r];
            for (size_t s = 0; s < 4; ++s)
                if (!into.colors[s] && from.colors[s]) into.colors[s] = from.colors[s], recoloured = true;
            target[t] = best_merge_target(context, stats, merged, t);
        }
        for (size_t k = 1; k < glyphs; ++k) {
            if (merged[k] || k == t) continue;
            if (target[k].second == j || (recoloured && target[k].second == t))
                target[k] = best_merge_target(context, stats, merged, k);
        }
    }

    std::vector<size_t> survivors;
    std::unordered_set<SurvivorKey, SurvivorKeyHash> keys;
    for (size_t g = 0; g < glyphs; ++g) {
        if (merged[g]) continue;
        survivors.push_back(g);
        const GlyphStats& s = stats[g];
        if (!mode.per_char || !shows_own_color(mode.kind, s.pattern)) {
            keys.insert({s.pattern, -1, 0});
            continue;
        }
        for (size_t slot = 0; slot < 4; ++slot)
            if (s.colors[slot])
                keys.insert(survivor_key(mode, s.pattern, s.colors[slot], slot));
    }

    // One byte a flag: cells are refitted in parallel, and neighbouring
    // bits of a vector<bool> share a word.
    std::vector<uint8_t> refitted(cells.size(), 0);
    struct Candidate {
        float cost;
        size_t glyph;
        std::optional<uint8_t> own;
    };
    tbb::parallel_for(tbb::blocked_range<size_t>(0, cells.size()), [&](const tbb::blocked_range<size_t>& range) {
        // One candidate list a range of cells, refilled for each cell.
        std::vector<Candidate> candidates;
        candidates.reserve(survivors.size());
        for (size_t i = range.begin(); i != range.end(); ++i) {
            const size_t g = map.map[i];
            if (!merged[g]) continue;
            size_t rep = g;
            while (merged[rep]) rep = redirect[rep];
            const CharCell& cell = cells[i];
            const size_t slot = mode.kind == chars_ecm ? cell.background & 3 : 0;
            const auto cell_colours = role_colors(mode, slot, cell.color.value_or(fallback));

            candidates.clear();
            for (size_t c : survivors) {
                const GlyphStats& s = stats[c];
                if (mode.per_char && c != 0 && !s.colors[slot]) continue;
                std::optional<uint8_t> own;
                if (shows_own_color(mode.kind, s.pattern))
                    own = mode.per_char ? s.colors[slot].value_or(fallback) : cell.color.value_or(fallback);
                const auto colours = role_colors(mode, slot, own.value_or(fallback));
                const auto t = transitions(mode.kind, cell.pattern, s.pattern);
                float cost = 0.0f;
                for (size_t r = 0; r < roles; ++r)
                    for (size_t q = 0; q < roles; ++q)
                        cost += float(t[r * 4 + q]) * context.dist[cell_colours[r]][colours[q]];
                candidates.push_back({cost, c, own});
            }
            // The candidates are tried cheapest first: the cost in its total
            // order, then the glyph the cell was merged into, then the lower
            // glyph. That order is strict, so taking the first of the ones
            // left each time tries them as a sort would, and the first try
            // nearly always fits.
            const auto before = [&](const Candidate& a, const Candidate& b) {
                if (key(a.cost) != key(b.cost)) return key(a.cost) < key(b.cost);
                if ((a.glyph == rep) != (b.glyph == rep)) return a.glyph == rep;
                return a.glyph < b.glyph;
            };
            CharCell result{0, uint8_t(slot), std::nullopt};
            for (size_t left = candidates.size(); left > 0;) {
                size_t first = 0;
                for (size_t k = 1; k < left; ++k)
                    if (before(candidates[k], candidates[first])) first = k;
                const Candidate c = candidates[first];
                candidates[first] = candidates[--left];
                const CharCell drawn{stats[c.glyph].pattern, uint8_t(slot), c.own};
                const std::vector<uint8_t> pixels = cell_pixels(mode, drawn, fallback);
                const std::optional<CharCell> encoded = encode_cell(mode, pixels);
                if (!encoded) continue;
                if (encoded->pattern == 0 ||
                    keys.contains(survivor_key(mode, encoded->pattern, encoded->color, encoded->background))) {
                    result = *encoded;
                    break;
                }
            }
            out.cells[i] = result;
            refitted[i] = 1;
        }
    });
    for (size_t i = 0; i < cells.size(); ++i) out.changed[i] = refitted[i] != 0;
    return out;
}

}  // namespace zentaril
