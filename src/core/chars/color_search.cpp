#include "core/chars/color_search.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <tbb/parallel_for.h>

#include "core/convert/lanes/lanes.h"
#include "core/convert/cells/pair_costs.h"
#include "core/convert/dither/pair_table.h"
#include "core/total_order.h"

namespace zentaril {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// The smaller of two costs where a NaN gives way to the other operand, as
// std::fmin does, but inlined: the searches call it in their inner loops.
inline float min_cost(float a, float b) { return (b < a || a != a) ? b : a; }

size_t pair_of(uint8_t x, uint8_t y) { return x <= y ? pair_index(x, y) : pair_index(y, x); }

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

// The multicolor shared colour search prices a few hundred cells under
// each of some hundred sets of three colours. Priced set by set, every set
// would fetch each cell's costs from memory again; so the sets are priced
// in batches, a group of eight cells at a time for every set of the batch,
// the group's costs turned pair-major once with the eight cells side by
// side: lane n of a plane is cell n's cost of one pair at one pixel, and a
// lane-wise sum over the pixels is each cell's sum in pixel order.
constexpr size_t mc_pixels = 32;
constexpr size_t mc_lanes = 8;
constexpr size_t mc_plane = mc_pixels * mc_lanes;
constexpr size_t mc_group_floats = pair_count * mc_plane;

// Lays cells 8g .. 8g + 7 out in `out` as above (cells from `cells` on read
// as 0) and tells whether none of their costs is negative or not a number.
ZENTARIL_WIDE bool gather_group(const float* costs, size_t cells, size_t g, float* out) {
    using lanes::F8, lanes::F8u, lanes::M8;
    static const float nothing[pair_count] = {};
    const float* rows[mc_lanes];
    for (size_t n = 0; n < mc_lanes; ++n) {
        const size_t cell = g * mc_lanes + n;
        rows[n] = cell < cells ? costs + cell * mc_pixels * pair_count : nullptr;
    }
    M8 sound = M8{} - 1;
    const F8 zero = F8{};
    for (size_t p = 0; p < mc_pixels; ++p) {
        const float* r[mc_lanes];
        for (size_t n = 0; n < mc_lanes; ++n) r[n] = rows[n] ? rows[n] + p * pair_count : nothing;
        for (size_t q = 0; q < pair_count; q += 8) {
            const F8 r0 = *(const F8u*)(r[0] + q), r1 = *(const F8u*)(r[1] + q),
                     r2 = *(const F8u*)(r[2] + q), r3 = *(const F8u*)(r[3] + q),
                     r4 = *(const F8u*)(r[4] + q), r5 = *(const F8u*)(r[5] + q),
                     r6 = *(const F8u*)(r[6] + q), r7 = *(const F8u*)(r[7] + q);
            sound &= (r0 >= zero) & (r1 >= zero) & (r2 >= zero) & (r3 >= zero) & (r4 >= zero) &
                     (r5 >= zero) & (r6 >= zero) & (r7 >= zero);
            float* o = out + q * mc_plane + p * mc_lanes;
            lanes::store_transposed(r, q, o, mc_plane);
        }
    }
    bool all = true;
    for (size_t n = 0; n < mc_lanes; ++n) all = all && sound[n] != 0;
    return all;
}

// The pairs a set of shared colours (b, c, d) prices a cell with: its six
// own pairs, then four for each own colour the cell may take.
struct McSetPairs {
    std::array<uint8_t, 6> shared{};
    std::array<std::array<uint8_t, 4>, 8> own{};
    std::vector<uint8_t> candidates;
};

McSetPairs set_pairs(const std::array<uint8_t, 3>& set, std::span<const uint8_t> allowed) {
    const uint8_t b = set[0], c = set[1], d = set[2];
    McSetPairs out;
    out.shared = {uint8_t(pair_of(b, b)), uint8_t(pair_of(b, c)), uint8_t(pair_of(b, d)),
                  uint8_t(pair_of(c, c)), uint8_t(pair_of(c, d)), uint8_t(pair_of(d, d))};
    out.candidates = mc_cell_candidates(allowed, set);
    for (size_t j = 0; j < out.candidates.size(); ++j) {
        const uint8_t u = out.candidates[j];
        out.own[j] = {uint8_t(pair_of(u, u)), uint8_t(pair_of(b, u)), uint8_t(pair_of(c, u)),
                      uint8_t(pair_of(d, u))};
    }
    return out;
}

// `best_cell_own_color` of the eight cells of a group laid out by
// `gather_group`, on costs from +0 up: there the in-order sums can only
// grow, so a candidate is kept exactly when its whole sum is below the
// least so far, and the pixel minima may be taken in any order (signed
// zeros can't reach a sum that starts at +0). Writes each cell's cost and
// the position of its own colour among the candidates, or -1.
ZENTARIL_WIDE void price_group(const float* planes, const McSetPairs& set, float* cost, int32_t* choice) {
    using lanes::F8, lanes::F8u, lanes::M8;
    const float *bb = planes + set.shared[0] * mc_plane, *bc = planes + set.shared[1] * mc_plane,
                *bd = planes + set.shared[2] * mc_plane, *cc = planes + set.shared[3] * mc_plane,
                *cd = planes + set.shared[4] * mc_plane, *dd = planes + set.shared[5] * mc_plane;
    alignas(32) float base[mc_plane];
    F8 least = F8{};
    for (size_t p = 0; p < mc_plane; p += mc_lanes) {
        const F8 v0 = *(const F8u*)(bb + p), v1 = *(const F8u*)(bc + p), v2 = *(const F8u*)(bd + p),
                 v3 = *(const F8u*)(cc + p), v4 = *(const F8u*)(cd + p), v5 = *(const F8u*)(dd + p);
        const F8 m01 = v1 < v0 ? v1 : v0, m23 = v3 < v2 ? v3 : v2, m45 = v5 < v4 ? v5 : v4;
        const F8 m03 = m23 < m01 ? m23 : m01;
        const F8 x = m45 < m03 ? m45 : m03;
        *(F8u*)(base + p) = x;
        least += x;
    }
    M8 chosen = M8{} - 1;
    const size_t k = set.candidates.size();
    for (size_t j = 0; j < k; ++j) {
        const auto& q = set.own[j];
        const float *uu = planes + q[0] * mc_plane, *bu = planes + q[1] * mc_plane,
                    *cu = planes + q[2] * mc_plane, *du = planes + q[3] * mc_plane;
        F8 sum = F8{};
        for (size_t p = 0; p < mc_plane; p += mc_lanes) {
            const F8 x = *(const F8u*)(base + p), w0 = *(const F8u*)(uu + p),
                     w1 = *(const F8u*)(bu + p), w2 = *(const F8u*)(cu + p),
                     w3 = *(const F8u*)(du + p);
            const F8 m01 = w1 < w0 ? w1 : w0, m23 = w3 < w2 ? w3 : w2;
            const F8 y = m01 < x ? m01 : x;
            sum += m23 < y ? m23 : y;
        }
        const M8 lower = sum < least;
        least = lower ? sum : least;
        chosen = lower ? M8{} + int32_t(j) : chosen;
    }
    *(F8u*)cost = least;
    std::memcpy(choice, &chosen, sizeof chosen);
}

// The prices of sets of three shared colours, each set priced once (its
// cost doesn't depend on the order of its colours: every sum starts at +0,
// so the minima's order can't reach the bits). On costs from +0 up the
// prices come in batches as above, and a batch gives a set up as soon as
// the cells priced so far come above the best so far: its total could only
// grow. Otherwise every set is priced alone and in full, cell by cell with
// `best_cell_own_color`.
class McPrices {
public:
    using Set = std::array<uint8_t, 3>;

