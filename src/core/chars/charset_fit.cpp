#include "core/chars/charset_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/chars/cell_display.h"
#include "core/chars/charset_data.h"
#include "core/convert/lanes/lanes.h"
#include "core/convert/lanes/parallel_rows.h"
#include "core/total_order.h"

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

// The cost terms of one glyph against any other when colours are shared:
// the (role, role) transitions whose weight is not zero, in the order the
// full sum over every pair of roles adds them. A zero weight adds +0 to a
// sum of non-negative terms, so leaving it out keeps every bit.
struct RoleTerms {
    size_t count = 0;
    std::array<uint8_t, 16> from{}, to{};
    std::array<float, 16> weight{};
};

RoleTerms role_terms(uint8_t kind, const std::array<float, 16>& weights) {
    RoleTerms out;
    const size_t roles = role_count(kind);
    for (size_t r = 0; r < roles; ++r)
        for (size_t c = 0; c < roles; ++c) {
            if (weights[r * 4 + c] == 0.0f) continue;
            out.from[out.count] = uint8_t(r);
            out.to[out.count] = uint8_t(c);
            out.weight[out.count++] = weights[r * 4 + c];
        }
    return out;
}

// out[m] = the cost of drawing pattern `a` with patterns[m], its transitions
// weighted by `terms`. Built for AVX2 beside the baseline (the bit count
// becomes one instruction there); eight patterns go side by side, each lane
// adding its terms in the order a single sum would, and the counts are
// whole numbers either way.
ZENTARIL_WIDE void shared_costs(uint8_t kind, uint64_t a, const RoleTerms& terms,
                                const uint64_t* patterns, size_t count, float* out) {
    using lanes::F8;
    using lanes::M8;
    const std::array<uint64_t, 4> ra = role_masks(kind, a);
    size_t m = 0;
    for (; m + 8 <= count; m += 8) {
        // Every count first, then the sums: a vector read straight after
        // the eight writes that make it would wait for them.
        alignas(32) std::array<std::array<int32_t, 8>, 16> counts;
        for (size_t l = 0; l < 8; ++l) {
            const std::array<uint64_t, 4> rb = role_masks(kind, patterns[m + l]);
            for (size_t k = 0; k < terms.count; ++k)
                counts[k][l] = int32_t(bit_count(ra[terms.from[k]] & rb[terms.to[k]]));
        }
        F8 cost = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        for (size_t k = 0; k < terms.count; ++k) {
            M8 n;
            std::memcpy(&n, counts[k].data(), sizeof n);
            const float w = terms.weight[k];
            cost += __builtin_convertvector(n, F8) * F8{w, w, w, w, w, w, w, w};
        }
        *reinterpret_cast<lanes::F8u*>(out + m) = cost;
    }
    for (; m < count; ++m) {
        const std::array<uint64_t, 4> rb = role_masks(kind, patterns[m]);
        float cost = 0.0f;
        for (size_t k = 0; k < terms.count; ++k)
            cost += float(bit_count(ra[terms.from[k]] & rb[terms.to[k]])) * terms.weight[k];
        out[m] = cost;
    }
}

// out[m] = the cost of merging glyph `n` into glyph m under per-character
// colours, every slot of `n`'s cells priced with m's colour there.
ZENTARIL_WIDE void per_char_costs(const MergeContext& context, const GlyphStats* stats,
                                  size_t count, size_t n, float* out) {
    const CharsMode& mode = context.mode;
    const size_t roles = role_count(mode.kind), slots = slot_count(mode.kind);
    const GlyphStats& a = stats[n];
    for (size_t m = 0; m < count; ++m) {
        const GlyphStats& b = stats[m];
        const std::array<uint32_t, 16> t = transitions(mode.kind, a.pattern, b.pattern);
        float cost = 0.0f;
        for (size_t s = 0; s < slots; ++s) {
            if (a.slots[s] == 0.0f) continue;
            const uint8_t own_a = a.colors[s].value_or(context.fallback);
            const uint8_t own_b = b.colors[s] ? *b.colors[s] : own_a;
            const auto ca = role_colors(mode, s, own_a), cb = role_colors(mode, s, own_b);
            float inner = 0.0f;
            for (size_t r = 0; r < roles; ++r)
                for (size_t c = 0; c < roles; ++c)
                    inner += float(t[r * 4 + c]) * context.dist[ca[r]][cb[c]];
            cost += a.slots[s] * inner;
        }
        out[m] = cost;
    }
}

