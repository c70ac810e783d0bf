#include "core/chars/color_search.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include <tbb/parallel_for.h>

#include "core/convert/lanes.h"
#include "core/convert/pair_table.h"

namespace zentaril {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// The smaller of two costs where a NaN gives way to the other operand, as
// std::fmin does, but inlined: the searches call it in their inner loops.
inline float min_cost(float a, float b) { return (b < a || a != a) ? b : a; }

size_t pair_of(uint8_t x, uint8_t y) { return x <= y ? pair_index(x, y) : pair_index(y, x); }

// Floats in their total order: -NaN, -inf ... -0, +0 ... inf, NaN.
uint32_t total_order_key(float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

// Colours ranked by votes: more votes first, the lower colour on equal votes.
void sort_by_votes(std::vector<uint8_t>& colours, const std::array<uint64_t, 16>& votes) {
    std::stable_sort(colours.begin(), colours.end(), [&](uint8_t a, uint8_t b) {
        if (votes[a] != votes[b]) return votes[a] > votes[b];
        return a < b;
    });
}

// Calls `visit` with every k-element combination of positions 0 .. n - 1 in
// lexicographic order (the last position advances first).
template <typename Visit>
void for_each_combination(size_t n, size_t k, Visit&& visit) {
    std::vector<size_t> pos(k);
    for (size_t i = 0; i < k; ++i) pos[i] = i;
    while (true) {
        visit(std::span<const size_t>(pos));
        if (k == 0) return;
        size_t i = k;
        while (i > 0 && pos[i - 1] == n - k + i - 1) --i;
        if (i == 0) return;
        ++pos[i - 1];
        for (size_t j = i; j < k; ++j) pos[j] = pos[j - 1] + 1;
    }
}

std::vector<size_t> free_slots(const std::array<std::optional<uint8_t>, 4>& fixed, size_t slots) {
    std::vector<size_t> out;
    for (size_t s = 0; s < slots; ++s)
        if (!fixed[s]) out.push_back(s);
    return out;
}

std::vector<uint8_t> unfixed_candidates(std::span<const uint8_t> allowed,
                                        const std::array<std::optional<uint8_t>, 4>& fixed,
                                        size_t slots) {
    std::vector<uint8_t> out;
    for (uint8_t c : allowed) {
        bool is_fixed = false;
        for (size_t s = 0; s < slots; ++s) is_fixed = is_fixed || fixed[s] == c;
        if (!is_fixed) out.push_back(c);
    }
    return out;
}

// The pair costs of every multicolor cell turned pair-major once: for cell
// i, plane q holds pair q's cost at each of the cell's 32 pixels. The shared
// colour search prices every trial over all cells; with the planes it takes
// the minima of four pixels at a time.
constexpr size_t mc_pixels = 32;

class McPlanes {
public:
    explicit McPlanes(std::span<const float> costs)
        : cells_(costs.size() / (mc_pixels * pair_count)), planes_(cells_ * pair_count * mc_pixels) {
        tbb::parallel_for(size_t(0), cells_, [&](size_t i) {
            const float* cell = costs.data() + i * mc_pixels * pair_count;
            float* out = planes_.data() + i * pair_count * mc_pixels;
            bool non_negative = true;
            for (size_t p = 0; p < mc_pixels; ++p)
                for (size_t q = 0; q < pair_count; ++q) {
                    out[q * mc_pixels + p] = cell[p * pair_count + q];
                    non_negative &= cell[p * pair_count + q] >= 0.0f;
                }
            if (!non_negative) non_negative_.store(false, std::memory_order_relaxed);
        });
    }
    // True when no cost is negative or not a number (priced costs never
    // are), which lets the search reject a colour by its lane-wise sum.
    [[nodiscard]] bool non_negative() const { return non_negative_.load(std::memory_order_relaxed); }
    [[nodiscard]] size_t cells() const { return cells_; }
    [[nodiscard]] const float* plane(size_t cell, size_t pair) const {
        return planes_.data() + (cell * pair_count + pair) * mc_pixels;
    }

private:
    size_t cells_;
    std::vector<float> planes_;
    std::atomic<bool> non_negative_{true};
};

// The per-pixel minima of cell `i` with own colour `u` beside the shared
// colours (b, c, d), whose own minima are `base`, four pixels at a time;
// gives their lane-wise sum.
float own_minima(const McPlanes& planes, size_t i, const float* base, uint8_t b, uint8_t c, uint8_t d,
                 uint8_t u, float* v) {
    using namespace lanes;
    const float *uu = planes.plane(i, pair_of(u, u)), *bu = planes.plane(i, pair_of(b, u)),
                *cu = planes.plane(i, pair_of(c, u)), *du = planes.plane(i, pair_of(d, u));
    F4 lane_sum = splat(0.0f);
    for (size_t p = 0; p < mc_pixels; p += 4) {
        F4 x = min_skipping_nan(load(base + p), min_skipping_nan(load(uu + p), load(bu + p)));
        x = min_skipping_nan(x, min_skipping_nan(load(cu + p), load(du + p)));
        store(v + p, x);
        lane_sum += x;
    }
    return total(lane_sum);
}

// `best_cell_own_color` of cell `i` from its planes: the same minima, four
// pixels at a time, and the same sums pixel by pixel with the same early stop.
OwnColorChoice planes_own_color(const McPlanes& planes, size_t i, const std::array<uint8_t, 3>& shared,
                                std::span<const uint8_t> candidates) {
    using namespace lanes;
    const uint8_t b = shared[0], c = shared[1], d = shared[2];
    auto plane = [&](size_t pair) { return planes.plane(i, pair); };
    const float *bb = plane(pair_of(b, b)), *bc = plane(pair_of(b, c)), *bd = plane(pair_of(b, d)),
                *cc = plane(pair_of(c, c)), *cd = plane(pair_of(c, d)), *dd = plane(pair_of(d, d));
    const bool non_negative = planes.non_negative();
    alignas(16) float base[mc_pixels];
    float m = 0.0f;
    for (size_t p = 0; p < mc_pixels; p += 4) {
        F4 v = min_skipping_nan(min_skipping_nan(load(bb + p), load(bc + p)),
                                min_skipping_nan(load(bd + p), load(cc + p)));
        v = min_skipping_nan(v, min_skipping_nan(load(cd + p), load(dd + p)));
        store(base + p, v);
    }
    for (size_t p = 0; p < mc_pixels; ++p) m += base[p];
    OwnColorChoice out;
    if (!non_negative || candidates.size() > 16) {
        for (uint8_t u : candidates) {
            alignas(16) float v[mc_pixels];
            own_minima(planes, i, base, b, c, d, u, v);
            float total;
            if (in_order_sum_below(v, mc_pixels, m, total)) m = total, out.color = u, out.chosen = true;
        }
        out.cost = m;
        return out;
    }
    // On costs from +0 up the search's answer is the first candidate whose
    // in-order total is the least of all and below the base's, and that
    // total. The lane-wise sums find a likely winner; its in-order total
    // bounds the answer, and every candidate whose lane sum surely exceeds
    // the bound is out without an in-order sum.
    alignas(16) float v[16][mc_pixels];
    float lane[16];
    size_t likely = 0;
    for (size_t k = 0; k < candidates.size(); ++k) {
        lane[k] = own_minima(planes, i, base, b, c, d, candidates[k], v[k]);
        if (lane[k] < lane[likely]) likely = k;
    }
    auto in_order = [&](size_t k, float stop) {
        float total = 0.0f;
        for (size_t p = 0; p < mc_pixels && !(total > stop); ++p) total += v[k][p];
        return total;
    };
    float bound = m;
    if (!candidates.empty()) bound = std::min(bound, in_order(likely, inf));
    for (size_t k = 0; k < candidates.size(); ++k) {
        if (lane[k] < inf && lane[k] * 0.9999f > bound) continue;
        const float total = in_order(k, bound);
        if (total < m) m = total, out.color = candidates[k], out.chosen = true;
    }
    out.cost = m;
    return out;
}

// The shared colour search prices a few hundred sets of three colours, many
// of them more than once (its single-slot passes come back to sets it has
// seen), and keeps a set only when it costs less than the best so far. A
// set's cost doesn't depend on the order of its colours: every sum starts
// at +0, so the minima's order can't reach the bits. So each set is priced
// once, and on costs from +0 up a set is given up as soon as the cells
// priced so far come above the best: its total could only grow.
class McSharedCosts {
public:
    McSharedCosts(const McPlanes& planes, std::span<const uint8_t> allowed)
        : planes_(planes), allowed_(allowed), cell_cost_(planes.cells()) {}

    // Whether `shared` costs less than `best`, and then its cost.
    bool below(const std::array<uint8_t, 3>& shared, float best, float& cost) {
        std::array<uint8_t, 3> sorted = shared;
        std::sort(sorted.begin(), sorted.end());
        const size_t key = size_t(sorted[0]) << 8 | size_t(sorted[1]) << 4 | sorted[2];
        Entry& entry = memo_[key];
        // A set given up was above a best that has only come down since.
        if (entry.state == given_up) return false;
        if (entry.state == priced) {
            cost = entry.cost;
            return entry.cost < best;
        }
        const std::vector<uint8_t> candidates = mc_cell_candidates(allowed_, shared);
        const size_t cells = planes_.cells();
        const size_t block = planes_.non_negative() ? block_cells : cells;
        float total = -0.0f;
        for (size_t start = 0; start < cells; start += block) {
            const size_t end = std::min(cells, start + block);
            tbb::parallel_for(start, end, [&](size_t i) {
                cell_cost_[i] = planes_own_color(planes_, i, shared, candidates).cost;
            });
            for (size_t i = start; i < end; ++i) total += cell_cost_[i];
            if (end < cells && total > best) {
                entry.state = given_up;
                return false;
            }
        }
        entry = {total, priced};
        cost = total;
        return total < best;
    }

private:
    static constexpr size_t block_cells = 128;
    static constexpr uint8_t unknown = 0, priced = 1, given_up = 2;
    struct Entry {
        float cost = 0.0f;
        uint8_t state = unknown;
    };
    const McPlanes& planes_;
    std::span<const uint8_t> allowed_;
    std::vector<float> cell_cost_;
    std::array<Entry, 4096> memo_{};
};

CharColors search_hires(std::span<const float> costs, size_t ppc, uint16_t allowed_mask,
                        const std::array<std::optional<uint8_t>, 4>& fixed) {
    const std::vector<float> sums = cell_pair_sums(costs, ppc);
    const size_t cells = sums.size() / pair_count;
    const std::vector<uint8_t> allowed = allowed_color_list(allowed_mask);
    const std::vector<uint8_t> backgrounds = fixed[0] ? std::vector<uint8_t>{*fixed[0]} : allowed;

    std::vector<float> cell_cost(cells);
    uint8_t bg = backgrounds.front();
    float best = inf;
    for (uint8_t e : backgrounds) {
        tbb::parallel_for(size_t(0), cells, [&](size_t i) {
            const float* row = sums.data() + i * pair_count;
            float m = row[pair_index(e, e)];
            for (uint8_t c : allowed) m = min_cost(m, row[pair_of(e, c)]);
            cell_cost[i] = m;
        });
        float total = -0.0f;
        for (float v : cell_cost) total += v;
        if (total < best) best = total, bg = e;
    }
    CharColors out;
    out.shared = {bg, 0, 0, 0};
    out.masks.resize(cells);
    tbb::parallel_for(size_t(0), cells, [&](size_t i) {
        const float* row = sums.data() + i * pair_count;
        uint8_t own = allowed.front();
        float m = row[pair_of(bg, own)];
        for (uint8_t c : allowed)
            if (row[pair_of(bg, c)] < m) m = row[pair_of(bg, c)], own = c;
        out.masks[i] = uint16_t(1u << bg | 1u << own);
    });
    return out;
}

CharColors search_multi(std::span<const float> costs, const std::array<uint64_t, 16>& votes,
                        uint16_t allowed_mask, const std::array<std::optional<uint8_t>, 4>& fixed) {
    const std::vector<uint8_t> allowed = allowed_color_list(allowed_mask);
    std::array<uint8_t, 3> base{};
    for (size_t s = 0; s < 3; ++s) base[s] = fixed[s].value_or(0);
    const std::vector<size_t> slots = free_slots(fixed, 3);
    std::vector<uint8_t> sorted = unfixed_candidates(allowed, fixed, 3);
    sort_by_votes(sorted, votes);
    const size_t cut = std::min<size_t>(sorted.size(), 8);
    const size_t k = std::min(cut, slots.size());
    for (size_t j = k; j < slots.size(); ++j) base[slots[j]] = allowed.front();

    const McPlanes planes(costs);
    McSharedCosts prices(planes, allowed);
    std::array<uint8_t, 3> current = base;
    float best = inf;
    bool have = false;
    for_each_combination(cut, k, [&](std::span<const size_t> pos) {
        std::array<uint8_t, 3> trial = base;
        for (size_t j = 0; j < k; ++j) trial[slots[j]] = sorted[pos[j]];
        float cost;
        if (!have) current = trial, have = true;
        if (prices.below(trial, best, cost)) best = cost, current = trial;
    });
    // Single-slot changes over every candidate, not only the most voted:
    // a rarely nearest colour can still be the best shared one.
    for (size_t pass = 0; pass < 3; ++pass) {
        bool lowered = false;
        for (size_t slot : slots)
            for (uint8_t c : sorted) {
                if (c == current[0] || c == current[1] || c == current[2]) continue;
                std::array<uint8_t, 3> trial = current;
                trial[slot] = c;
                float cost;
                if (prices.below(trial, best, cost)) best = cost, current = trial, lowered = true;
            }
        if (!lowered) break;
    }
    // The most voted free colour goes to the lowest free slot.
    std::vector<uint8_t> chosen;
    for (size_t j = 0; j < k; ++j) chosen.push_back(current[slots[j]]);
    sort_by_votes(chosen, votes);
    for (size_t j = 0; j < k; ++j) current[slots[j]] = chosen[j];

    const size_t ppc = 32;
    const size_t cells = costs.size() / (ppc * pair_count);
    const std::vector<uint8_t> candidates = mc_cell_candidates(allowed, current);
    CharColors out;
    out.shared = {current[0], current[1], current[2], 0};
    out.masks.resize(cells);
    const uint16_t shared_bits = uint16_t(1u << current[0] | 1u << current[1] | 1u << current[2]);
    tbb::parallel_for(size_t(0), cells, [&](size_t i) {
        const OwnColorChoice choice = planes_own_color(planes, i, current, candidates);
        out.masks[i] = choice.chosen ? uint16_t(shared_bits | 1u << choice.color) : shared_bits;
    });
    return out;
}

CharColors search_ecm(std::span<const float> costs, size_t ppc, const std::array<uint64_t, 16>& votes,
                      uint16_t allowed_mask, const std::array<std::optional<uint8_t>, 4>& fixed) {
    const std::vector<float> sums = cell_pair_sums(costs, ppc);
    const size_t cells = sums.size() / pair_count;
    const std::vector<uint8_t> allowed = allowed_color_list(allowed_mask);

    // For every cell and background: the best own colour and the cost; the
    // cost vectors lie background by background, cells in order.
    std::vector<float> vectors(16 * cells);
    std::vector<uint8_t> owns(16 * cells);
    tbb::parallel_for(size_t(0), cells, [&](size_t i) {
        const float* row = sums.data() + i * pair_count;
        for (uint8_t b = 0; b < 16; ++b) {
            uint8_t f = allowed.front();
            float m = row[pair_of(b, f)];
            for (uint8_t c : allowed)
                if (row[pair_of(b, c)] < m) m = row[pair_of(b, c)], f = c;
            owns[b * cells + i] = f;
            vectors[b * cells + i] = min_cost(row[pair_index(b, b)], m);
        }
    });

    std::array<uint8_t, 4> base{};
    for (size_t s = 0; s < 4; ++s) base[s] = fixed[s].value_or(0);
    const std::vector<size_t> slots = free_slots(fixed, 4);
    const std::vector<uint8_t> candidates = unfixed_candidates(allowed, fixed, 4);
    const size_t k = std::min(candidates.size(), slots.size());
    for (size_t j = k; j < slots.size(); ++j) base[slots[j]] = allowed.front();

    std::vector<std::array<uint8_t, 4>> sets;
    for_each_combination(candidates.size(), k, [&](std::span<const size_t> pos) {
        std::array<uint8_t, 4> set = base;
        for (size_t j = 0; j < k; ++j) set[slots[j]] = candidates[pos[j]];
        sets.push_back(set);
    });
    std::vector<float> prices(sets.size());
    tbb::parallel_for(size_t(0), sets.size(), [&](size_t t) {
        const auto& set = sets[t];
        const float* v0 = vectors.data() + set[0] * cells;
        const float* v1 = vectors.data() + set[1] * cells;
        const float* v2 = vectors.data() + set[2] * cells;
        const float* v3 = vectors.data() + set[3] * cells;
        float total = -0.0f;
        for (size_t i = 0; i < cells; ++i)
            total += min_cost(min_cost(v0[i], v1[i]), min_cost(v2[i], v3[i]));
        prices[t] = total;
    });
    size_t winner = 0;
    for (size_t t = 1; t < sets.size(); ++t)
        if (total_less(prices[t], prices[winner])) winner = t;
    std::array<uint8_t, 4> shared = sets[winner];
    std::vector<uint8_t> chosen;
    for (size_t j = 0; j < k; ++j) chosen.push_back(shared[slots[j]]);
    sort_by_votes(chosen, votes);
    for (size_t j = 0; j < k; ++j) shared[slots[j]] = chosen[j];

    CharColors out;
    out.shared = shared;
    out.masks.resize(cells);
    tbb::parallel_for(size_t(0), cells, [&](size_t i) {
        size_t slot = 0;
        for (size_t s = 1; s < 4; ++s)
            if (total_less(vectors[shared[s] * cells + i], vectors[shared[slot] * cells + i])) slot = s;
        const uint8_t back = shared[slot];
        out.masks[i] = uint16_t(1u << back | 1u << owns[back * cells + i]);
    });
    return out;
}

// Adds the pair sums of `pixels` pixels (136 costs each) to `sums`: for
// each pixel, the cheaper of each pair's two single colours, pair by pair in
// table order (a, b >= a), eight pairs at a time (a row's last lanes spill
// into the next row, which then writes them again), then each pair's sum
// grows by the cheapest of the pair and that, eight pairs at a time (136 is
// 17 eights). Every lane runs the scalar operations in their order.
constexpr size_t prefetch_pixels = 6;

ZENTARIL_WIDE void add_cell_pair_sums(const float* px, size_t pixels, float* sums) {
    using lanes::F8, lanes::F8u, lanes::M8;
    std::fill(sums, sums + pair_count, 0.0f);
    alignas(32) float single[16 + 7] = {};
    alignas(32) float own[pair_count + 7];
    for (size_t n = 0; n < pixels; ++n, px += pair_count) {
        // The costs come straight from memory: ask for a later pixel's
        // now, so that its loads don't wait.
        if (n + prefetch_pixels < pixels)
            for (size_t line = 0; line < pair_count * sizeof(float); line += 64)
                __builtin_prefetch(reinterpret_cast<const char*>(px + prefetch_pixels * pair_count) + line);
        for (size_t a = 0; a < 16; ++a) single[a] = px[pair_index(a, a)];
        size_t p = 0;
        for (size_t a = 0; a < 16; p += 16 - a, ++a) {
            const F8 first = F8{} + single[a];
            for (size_t b = a; b < 16; b += 8) {
                const F8 other = *(const F8u*)(single + b);
                const M8 take = (other < first) | (first != first);
                *(F8u*)(own + p + (b - a)) = take ? other : first;
            }
        }
        for (size_t q = 0; q < pair_count; q += 8) {
            const F8 pair = *(const F8u*)(px + q), cheap = *(const F8u*)(own + q);
            const M8 take = (cheap < pair) | (pair != pair);
            *(F8u*)(sums + q) = *(const F8u*)(sums + q) + (take ? cheap : pair);
        }
    }
}

}  // namespace

std::vector<uint8_t> allowed_color_list(uint16_t mask) {
    std::vector<uint8_t> out;
    for (uint8_t c = 0; c < 16; ++c)
        if (mask >> c & 1) out.push_back(c);
    if (out.empty()) out.push_back(0);
    return out;
}

std::vector<float> cell_pair_sums(std::span<const float> costs, size_t pixels_per_cell) {
    const size_t per_cell = pixels_per_cell * pair_count;
    const size_t cells = per_cell == 0 ? 0 : (costs.size() + per_cell - 1) / per_cell;
    std::vector<float> out(cells * pair_count);
    tbb::parallel_for(size_t(0), cells, [&](size_t i) {
        const size_t begin = i * per_cell, end = std::min(costs.size(), begin + per_cell);
        add_cell_pair_sums(costs.data() + begin, (end - begin) / pair_count, out.data() + i * pair_count);
    });
    return out;
}

std::vector<uint8_t> mc_cell_candidates(std::span<const uint8_t> allowed,
                                        const std::array<uint8_t, 3>& shared) {
    std::vector<uint8_t> out;
    for (uint8_t c : allowed)
        if (c < 8 && c != shared[0] && c != shared[1] && c != shared[2]) out.push_back(c);
    return out;
}

OwnColorChoice best_cell_own_color(std::span<const float> cell_costs,
                                   const std::array<uint8_t, 3>& shared,
                                   std::span<const uint8_t> candidates) {
    const uint8_t b = shared[0], c = shared[1], d = shared[2];
    const size_t pixels = cell_costs.size() / pair_count;
    std::array<float, 64> base{};
    OwnColorChoice out;
    out.cost = 0.0f;
    const size_t bb = pair_of(b, b), bc = pair_of(b, c), bd = pair_of(b, d), cc = pair_of(c, c),
                 cd = pair_of(c, d), dd = pair_of(d, d);
    float m = 0.0f;
    for (size_t p = 0; p < pixels && p < base.size(); ++p) {
        const float* px = cell_costs.data() + p * pair_count;
        float v = min_cost(min_cost(px[bb], px[bc]), min_cost(px[bd], px[cc]));
        v = min_cost(v, min_cost(px[cd], px[dd]));
        base[p] = v;
        m += v;
    }
    for (uint8_t u : candidates) {
        const size_t uu = pair_of(u, u), bu = pair_of(b, u), cu = pair_of(c, u), du = pair_of(d, u);
        float total = 0.0f;
        bool gave_up = false;
        for (size_t p = 0; p < pixels && p < base.size(); ++p) {
            const float* px = cell_costs.data() + p * pair_count;
            float v = min_cost(base[p], min_cost(px[uu], px[bu]));
            v = min_cost(v, min_cost(px[cu], px[du]));
            total += v;
            if (total >= m) {
                gave_up = true;
                break;
            }
        }
        if (!gave_up && total < m) m = total, out.color = u, out.chosen = true;
    }
    out.cost = m;
    return out;
}

float mc_shared_cost(std::span<const float> costs, std::span<const uint8_t> allowed,
                     const std::array<uint8_t, 3>& shared) {
    const size_t per_cell = 32 * pair_count;
    const size_t cells = costs.size() / per_cell;
    const std::vector<uint8_t> candidates = mc_cell_candidates(allowed, shared);
    std::vector<float> cell_cost(cells);
    tbb::parallel_for(size_t(0), cells, [&](size_t i) {
        cell_cost[i] = best_cell_own_color(costs.subspan(i * per_cell, per_cell), shared, candidates).cost;
    });
    float total = -0.0f;
    for (float v : cell_cost) total += v;
    return total;
}

CharColors search_char_colors(uint8_t kind, std::span<const float> costs, size_t pixels_per_cell,
                              const std::array<uint64_t, 16>& votes, uint16_t allowed,
                              const std::array<std::optional<uint8_t>, 4>& fixed) {
    switch (kind) {
        case 1: return search_multi(costs, votes, allowed, fixed);
        case 2: return search_ecm(costs, pixels_per_cell, votes, allowed, fixed);
        default: return search_hires(costs, pixels_per_cell, allowed, fixed);
    }
}

}  // namespace zentaril