    McPrices(std::span<const float> costs, std::span<const uint8_t> allowed)
        : costs_(costs), allowed_(allowed), cells_(costs.size() / (mc_pixels * pair_count)),
          groups_((cells_ + mc_lanes - 1) / mc_lanes) {}

    // Prices the sets of `sets` not priced yet against the best so far, all
    // in one batch; the search calls it with the sets it is about to try.
    void prepare(std::span<const Set> sets, float best) {
        if (!trusted_) return;
        // The first batch prices every cell: it alone can find untrusted costs.
        if (!checked_) best = std::numeric_limits<float>::infinity();
        checked_ = true;
        std::vector<Set> fresh;
        for (const Set& s : sets) {
            Entry& e = entry(s);
            if (e.state != unknown) continue;
            e.state = queued;
            fresh.push_back(s);
        }
        if (fresh.empty()) return;
        std::vector<float> totals(fresh.size(), -0.0f);
        std::vector<uint8_t> alive(fresh.size(), 1);
        std::vector<int32_t> choices(fresh.size() * groups_ * mc_lanes);
        const bool sound = run(fresh, best, totals, alive, choices.data());
        for (size_t t = 0; t < fresh.size(); ++t) {
            Entry& e = entry(fresh[t]);
            e = sound ? Entry{totals[t], alive[t] ? priced : given_up} : Entry{};
            if (!sound || !alive[t]) continue;
            // A priced set keeps its cells' own colours: the last set the
            // search keeps is one of them, and its masks come from there.
            e.choices = int32_t(kept_choices_.size());
            const int32_t* from = choices.data() + t * groups_ * mc_lanes;
            kept_choices_.emplace_back(from, from + cells_);
        }
        if (!sound) trusted_ = false;
    }