// The cheapest few merge targets of one glyph, in the order of the search's
// answer (cost, then the lower index), from one full pass. While the
// glyph's own cells and every colour stay as they were, its costs stay too,
// so when its target is merged away the next answer is the first of these
// still unmerged, without pricing every glyph again.
constexpr size_t kept_targets = 8;
struct TargetRow {
    std::array<float, kept_targets> cost{};
    std::array<uint32_t, kept_targets> glyph{};
    uint8_t count = 0;
    uint8_t first = 0;
    uint32_t epoch = 0;
};

// Keeps glyph m at `cost` among the row's cheapest, glyphs coming in
// ascending order: an equal cost goes after the ones kept already.
inline void keep_target(TargetRow& row, float cost, size_t m) {
    if (row.count == kept_targets && !(cost < row.cost[kept_targets - 1])) return;
    size_t at = row.count < kept_targets ? row.count++ : kept_targets - 1;
    while (at > 0 && cost < row.cost[at - 1]) {
        row.cost[at] = row.cost[at - 1];
        row.glyph[at] = row.glyph[at - 1];
        --at;
    }
    row.cost[at] = cost;
    row.glyph[at] = uint32_t(m);
}

// The row's answer: the cheapest unmerged glyph other than the row's own to
// merge it into, infinity and glyph 0 when there is none.
std::pair<float, size_t> row_answer(const TargetRow& row) {
    if (row.count == 0) return {inf, 0};
    return {row.cost[0], row.glyph[0]};
}

// The row of glyph `n` under shared colours, priced straight into its kept
// targets. A glyph further from `n` than the row's dearest kept target can
// be told from a cheap bound and is not priced: every pixel the two
// patterns give different roles costs at least the smallest weight, and the
// float sum of non-negative terms comes within a few units in the last
// place of the exact sum, far inside the margin the bound leaves. Without
// a weight for every pair of different roles there is no bound.
ZENTARIL_WIDE void shared_targets(uint8_t kind, uint64_t a, const RoleTerms& terms,
                                  const uint64_t* patterns, const uint8_t* merged, size_t count,
                                  size_t n, TargetRow& row) {
    const std::array<uint64_t, 4> ra = role_masks(kind, a);
    const size_t roles = role_count(kind);
    float least = 0.0f;
    if (terms.count == roles * roles - roles) {
        least = terms.weight[0];
        for (size_t k = 1; k < terms.count; ++k) least = std::min(least, terms.weight[k]);
    }
    const double floor = double(least) * (1.0 - 1.0 / 65536.0);
    row.count = 0;
    row.first = 0;
    for (size_t m = 0; m < count; ++m) {
        if (m == n || merged[m]) continue;
        const uint64_t b = patterns[m];
        if (row.count == kept_targets) {
            const uint64_t x = a ^ b;
            const uint64_t differ = kind == chars_multi ? (x | x >> 1) & low_bits : x;
            if (double(bit_count(differ)) * floor > double(row.cost[kept_targets - 1])) continue;
        }
        const std::array<uint64_t, 4> rb = role_masks(kind, b);
        float cost = 0.0f;
        for (size_t k = 0; k < terms.count; ++k)
            cost += float(bit_count(ra[terms.from[k]] & rb[terms.to[k]])) * terms.weight[k];
        keep_target(row, cost, m);
    }
}

// The full pass over glyph n's row: its cheapest merge targets and the
// answer. `costs` is scratch of one float a glyph.
std::pair<float, size_t> price_row(const MergeContext& context, std::span<const GlyphStats> stats,
                                   std::span<const uint64_t> patterns, std::span<const uint8_t> merged,
                                   size_t n, TargetRow& row, float* costs) {
    if (!context.mode.per_char) {
        shared_targets(context.mode.kind, stats[n].pattern, role_terms(context.mode.kind, stats[n].roles),
                       patterns.data(), merged.data(), patterns.size(), n, row);
        return row_answer(row);
    }
    per_char_costs(context, stats.data(), stats.size(), n, costs);
    row.count = 0;
    row.first = 0;
    for (size_t m = 0; m < merged.size(); ++m)
        if (m != n && !merged[m]) keep_target(row, costs[m], m);
    return row_answer(row);
}