    [[nodiscard]] bool known(const Set& s) { return entry(s).state != unknown; }

    // Whether `s` costs less than `best`, and then its cost.
    bool below(const Set& s, float best, float& cost) {
        Entry& e = entry(s);
        if (e.state == unknown && trusted_) {
            prepare(std::span<const Set>(&s, 1), best);
            return below(s, best, cost);
        }
        // A set given up was above a best that has only come down since.
        if (e.state == given_up) return false;
        if (e.state == unknown) e = {mc_shared_cost(costs_, allowed_, s), priced};
        cost = e.cost;
        return e.cost < best;
    }

    // Each cell's colour mask under the shared colours `s`.
    std::vector<uint16_t> masks(const Set& s) {
        if (trusted_ && entry(s).state != priced) {
            entry(s) = Entry{};
            std::array<Set, 1> one{s};
            prepare(one, std::numeric_limits<float>::infinity());
        }
        const McSetPairs pairs = set_pairs(s, allowed_);
        const uint16_t shared_bits = uint16_t(1u << s[0] | 1u << s[1] | 1u << s[2]);
        std::vector<uint16_t> out(cells_);
        if (!trusted_) {
            const size_t per_cell = mc_pixels * pair_count;
            tbb::parallel_for(size_t(0), cells_, [&](size_t i) {
                const OwnColorChoice choice =
                    best_cell_own_color(costs_.subspan(i * per_cell, per_cell), s, pairs.candidates);
                out[i] = choice.chosen ? uint16_t(shared_bits | 1u << choice.color) : shared_bits;
            });
            return out;
        }
        const std::vector<int8_t>& choices = kept_choices_[size_t(entry(s).choices)];
        for (size_t i = 0; i < cells_; ++i)
            out[i] = choices[i] < 0 ? shared_bits
                                    : uint16_t(shared_bits | 1u << pairs.candidates[size_t(choices[i])]);
        return out;
    }

private:
    static constexpr size_t block_groups = 16;
    static constexpr uint8_t unknown = 0, priced = 1, given_up = 2, queued = 3;
    struct Entry {
        float cost = 0.0f;
        uint8_t state = unknown;
        int32_t choices = -1;
    };

    Entry& entry(const Set& s) {
        Set sorted = s;
        std::sort(sorted.begin(), sorted.end());
        return memo_[size_t(sorted[0]) << 8 | size_t(sorted[1]) << 4 | sorted[2]];
    }

    // Prices `sets` group by group, adding each cell's cost to the set's
    // total in cell order; a set whose total comes above `best` before the
    // last cell is given up (`alive` cleared). Gives whether every cost was
    // from +0 up; `choices` takes each set's cells' own colour positions.
    bool run(std::span<const Set> sets, float best, std::vector<float>& totals, std::vector<uint8_t>& alive,
             int32_t* choices) {
        std::vector<McSetPairs> pairs;
        for (const Set& s : sets) pairs.push_back(set_pairs(s, allowed_));
        const size_t padded = groups_ * mc_lanes;
        std::vector<float> cell_cost(sets.size() * padded);
        // While no set can be given up the whole picture is one block.
        const size_t block = best < std::numeric_limits<float>::infinity() ? block_groups : groups_;
        for (size_t start = 0; start < groups_; start += block) {
            const size_t end = std::min(groups_, start + block);
            tbb::parallel_for(start, end, [&](size_t g) {
                float* planes = planes_.get() + g * mc_group_floats;
                // A group is gathered while it is priced the first time,
                // straight from the costs into the planes the later
                // batches read.
                if (!gathered_[g]) {
                    if (!gather_group(costs_.data(), cells_, g, planes))
                        unsound_.store(true, std::memory_order_relaxed);
                    gathered_[g] = 1;
                }
                for (size_t t = 0; t < sets.size(); ++t)
                    if (alive[t])
                        price_group(planes, pairs[t], cell_cost.data() + t * padded + g * mc_lanes,
                                    choices + t * padded + g * mc_lanes);
            });
            const size_t last = std::min(cells_, end * mc_lanes);
            for (size_t t = 0; t < sets.size(); ++t) {
                if (!alive[t]) continue;
                for (size_t i = start * mc_lanes; i < last; ++i) totals[t] += cell_cost[t * padded + i];
                if (last < cells_ && totals[t] > best) alive[t] = 0;
            }
        }
        return !unsound_.load(std::memory_order_relaxed);
    }