// The smallest of the glyphs' merge keys (the cost in its total order, then
// the index), kept in a tournament tree so that each merge step finds the
// next glyph to merge without a pass over every glyph.
class MergeQueue {
public:
    explicit MergeQueue(size_t glyphs) {
        while (leaves_ < glyphs) leaves_ *= 2;
        tree_.assign(2 * leaves_, none);
    }
    void set(size_t g, uint64_t key) {
        size_t i = leaves_ + g;
        tree_[i] = key;
        for (i /= 2; i >= 1; i /= 2) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
    }
    void clear(size_t g) { set(g, none); }
    // The glyph of the smallest key, or 0 when every glyph is cleared.
    [[nodiscard]] size_t top() const { return tree_[1] == none ? 0 : size_t(tree_[1] & 0xFFFFFFFFu); }

    static constexpr uint64_t none = ~uint64_t(0);

private:
    size_t leaves_ = 1;
    std::vector<uint64_t> tree_;
};

uint64_t merge_key(float cost, size_t g) { return uint64_t(total_order_key(cost)) << 32 | uint64_t(g); }

}  // namespace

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
    std::vector<uint64_t> patterns(glyphs);
    for (size_t g = 0; g < glyphs; ++g) stats[g].pattern = patterns[g] = map.glyphs[g].pattern;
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

    // Each glyph's cheapest merge target, priced in full once. A glyph's
    // costs change only when cells are merged into it or (per-character
    // colours) when some glyph takes on a colour it lacked, which moves
    // `epoch` on; until then a glyph whose target is merged away takes the
    // next of its kept targets.
    std::vector<uint8_t> merged(glyphs, 0);
    std::vector<size_t> redirect(glyphs);
    for (size_t g = 0; g < glyphs; ++g) redirect[g] = g;
    std::vector<std::pair<float, size_t>> target(glyphs, {inf, 0});
    std::vector<TargetRow> rows(glyphs);
    uint32_t epoch = 0;
    // One row of costs a thread.
    PerThread<std::vector<float>> row_costs([&] { return std::vector<float>(context.mode.per_char ? glyphs : 0); });
    tbb::parallel_for(tbb::blocked_range<size_t>(1, glyphs, 16), [&](const tbb::blocked_range<size_t>& range) {
        float* costs = row_costs.local().data();
        for (size_t g = range.begin(); g != range.end(); ++g)
            target[g] = price_row(context, stats, patterns, merged, g, rows[g], costs);
    });
    std::vector<float> costs(context.mode.per_char ? glyphs : 0);
    const auto reprice = [&](size_t g) {
        rows[g].epoch = epoch;
        target[g] = price_row(context, stats, patterns, merged, g, rows[g], costs.data());
    };
    const auto next_target = [&](size_t g) {
        TargetRow& row = rows[g];
        if (row.epoch == epoch) {
            while (row.first < row.count && merged[row.glyph[row.first]]) ++row.first;
            if (row.first < row.count) {
                target[g] = {row.cost[row.first], row.glyph[row.first]};
                return;
            }
            // Fewer glyphs than a row keeps: none is left to merge into.
            if (row.count < kept_targets) {
                target[g] = {inf, 0};
                return;
            }
        }
        reprice(g);
    };

    MergeQueue queue(glyphs);
    for (size_t g = 1; g < glyphs; ++g) queue.set(g, merge_key(target[g].first, g));
    for (size_t step = 0; step < glyphs - 1 - budget; ++step) {
        const size_t j = queue.top();
        if (j == 0) break;
        const size_t t = target[j].second;
        merged[j] = 1;
        queue.clear(j);
        redirect[j] = t;
        bool recoloured = false;
        if (t != 0) {
            GlyphStats& into = stats[t];
            const GlyphStats& from = stats[j];
            for (size_t s = 0; s < 4; ++s) into.slots[s] += from.slots[s];
            for (size_t r = 0; r < 16; ++r) into.roles[r] += from.roles[r];
            for (size_t s = 0; s < 4; ++s)
                if (!into.colors[s] && from.colors[s]) into.colors[s] = from.colors[s], recoloured = true;
            if (recoloured) ++epoch;
            reprice(t);
            queue.set(t, merge_key(target[t].first, t));
        }
        for (size_t k = 1; k < glyphs; ++k) {
            if (merged[k] || k == t) continue;
            if (target[k].second == j || (recoloured && target[k].second == t)) {
                next_target(k);
                queue.set(k, merge_key(target[k].first, k));
            }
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
    std::vector<uint64_t> survivor_patterns(survivors.size());
    for (size_t k = 0; k < survivors.size(); ++k) survivor_patterns[k] = stats[survivors[k]].pattern;

    // One byte a flag: cells are refitted in parallel, and neighbouring
    // bits of a vector<bool> share a word.
    std::vector<uint8_t> refitted(cells.size(), 0);
    struct Candidate {
        float cost;
        size_t glyph;
        std::optional<uint8_t> own;
    };
    // One candidate list and one row of costs a thread, refilled for each
    // cell.
    struct Scratch {
        std::vector<Candidate> candidates;
        std::vector<float> survivor_costs;
    };
    PerThread<Scratch> scratches([&] {
        Scratch s;
        s.candidates.reserve(survivors.size());
        s.survivor_costs.resize(survivors.size());
        return s;
    });
    tbb::parallel_for(tbb::blocked_range<size_t>(0, cells.size()), [&](const tbb::blocked_range<size_t>& range) {
        Scratch& scratch = scratches.local();
        std::vector<Candidate>& candidates = scratch.candidates;
        std::vector<float>& survivor_costs = scratch.survivor_costs;
        std::array<uint8_t, 64> drawn_pixels;
        for (size_t i = range.begin(); i != range.end(); ++i) {
            const size_t g = map.map[i];
            if (!merged[g]) continue;
            size_t rep = g;
            while (merged[rep]) rep = redirect[rep];
            const CharCell& cell = cells[i];
            const size_t slot = mode.kind == chars_ecm ? cell.background & 3 : 0;
            const auto cell_colours = role_colors(mode, slot, cell.color.value_or(fallback));

            candidates.clear();
            if (!mode.per_char) {
                // Every candidate that shows the own colour shows the cell's;
                // one that doesn't has no pixel in that role, so the cell's
                // colours price every candidate alike.
                std::array<float, 16> weights{};
                for (size_t r = 0; r < roles; ++r)
                    for (size_t q = 0; q < roles; ++q)
                        weights[r * 4 + q] = context.dist[cell_colours[r]][cell_colours[q]];
                shared_costs(mode.kind, cell.pattern, role_terms(mode.kind, weights),
                             survivor_patterns.data(), survivor_patterns.size(), survivor_costs.data());
                for (size_t k = 0; k < survivors.size(); ++k) {
                    std::optional<uint8_t> own;
                    if (shows_own_color(mode.kind, survivor_patterns[k])) own = cell.color.value_or(fallback);
                    candidates.push_back({survivor_costs[k], survivors[k], own});
                }
            } else {
                for (size_t c : survivors) {
                    const GlyphStats& s = stats[c];
                    if (c != 0 && !s.colors[slot]) continue;
                    std::optional<uint8_t> own;
                    if (shows_own_color(mode.kind, s.pattern)) own = s.colors[slot].value_or(fallback);
                    const auto colours = role_colors(mode, slot, own.value_or(fallback));
                    const auto t = transitions(mode.kind, cell.pattern, s.pattern);
                    float cost = 0.0f;
                    for (size_t r = 0; r < roles; ++r)
                        for (size_t q = 0; q < roles; ++q)
                            cost += float(t[r * 4 + q]) * context.dist[cell_colours[r]][colours[q]];
                    candidates.push_back({cost, c, own});
                }
            }
            // The candidates are tried cheapest first: the cost in its total
            // order, then the glyph the cell was merged into, then the lower
            // glyph. That order is strict, so taking the first of the ones
            // left each time tries them as a sort would, and the first try
            // nearly always fits.
            const auto before = [&](const Candidate& a, const Candidate& b) {
                if (total_order_key(a.cost) != total_order_key(b.cost))
                    return total_order_key(a.cost) < total_order_key(b.cost);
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
                const std::optional<CharCell> encoded =
                    encode_cell(mode, cell_pixels_into(mode, drawn, fallback, drawn_pixels));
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