    std::span<const float> costs_;
    std::span<const uint8_t> allowed_;
    size_t cells_, groups_;
    bool trusted_ = true, checked_ = false;
    std::array<Entry, 4096> memo_{};
    std::vector<std::vector<int8_t>> kept_choices_;
    // Every group laid out pair-major (`gather_group`), the costs staying the
    // same through the search; each float is written when its group is
    // first gathered, so the buffer is not zeroed first.
    std::unique_ptr<float[]> planes_ = std::make_unique_for_overwrite<float[]>(groups_ * mc_group_floats);
    std::vector<uint8_t> gathered_ = std::vector<uint8_t>(groups_);
    // Whether a gathered cost was negative or not a number.
    std::atomic<bool> unsound_{false};
};

CharColors search_hires(std::span<const float> sums, uint16_t allowed_mask,
                        const std::array<std::optional<uint8_t>, 4>& fixed) {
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

    McPrices prices(costs, allowed);
    std::vector<std::array<uint8_t, 3>> trials;
    for_each_combination(cut, k, [&](std::span<const size_t> pos) {
        std::array<uint8_t, 3> trial = base;
        for (size_t j = 0; j < k; ++j) trial[slots[j]] = sorted[pos[j]];
        trials.push_back(trial);
    });
    prices.prepare(trials, inf);
    std::array<uint8_t, 3> current = base;
    float best = inf;
    bool have = false;
    for (const std::array<uint8_t, 3>& trial : trials) {
        float cost;
        if (!have) current = trial, have = true;
        if (prices.below(trial, best, cost)) best = cost, current = trial;
    }
    // Single-slot changes over every candidate, not only the most voted:
    // a rarely nearest colour can still be the best shared one.
    auto taken = [&](uint8_t c) { return c == current[0] || c == current[1] || c == current[2]; };
    for (size_t pass = 0; pass < 3; ++pass) {
        bool lowered = false;
        for (size_t si = 0; si < slots.size(); ++si)
            for (size_t ci = 0; ci < sorted.size(); ++ci) {
                if (taken(sorted[ci])) continue;
                std::array<uint8_t, 3> trial = current;
                trial[slots[si]] = sorted[ci];
                if (!prices.known(trial)) {
                    // The rest of the pass as it goes while no trial wins,
                    // priced in one batch.
                    std::vector<std::array<uint8_t, 3>> ahead;
                    for (size_t sj = si; sj < slots.size(); ++sj)
                        for (size_t cj = sj == si ? ci : 0; cj < sorted.size(); ++cj) {
                            if (taken(sorted[cj])) continue;
                            ahead.push_back(current);
                            ahead.back()[slots[sj]] = sorted[cj];
                        }
                    prices.prepare(ahead, best);
                }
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

    CharColors out;
    out.shared = {current[0], current[1], current[2], 0};
    out.masks = prices.masks(current);
    return out;
}

// For every colour x, adds to sums[x] the cheapest of x and the three
// colours `others` in each cell, cells in order; `rows` holds 16 costs a
// cell, one a background. The costs run from +0 to infinity, so the
// cheapest doesn't depend on the order of the comparisons.
ZENTARIL_WIDE void add_fourth_colour_sums(const float* rows, size_t cells, const uint8_t* others,
                                          float* sums) {
    using lanes::F8, lanes::F8u;
    F8 low = *(const F8u*)sums, high = *(const F8u*)(sums + 8);
    for (size_t i = 0; i < cells; ++i, rows += 16) {
        float m = rows[others[0]];
        m = rows[others[1]] < m ? rows[others[1]] : m;
        m = rows[others[2]] < m ? rows[others[2]] : m;
        const F8 three = F8{} + m, r0 = *(const F8u*)rows, r1 = *(const F8u*)(rows + 8);
        low += r0 < three ? r0 : three;
        high += r1 < three ? r1 : three;
    }
    *(F8u*)sums = low;
    *(F8u*)(sums + 8) = high;
}

CharColors search_ecm(std::span<const float> sums, const std::array<uint64_t, 16>& votes,
                      uint16_t allowed_mask, const std::array<std::optional<uint8_t>, 4>& fixed) {
    const size_t cells = sums.size() / pair_count;
    const std::vector<uint8_t> allowed = allowed_color_list(allowed_mask);

    // For every cell and background: the best own colour and the cost, 16
    // a cell.
    std::vector<float> rows(16 * cells);
    std::vector<uint8_t> owns(16 * cells);
    std::atomic<bool> ordinary{true};
    tbb::parallel_for(size_t(0), cells, [&](size_t i) {
        const float* row = sums.data() + i * pair_count;
        bool fine = true;
        for (uint8_t b = 0; b < 16; ++b) {
            uint8_t f = allowed.front();
            float m = row[pair_of(b, f)];
            for (uint8_t c : allowed)
                if (row[pair_of(b, c)] < m) m = row[pair_of(b, c)], f = c;
            owns[i * 16 + b] = f;
            rows[i * 16 + b] = min_cost(row[pair_index(b, b)], m);
            // From +0 to infinity, no -0 and no NaN.
            fine = fine && std::bit_cast<uint32_t>(rows[i * 16 + b]) <= 0x7F800000u;
        }
        if (!fine) ordinary.store(false, std::memory_order_relaxed);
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
    if (ordinary.load(std::memory_order_relaxed) && k > 0) {
        // Sets that differ only in the last chosen colour lie side by side
        // (combinations in lexicographic order): one pass over the cells
        // prices them all, a lane a fourth colour.
        const size_t last = slots[k - 1];
        std::vector<size_t> starts;
        for (size_t t = 0; t < sets.size(); ++t)
            if (t == 0 || [&] {
                    for (size_t s = 0; s < 4; ++s)
                        if (s != last && sets[t][s] != sets[t - 1][s]) return true;
                    return false;
                }())
                starts.push_back(t);
        starts.push_back(sets.size());
        tbb::parallel_for(size_t(0), starts.size() - 1, [&](size_t r) {
            const std::array<uint8_t, 4>& set = sets[starts[r]];
            std::array<uint8_t, 3> others{};
            for (size_t s = 0, n = 0; s < 4; ++s)
                if (s != last) others[n++] = set[s];
            alignas(32) float lane_sums[16];
            std::fill(lane_sums, lane_sums + 16, -0.0f);
            add_fourth_colour_sums(rows.data(), cells, others.data(), lane_sums);
            for (size_t t = starts[r]; t < starts[r + 1]; ++t) prices[t] = lane_sums[sets[t][last]];
        });
    } else {
        tbb::parallel_for(size_t(0), sets.size(), [&](size_t t) {
            const auto& set = sets[t];
            float total = -0.0f;
            for (size_t i = 0; i < cells; ++i) {
                const float* r = rows.data() + i * 16;
                total += min_cost(min_cost(r[set[0]], r[set[1]]), min_cost(r[set[2]], r[set[3]]));
            }
            prices[t] = total;
        });
    }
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
        const float* r = rows.data() + i * 16;
        size_t slot = 0;
        for (size_t s = 1; s < 4; ++s)
            if (total_less(r[shared[s]], r[shared[slot]])) slot = s;
        const uint8_t back = shared[slot];
        out.masks[i] = uint16_t(1u << back | 1u << owns[i * 16 + back]);
    });
    return out;
}

// Adds the pair sums of `pixels` pixels (136 costs each) to `sums` (which
// the caller starts at +0 for a cell's first pixel): for
// each pixel, the cheaper of each pair's two single colours, pair by pair in
// table order (a, b >= a), eight pairs at a time (a row's last lanes spill
// into the next row, which then writes them again), then each pair's sum
// grows by the cheapest of the pair and that, eight pairs at a time (136 is
// 17 eights). Every lane runs the scalar operations in their order.
constexpr size_t prefetch_pixels = 6;

ZENTARIL_WIDE void add_cell_pair_sums(const float* px, size_t pixels, float* sums) {
    using lanes::F8, lanes::F8u, lanes::M8;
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
        std::fill(out.data() + i * pair_count, out.data() + (i + 1) * pair_count, 0.0f);
        add_cell_pair_sums(costs.data() + begin, (end - begin) / pair_count, out.data() + i * pair_count);
    });
    return out;
}

std::vector<float> cell_pair_sums_of_pixels(std::span<const Lab> pixels, size_t width, size_t height,
                                             const PaletteLab& palette, size_t cell_w, size_t cell_h,
                                             const DitherContext& context, float weight) {
    const size_t cols = width / cell_w, rows = height / cell_h;
    std::vector<float> out(cols * rows * pair_count);
    // The pricer of the context and of the none context a busy cell falls
    // back to, as the pair cost table chooses them.
    const PairPricer pricer(context, palette, weight);
    const PairPricer plain(none_context(), palette, weight);
    // A cell's prices go through a small buffer a run of pixels at a time
    // and into the cell's sums while they are still in the first-level
    // cache: the whole picture's table (136 floats a pixel) is never
    // written, nor read back from memory.
    constexpr size_t run = 16;
    tbb::parallel_for(size_t(0), cols * rows, [&](size_t k) {
        const size_t x = (k % cols) * cell_w, y = (k / cols) * cell_h;
        const DitherContext& local = context_for_region(context, pixels, width, x, y, cell_w, cell_h);
        const PairPricer& g = &local == &context ? pricer : plain;
        alignas(32) float prices[run * pair_count];
        float* sums = out.data() + k * pair_count;
        std::fill(sums, sums + pair_count, 0.0f);
        for (size_t r = 0; r < cell_h; ++r) {
            const Lab* row = pixels.data() + (y + r) * width + x;
            for (size_t c = 0; c < cell_w; c += run) {
                const size_t n = std::min(run, cell_w - c);
                for (size_t i = 0; i < n; ++i) g.price_all(row[c + i], prices + i * pair_count);
                add_cell_pair_sums(prices, n, sums);
            }
        }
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
    if (kind == 1) return search_multi(costs, votes, allowed, fixed);
    return search_char_colors_of_sums(kind, cell_pair_sums(costs, pixels_per_cell), votes, allowed, fixed);
}

CharColors search_char_colors_of_sums(uint8_t kind, std::span<const float> sums,
                                      const std::array<uint64_t, 16>& votes, uint16_t allowed,
                                      const std::array<std::optional<uint8_t>, 4>& fixed) {
    return kind == 2 ? search_ecm(sums, votes, allowed, fixed) : search_hires(sums, allowed, fixed);
}

}  // namespace zentaril
