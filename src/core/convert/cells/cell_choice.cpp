#include "core/convert/cells/cell_choice.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>

#include "core/convert/lanes/lanes.h"
#include "core/convert/dither/pair_table.h"
#include "core/convert/lanes/parallel_rows.h"

namespace zentaril {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

size_t index_of(uint8_t a, uint8_t b) { return a <= b ? pair_index(a, b) : pair_index(b, a); }

uint16_t mask_of(std::span<const uint8_t> colours) {
    uint16_t mask = 0;
    for (uint8_t c : colours) mask |= uint16_t(1u << (c & 15));
    return mask;
}

std::vector<uint8_t> colours_of(uint16_t mask) {
    std::vector<uint8_t> colours;
    for (uint8_t c = 0; c < 16; ++c)
        if (mask >> c & 1) colours.push_back(c);
    return colours;
}

// Puts `entry` after every kept entry that costs no more, so that among
// equal costs the one met first stays ahead, and keeps at most `keep`.
template <typename Entry>
void insert_ranked(std::vector<Entry>& kept, Entry entry, size_t keep) {
    auto at = std::upper_bound(kept.begin(), kept.end(), entry.cost,
                               [](float cost, const Entry& e) { return cost < e.cost; });
    kept.insert(at, entry);
    if (kept.size() > keep) kept.pop_back();
}

// As unsigned bits a cost from +0 up to +infinity is at most 0x7f800000:
// the sign bit and the not-a-number patterns lie above.
using CostBits8 = lanes::U8;

// The 136 pair costs at r[0] .. r[7] (eight pixels' rows) turned over into
// `out` pair-major (pair q's eight pixels from q * stride), as 17 runs of
// eight, each an 8 x 8 turn-over; `worst` keeps the largest bits seen in
// each lane. Always inlined, so that it is built into each build of the
// loop that calls it.
[[gnu::always_inline]] inline void turn_pair_runs(const float* const* r, float* out, size_t stride,
                                                  CostBits8& worst) {
    using lanes::F8, lanes::F8u;
    using U8 = CostBits8;
    for (size_t q = 0; q < pair_count; q += 8) {
        const F8 r0 = *(const F8u*)(r[0] + q), r1 = *(const F8u*)(r[1] + q),
                 r2 = *(const F8u*)(r[2] + q), r3 = *(const F8u*)(r[3] + q),
                 r4 = *(const F8u*)(r[4] + q), r5 = *(const F8u*)(r[5] + q),
                 r6 = *(const F8u*)(r[6] + q), r7 = *(const F8u*)(r[7] + q);
        const U8 m0 = (U8)r0 > (U8)r1 ? (U8)r0 : (U8)r1, m1 = (U8)r2 > (U8)r3 ? (U8)r2 : (U8)r3,
                 m2 = (U8)r4 > (U8)r5 ? (U8)r4 : (U8)r5, m3 = (U8)r6 > (U8)r7 ? (U8)r6 : (U8)r7;
        const U8 m01 = m0 > m1 ? m0 : m1, m23 = m2 > m3 ? m2 : m3;
        const U8 m = m01 > m23 ? m01 : m23;
        worst = m > worst ? m : worst;
        lanes::store_transposed(r, q, out + q * stride, stride);
    }
}

// Whether every lane's largest bits are those of a number from +0 up.
[[nodiscard, gnu::always_inline]] inline bool all_from_zero_up(const CostBits8& worst) {
    bool sound = true;
    for (size_t l = 0; l < 8; ++l) sound &= worst[l] <= 0x7f800000u;
    return sound;
}

// The pixels of a cell of `n` pixels taken eight at a time while a whole
// eight is left, turned pair-major into `out` (plane q from q * stride):
// 136 pairs are 17 runs of eight, each an 8 x 8 turn-over. Tells whether
// every cost it moved is a number from +0 up (a negative zero fails too).
ZENTARIL_WIDE bool turn_whole_eights(const float* rows, size_t n, size_t stride, float* out) {
    CostBits8 worst = CostBits8{};
    for (size_t p = 0; p + 8 <= n; p += 8) {
        const float* r[8];
        for (size_t l = 0; l < 8; ++l) r[l] = rows + (p + l) * pair_count;
        turn_pair_runs(r, out + p, stride, worst);
    }
    return all_from_zero_up(worst);
}

// One cell's pair costs turned pair-major: plane q holds pair q's cost at
// every pixel of the cell, padded with zeros to a multiple of four pixels,
// so that the set search below takes the minimum of four pixels at a time.
// Its buffer is sized once and reused cell after cell: each load writes
// every pixel of every plane and sets only the padding to zero, as the
// padding may hold an earlier, longer cell's costs.
class CellPlanes {
public:
    void load(std::span<const float> rows) {
        n_ = rows.size() / pair_count;
        stride_ = (n_ + 3) & ~size_t(3);
        costs_.resize(pair_count * stride_);
        if (stride_ != n_)
            for (size_t q = 0; q < pair_count; ++q)
                std::fill(costs_.begin() + q * stride_ + n_, costs_.begin() + (q + 1) * stride_, 0.0f);
        bool non_negative = turn_whole_eights(rows.data(), n_, stride_, costs_.data());
        for (size_t p = n_ & ~size_t(7); p < n_; ++p) {
            const float* row = rows.data() + p * pair_count;
            for (size_t q = 0; q < pair_count; ++q) {
                costs_[q * stride_ + p] = row[q];
                // Not below +0 and a number: a negative zero fails too.
                non_negative &= std::bit_cast<int32_t>(row[q]) >= 0 && row[q] == row[q];
            }
        }
        non_negative_ = non_negative;
    }
    [[nodiscard]] size_t pixels() const { return n_; }
    // True when every cost is a number from +0 up (priced costs always
    // are). Then a search may reject a set by its lane-wise sum, and may take
    // minima in any grouping: on such values the minimum is associative to
    // the bit.
    [[nodiscard]] bool non_negative() const { return non_negative_; }
    [[nodiscard]] size_t stride() const { return stride_; }
    [[nodiscard]] const float* plane(size_t pair) const { return costs_.data() + pair * stride_; }

private:
    size_t n_ = 0, stride_ = 0;
    bool non_negative_ = true;
    std::vector<float> costs_;
};

// The buffers of the set search, kept across the cells one thread works on.
struct SetScratch {
    std::vector<float> tables, own, leaf;
    std::vector<float> reach;  // the grouped walk: per level, each candidate's new minimum
    std::vector<uint8_t> chosen;
    std::vector<SetEntry> results;
};

// The per-pixel minimum over the pairs of the `fixed` colours, in the order
// (i, j >= i) of their positions.
void fixed_minimum(const CellPlanes& planes, std::span<const uint8_t> fixed, float* out) {
    using namespace lanes;
    for (size_t p = 0; p < planes.stride(); p += 4) {
        F4 best = splat(infinity);
        for (size_t i = 0; i < fixed.size(); ++i)
            for (size_t j = i; j < fixed.size(); ++j)
                best = lanes::min(best, load(planes.plane(index_of(fixed[i], fixed[j])) + p));
        store(out + p, best);
    }
}

// The walk over every way of choosing k candidates, in lexicographic order
// of their positions. Each level keeps, for every pixel, its cheapest pair
// within the colours fixed and chosen so far, so that adding a colour only
// prices its new pairs; the last level stops summing a set as soon as it can
// no longer enter the kept list. The minima are taken four pixels at a time;
// the sums stay pixel by pixel, in order.
class SetSearch {
public:
    SetSearch(const CellPlanes& planes, std::span<const uint8_t> fixed,
              std::span<const uint8_t> candidates, size_t k, size_t keep, SetScratch& scratch)
        : planes_(planes), fixed_(fixed), candidates_(candidates), n_(planes.pixels()),
          stride_(planes.stride()), k_(k), keep_(keep), fixed_mask_(mask_of(fixed)),
          scratch_(scratch) {
        scratch_.tables.resize(k * stride_);
        scratch_.own.resize(candidates.size() * stride_);
        scratch_.leaf.resize(stride_);
        scratch_.results.clear();
        scratch_.results.reserve(keep + 1);
        scratch_.chosen.clear();
        scratch_.chosen.reserve(k);
    }

    // The kept sets, cheapest first, in the scratch's result list.
    void run() {
        using namespace lanes;
        fixed_minimum(planes_, fixed_, scratch_.tables.data());
        // What a candidate adds with itself and with the fixed colours is
        // the same whichever colours are chosen beside it: worked out once.
        for (size_t pos = 0; pos < candidates_.size(); ++pos) {
            const uint8_t x = candidates_[pos];
            float* own = scratch_.own.data() + pos * stride_;
            const float* self = planes_.plane(pair_index(x, x));
            for (size_t p = 0; p < stride_; p += 4) {
                F4 v = load(self + p);
                for (uint8_t f : fixed_) v = lanes::min(v, load(planes_.plane(index_of(x, f)) + p));
                store(own + p, v);
            }
        }
        if (planes_.non_negative() && n_ <= surely_reaches_terms) {
            scratch_.reach.resize(k_ * candidates_.size() * stride_);
            std::copy(scratch_.own.begin(), scratch_.own.end(), scratch_.reach.begin());
            grouped_walk(0, 0);
        } else {
            walk(0, 0);
        }
    }

private:
    // The walk on costs from +0 up, where minima may be grouped: level L
    // keeps for each later candidate the minimum of its own pairs and its
    // pairs with the colours chosen so far (its "reach"), so that trying a
    // candidate is one minimum with the level's table whatever the depth.
    // It visits the sets in the same order with the same minima, sums and
    // rejections as `walk`.
    void grouped_walk(size_t level, size_t start) {
        using namespace lanes;
        const size_t c = candidates_.size();
        const float* current = scratch_.tables.data() + level * stride_;
        const float* reach = scratch_.reach.data() + level * c * stride_;
        const size_t last = level + c - k_;
        std::vector<uint8_t>& chosen = scratch_.chosen;
        std::vector<SetEntry>& results = scratch_.results;
        for (size_t pos = start; pos <= last; ++pos) {
            const uint8_t x = candidates_[pos];
            const float* mine = reach + pos * stride_;
            if (level + 1 == k_) {
                const float threshold = results.size() < keep_ ? infinity : results[keep_ - 1].cost;
                float* leaf = scratch_.leaf.data();
                F4 lane_sum = splat(0.0f);
                for (size_t p = 0; p < stride_; p += 4) {
                    const F4 v = lanes::min(load(current + p), load(mine + p));
                    store(leaf + p, v);
                    lane_sum += v;
                }
                if (surely_reaches(total(lane_sum), threshold)) continue;
                float sum;
                if (in_order_sum_below(leaf, n_, threshold, sum)) {
                    uint16_t mask = uint16_t(fixed_mask_ | (1u << x));
                    for (uint8_t y : chosen) mask |= uint16_t(1u << y);
                    insert_ranked(results, SetEntry{sum, mask}, keep_);
                }
            } else if (level + 2 == k_) {
                float* next = scratch_.tables.data() + (level + 1) * stride_;
                for (size_t p = 0; p < stride_; p += 4)
                    store(next + p, lanes::min(load(current + p), load(mine + p)));
                chosen.push_back(x);
                grouped_leaves(next, reach, x, pos + 1, level + 1 + c - k_);
                chosen.pop_back();
            } else {
                float* next = scratch_.tables.data() + (level + 1) * stride_;
                for (size_t p = 0; p < stride_; p += 4)
                    store(next + p, lanes::min(load(current + p), load(mine + p)));
                // The later candidates' reach with x chosen beside them:
                // every later one, as the levels below it reach them all.
                float* deeper = scratch_.reach.data() + (level + 1) * c * stride_;
                for (size_t q = pos + 1; q < c; ++q) {
                    const float* pair = planes_.plane(index_of(candidates_[q], x));
                    const float* from = reach + q * stride_;
                    float* to = deeper + q * stride_;
                    for (size_t p = 0; p < stride_; p += 4)
                        store(to + p, lanes::min(load(from + p), load(pair + p)));
                }
                chosen.push_back(x);
                grouped_walk(level + 1, pos + 1);
                chosen.pop_back();
            }
        }
    }

    // The last level of the grouped walk, entered from the one before it
    // with x just chosen: each later candidate q's set takes the minimum of
    // that level's table, q's reach before x and q's pair with x in one
    // pass, where `grouped_walk` would first store q's reach with x. On
    // costs from +0 up the grouping of the minima can't reach the bits.
    void grouped_leaves(const float* table, const float* reach, uint8_t x, size_t start, size_t last) {
        using namespace lanes;
        std::vector<SetEntry>& results = scratch_.results;
        float* leaf = scratch_.leaf.data();
        for (size_t q = start; q <= last; ++q) {
            const uint8_t y = candidates_[q];
            const float* from = reach + q * stride_;
            const float* pair = planes_.plane(index_of(y, x));
            const float threshold = results.size() < keep_ ? infinity : results[keep_ - 1].cost;
            F4 lane_sum = splat(0.0f);
            for (size_t p = 0; p < stride_; p += 4) {
                const F4 v = lanes::min(load(table + p), lanes::min(load(from + p), load(pair + p)));
                store(leaf + p, v);
                lane_sum += v;
            }
            if (surely_reaches(total(lane_sum), threshold)) continue;
            float sum;
            if (in_order_sum_below(leaf, n_, threshold, sum)) {
                uint16_t mask = uint16_t(fixed_mask_ | (1u << y));
                for (uint8_t z : scratch_.chosen) mask |= uint16_t(1u << z);
                insert_ranked(results, SetEntry{sum, mask}, keep_);
            }
        }
    }

    void walk(size_t level, size_t start) {
        using namespace lanes;
        const float* current = scratch_.tables.data() + level * stride_;
        const size_t last = level + candidates_.size() - k_;
        std::vector<uint8_t>& chosen = scratch_.chosen;
        std::vector<SetEntry>& results = scratch_.results;
        for (size_t pos = start; pos <= last; ++pos) {
            const uint8_t x = candidates_[pos];
            assert(1 + fixed_.size() + chosen.size() <= 17 && "more than 17 new pairs for one colour");
            const float* own = scratch_.own.data() + pos * stride_;
            const float* added[16];
            size_t count = 0;
            for (uint8_t y : chosen) added[count++] = planes_.plane(index_of(x, y));
            if (level + 1 == k_) {
                const float threshold = results.size() < keep_ ? infinity : results[keep_ - 1].cost;
                // The set's per-pixel minima, and their lane-wise sum: a set
                // that surely reaches the threshold is out without its
                // ordered sum.
                float* leaf = scratch_.leaf.data();
                F4 lane_sum = splat(0.0f);
                for (size_t p = 0; p < stride_; p += 4) {
                    F4 v = lanes::min(load(current + p), load(own + p));
                    for (size_t i = 0; i < count; ++i) v = lanes::min(v, load(added[i] + p));
                    store(leaf + p, v);
                    lane_sum += v;
                }
                if (planes_.non_negative() && n_ <= surely_reaches_terms &&
                    surely_reaches(total(lane_sum), threshold))
                    continue;
                float sum;
                if (in_order_sum_below(leaf, n_, threshold, sum)) {
                    uint16_t mask = uint16_t(fixed_mask_ | (1u << x));
                    for (uint8_t y : chosen) mask |= uint16_t(1u << y);
                    insert_ranked(results, SetEntry{sum, mask}, keep_);
                }
            } else {
                float* next = scratch_.tables.data() + (level + 1) * stride_;
                for (size_t p = 0; p < stride_; p += 4) {
                    F4 v = lanes::min(load(current + p), load(own + p));
                    for (size_t i = 0; i < count; ++i) v = lanes::min(v, load(added[i] + p));
                    store(next + p, v);
                }
                chosen.push_back(x);
                walk(level + 1, pos + 1);
                chosen.pop_back();
            }
        }
    }

    const CellPlanes& planes_;
    std::span<const uint8_t> fixed_;
    std::span<const uint8_t> candidates_;
    size_t n_, stride_, k_, keep_;
    uint16_t fixed_mask_;
    SetScratch& scratch_;
};

// `best_color_set` over a cell's planes: the kept sets land in the
// scratch's result list.
void best_sets(const CellPlanes& planes, std::span<const uint8_t> fixed,
               std::span<const uint8_t> candidates, size_t free, size_t keep,
               SetScratch& scratch) {
    const size_t k = std::min(candidates.size(), free);
    if (k == 0) {
        scratch.tables.resize(planes.stride());
        fixed_minimum(planes, fixed, scratch.tables.data());
        float sum = 0.0f;
        for (size_t p = 0; p < planes.pixels(); ++p) sum += scratch.tables[p];
        scratch.results.assign(1, SetEntry{sum, mask_of(fixed)});
        return;
    }
    SetSearch(planes, fixed, candidates, k, std::max<size_t>(keep, 1), scratch).run();
}

// Eight whole cells side by side: plane q holds, for pixel p, pair q's cost
// in each of the eight cells (lane l is cell l), so that a set's cost in all
// eight comes from one pass over the pixels whose lane-wise sum is each
// cell's sum in pixel order. Cells with more pixels than this take the
// per-cell search.
constexpr size_t lane_cells = 8;
constexpr size_t lane_pixels_most = 64;

// Lays `cells` (at most eight) whole cells of `n` pixels from `rows` out as
// above, lanes past the last cell at +0, and tells whether every cost is a
// number from +0 up (a negative zero fails too).
ZENTARIL_WIDE bool gather_lane_planes(const float* rows, size_t n, size_t cells, float* out) {
    static const float nothing[pair_count] = {};
    const size_t plane = n * lane_cells;
    CostBits8 worst = CostBits8{};
    for (size_t p = 0; p < n; ++p) {
        const float* r[lane_cells];
        for (size_t l = 0; l < lane_cells; ++l)
            r[l] = l < cells ? rows + (l * n + p) * pair_count : nothing;
        turn_pair_runs(r, out + p * lane_cells, plane, worst);
    }
    return all_from_zero_up(worst);
}

// out = min(a, b) over `count` floats, a multiple of eight.
ZENTARIL_WIDE void lane_min(const float* a, const float* b, float* out, size_t count) {
    using lanes::F8, lanes::F8u;
    for (size_t i = 0; i < count; i += lane_cells) {
        const F8 x = *(const F8u*)(a + i), y = *(const F8u*)(b + i);
        *(F8u*)(out + i) = y < x ? y : x;
    }
}

// The cost of `sets` sets in each of eight cells: set s's minimum at a pixel
// is the least of `table`, `chosen`, `from[s]` and `with[s]` there, and its
// cost those minima summed over the `n` pixels in order from +0. Four sets go
// side by side so that their sums don't wait on one another; the minimum of
// the first two, which they share, is taken on the way instead of stored.
ZENTARIL_WIDE void lane_set_costs(const float* table, const float* chosen, const float* const* from,
                                  const float* const* with, size_t sets, size_t n, float* costs) {
    using lanes::F8, lanes::F8u;
    const size_t plane = n * lane_cells;
    size_t s = 0;
    for (; s + 4 <= sets; s += 4) {
        const float *f0 = from[s], *f1 = from[s + 1], *f2 = from[s + 2], *f3 = from[s + 3];
        const float *w0 = with[s], *w1 = with[s + 1], *w2 = with[s + 2], *w3 = with[s + 3];
        F8 a0 = F8{}, a1 = F8{}, a2 = F8{}, a3 = F8{};
        for (size_t p = 0; p < plane; p += lane_cells) {
            const F8 t0 = *(const F8u*)(table + p), t1 = *(const F8u*)(chosen + p);
            const F8 t = t1 < t0 ? t1 : t0;
            F8 x0 = *(const F8u*)(f0 + p), x1 = *(const F8u*)(f1 + p), x2 = *(const F8u*)(f2 + p),
               x3 = *(const F8u*)(f3 + p);
            const F8 y0 = *(const F8u*)(w0 + p), y1 = *(const F8u*)(w1 + p),
                     y2 = *(const F8u*)(w2 + p), y3 = *(const F8u*)(w3 + p);
            x0 = y0 < x0 ? y0 : x0;
            x1 = y1 < x1 ? y1 : x1;
            x2 = y2 < x2 ? y2 : x2;
            x3 = y3 < x3 ? y3 : x3;
            a0 += x0 < t ? x0 : t;
            a1 += x1 < t ? x1 : t;
            a2 += x2 < t ? x2 : t;
            a3 += x3 < t ? x3 : t;
        }
        *(F8u*)(costs + (s + 0) * lane_cells) = a0;
        *(F8u*)(costs + (s + 1) * lane_cells) = a1;
        *(F8u*)(costs + (s + 2) * lane_cells) = a2;
        *(F8u*)(costs + (s + 3) * lane_cells) = a3;
    }
    for (; s < sets; ++s) {
        const float *f = from[s], *w = with[s];
        F8 a = F8{};
        for (size_t p = 0; p < plane; p += lane_cells) {
            const F8 t0 = *(const F8u*)(table + p), t1 = *(const F8u*)(chosen + p);
            const F8 t = t1 < t0 ? t1 : t0;
            F8 x = *(const F8u*)(f + p);
            const F8 y = *(const F8u*)(w + p);
            x = y < x ? y : x;
            a += x < t ? x : t;
        }
        *(F8u*)(costs + s * lane_cells) = a;
    }
}

// The first least cost of each of eight cells over the sets `order` lists,
// in that order: set i replaces the best so far only when it costs less, as
// the per-cell search keeps one set. `index` is -1 in a cell where no set
// costs less than infinity.
ZENTARIL_WIDE void lane_first_least(const float* costs, const uint32_t* order, size_t count,
                                    float* best, int32_t* index) {
    using lanes::F8, lanes::F8u, lanes::M8, lanes::M8u;
    F8 least = F8{} + std::numeric_limits<float>::infinity();
    M8 at = M8{} - 1;
    for (size_t i = 0; i < count; ++i) {
        const F8 c = *(const F8u*)(costs + size_t(order[i]) * lane_cells);
        const M8 lower = c < least;
        least = lower ? c : least;
        at = lower ? (M8{} + int32_t(order[i])) : at;
    }
    *(F8u*)best = least;
    *(M8u*)index = at;
}

// The sets one search prices for several trials of the same set size: the
// `fixed` colours with every k of `candidates`, in lexicographic order of
// their positions, whose first chosen position is below `first_limit`.
struct LaneSets {
    std::vector<uint8_t> fixed, candidates;
    size_t k = 0, first_limit = 0;
    std::vector<uint16_t> masks;  // in the walk's order
};

// The lexicographic walk over k of `count` positions, the first below
// `first_limit`: `visit(chosen positions)` for each.
template <typename Visit>
void each_combination(size_t count, size_t k, size_t first_limit, Visit&& visit) {
    std::array<size_t, 16> at{};
    auto go = [&](auto& self, size_t level, size_t start) -> void {
        if (level == k) {
            visit(std::span<const size_t>(at.data(), k));
            return;
        }
        size_t last = level + count - k;
        if (level == 0) last = std::min(last, first_limit - 1);
        for (size_t pos = start; pos <= last; ++pos) {
            at[level] = pos;
            self(self, level + 1, pos + 1);
        }
    };
    if (k <= count && first_limit > 0) go(go, 0, 0);
}

void list_masks(LaneSets& sets) {
    const uint16_t base = mask_of(sets.fixed);
    sets.masks.clear();
    each_combination(sets.candidates.size(), sets.k, sets.first_limit, [&](std::span<const size_t> at) {
        uint16_t mask = base;
        for (size_t pos : at) mask |= uint16_t(1u << sets.candidates[pos]);
        sets.masks.push_back(mask);
    });
}

// The buffers of the eight-cell search, kept across the groups of cells one
// thread works on.
struct LaneScratch {
    std::vector<float> planes, tables, reach, costs;
    std::vector<const float*> from, with;
    float best[lane_cells];
    int32_t index[lane_cells];
};

// Prices every set of `sets` in the eight cells of `planes` into the
// scratch's costs, eight floats a set in the order of `sets.masks`. Each
// level keeps the pixel minima over the colours fixed and chosen so far and
// each later candidate's minimum over its pairs with them, as the per-cell
// grouped walk does; on costs from +0 up the grouping of the minima can't
// reach the bits, and the sums run pixel by pixel in order.
class LaneWalk {
public:
    LaneWalk(const LaneSets& sets, size_t n, LaneScratch& scratch)
        : sets_(sets), n_(n), plane_(n * lane_cells), c_(sets.candidates.size()), s_(scratch) {
        s_.tables.resize((sets.k + 1) * plane_);
        s_.reach.resize(std::max<size_t>(sets.k, 1) * c_ * plane_);
        s_.costs.resize(sets.masks.size() * lane_cells);
        s_.from.resize(c_);
        s_.with.resize(c_);
    }

    void run() {
        const float* planes = s_.planes.data();
        float* table = s_.tables.data();
        std::fill(table, table + plane_, infinity);
        const std::vector<uint8_t>& fixed = sets_.fixed;
        for (size_t i = 0; i < fixed.size(); ++i)
            for (size_t j = i; j < fixed.size(); ++j)
                lane_min(table, planes + index_of(fixed[i], fixed[j]) * plane_, table, plane_);
        for (size_t q = 0; q < c_; ++q) {
            const uint8_t y = sets_.candidates[q];
            float* own = s_.reach.data() + q * plane_;
            std::copy_n(planes + pair_index(y, y) * plane_, plane_, own);
            for (uint8_t f : fixed) lane_min(own, planes + index_of(y, f) * plane_, own, plane_);
        }
        written_ = 0;
        if (sets_.k == 1) {
            const size_t count = std::min(c_, sets_.first_limit);
            for (size_t q = 0; q < count; ++q) s_.from[q] = s_.with[q] = s_.reach.data() + q * plane_;
            lane_set_costs(table, table, s_.from.data(), s_.with.data(), count, n_, s_.costs.data());
            written_ = count;
        } else {
            walk(0, 0);
        }
        assert(written_ == sets_.masks.size());
    }

private:
    void walk(size_t level, size_t start) {
        const float* planes = s_.planes.data();
        const float* current = s_.tables.data() + level * plane_;
        const float* reach = s_.reach.data() + level * c_ * plane_;
        float* next = s_.tables.data() + (level + 1) * plane_;
        size_t last = level + c_ - sets_.k;
        if (level == 0) last = std::min(last, sets_.first_limit - 1);
        for (size_t pos = start; pos <= last; ++pos) {
            const uint8_t x = sets_.candidates[pos];
            if (level + 2 == sets_.k) {
                const size_t first = pos + 1, end = level + 2 + c_ - sets_.k;
                for (size_t q = first; q < end; ++q) {
                    s_.from[q - first] = reach + q * plane_;
                    s_.with[q - first] = planes + index_of(sets_.candidates[q], x) * plane_;
                }
                lane_set_costs(current, reach + pos * plane_, s_.from.data(), s_.with.data(),
                               end - first, n_, s_.costs.data() + written_ * lane_cells);
                written_ += end - first;
            } else {
                lane_min(current, reach + pos * plane_, next, plane_);
                float* deeper = s_.reach.data() + (level + 1) * c_ * plane_;
                for (size_t q = pos + 1; q < c_; ++q)
                    lane_min(reach + q * plane_, planes + index_of(sets_.candidates[q], x) * plane_,
                             deeper + q * plane_, plane_);
                walk(level + 1, pos + 1);
            }
        }
    }

    const LaneSets& sets_;
    size_t n_, plane_, c_;
    LaneScratch& s_;
    size_t written_ = 0;
};

// One search of the cells: its fixed colours and the colours its free places
// are filled from, in the order they are tried.
struct SetTrial {
    std::span<const uint8_t> fixed, candidates;
};

// `best_sets(fixed, candidates, free, keep)` of every trial in every cell of
// `rows` (`block` floats a cell, a shorter last one counts):
// `emit(cell, trial, kept entries)`. Whole cells of at most 64 pixels go
// eight at a time through one walk over the sets of each set size, shared by
// the trials of that size; a set's cost doesn't depend on which trial
// holds it. Each trial then takes its sets in its own order with its own
// keep rule. On costs from +0 up the per-cell search keeps a set exactly
// when its whole in-order sum is below the threshold of the moment (its
// early stops and quick rejections skip only sets that would not be kept),
// so pricing every set in full and applying that rule in the same order
// leaves the same lists. Cells with a cost below +0 or not a number, partial
// cells, and trials with no place to fill take the per-cell search.
template <typename Emit>
void search_cells(std::span<const float> rows, size_t pixels_per_cell, size_t free,
                  std::span<const SetTrial> trials, size_t keep, Emit&& emit) {
    keep = std::max<size_t>(keep, 1);
    const size_t block = pixels_per_cell * pair_count;
    const size_t cells = (rows.size() + block - 1) / block;
    const size_t whole = rows.size() / block;
    const bool lanes_fit = pixels_per_cell <= lane_pixels_most;

    // The trials grouped by set size, each group with one walk; a trial's
    // order lists its sets as positions in its group's walk.
    struct Group {
        LaneSets sets;
        std::vector<size_t> trials;
        std::vector<std::vector<uint32_t>> orders;
    };
    std::vector<Group> groups;
    std::vector<bool> per_cell(trials.size(), !lanes_fit);
    if (lanes_fit) {
        std::vector<size_t> size_of(trials.size(), 0);
        for (size_t t = 0; t < trials.size(); ++t) {
            const size_t k = std::min(trials[t].candidates.size(), free);
            if (k == 0) {
                per_cell[t] = true;
                continue;
            }
            size_of[t] = std::popcount(mask_of(trials[t].fixed)) + k;
        }
        std::vector<int32_t> where(size_t(1) << 16, -1);
        std::vector<bool> grouped(trials.size(), false);
        for (size_t t0 = 0; t0 < trials.size(); ++t0) {
            if (per_cell[t0] || grouped[t0]) continue;
            Group g;
            for (size_t t = t0; t < trials.size(); ++t)
                if (!per_cell[t] && !grouped[t] && size_of[t] == size_of[t0]) {
                    g.trials.push_back(t);
                    grouped[t] = true;
                }
            if (g.trials.size() == 1) {
                // One trial walks its own candidates in its own order.
                const SetTrial& trial = trials[t0];
                g.sets.fixed.assign(trial.fixed.begin(), trial.fixed.end());
                g.sets.candidates.assign(trial.candidates.begin(), trial.candidates.end());
                g.sets.k = std::min(trial.candidates.size(), free);
                g.sets.first_limit = trial.candidates.size();
                list_masks(g.sets);
                std::vector<uint32_t> order(g.sets.masks.size());
                for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
                g.orders.push_back(std::move(order));
                groups.push_back(std::move(g));
                continue;
            }
            // Several trials share the sets holding the colours all of them
            // fix. Every set of a trial holds a colour that trial fixes
            // beyond those (its "key"), unless it fixes no more: with the
            // key colours first, a walk whose first chosen colour is a key
            // colour meets every set of every trial.
            uint16_t common = 0xFFFF, keys = 0, all = 0;
            bool bare = false;
            for (size_t t : g.trials) {
                const uint16_t f = mask_of(trials[t].fixed);
                common &= f;
                keys |= f;
                all |= uint16_t(f | mask_of(trials[t].candidates));
            }
            keys &= uint16_t(~common);
            for (size_t t : g.trials) bare |= mask_of(trials[t].fixed) == common;
            g.sets.fixed = colours_of(common);
            g.sets.candidates = colours_of(keys);
            const std::vector<uint8_t> rest = colours_of(uint16_t(all & ~common & ~keys));
            g.sets.candidates.insert(g.sets.candidates.end(), rest.begin(), rest.end());
            g.sets.k = size_of[t0] - std::popcount(common);
            g.sets.first_limit = bare ? g.sets.candidates.size() : size_t(std::popcount(keys));
            list_masks(g.sets);
            for (size_t i = 0; i < g.sets.masks.size(); ++i) where[g.sets.masks[i]] = int32_t(i);
            bool complete = true;
            for (size_t t : g.trials) {
                const SetTrial& trial = trials[t];
                const uint16_t base = mask_of(trial.fixed);
                const size_t k = std::min(trial.candidates.size(), free);
                std::vector<uint32_t> order;
                each_combination(trial.candidates.size(), k, trial.candidates.size(),
                                 [&](std::span<const size_t> at) {
                                     uint16_t mask = base;
                                     for (size_t pos : at) mask |= uint16_t(1u << trial.candidates[pos]);
                                     const int32_t i = where[mask];
                                     complete &= i >= 0;
                                     order.push_back(uint32_t(std::max(i, 0)));
                                 });
                g.orders.push_back(std::move(order));
            }
            for (uint16_t m : g.sets.masks) where[m] = -1;
            assert(complete && "a trial's set missing from its group's walk");
            if (!complete) {
                for (size_t t : g.trials) per_cell[t] = true;
                continue;
            }
            groups.push_back(std::move(g));
        }
    }

    const size_t lane_groups = lanes_fit ? whole / lane_cells + (whole % lane_cells ? 1 : 0) : 0;
    const size_t lane_covered = lanes_fit ? whole : 0;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, lane_groups + (cells - lane_covered)),
                      [&](const tbb::blocked_range<size_t>& range) {
        // Buffers the thread keeps from range to range and search to search:
        // every walk writes what it reads, as it does from item to item.
        static thread_local CellPlanes planes;
        static thread_local SetScratch scratch;
        static thread_local LaneScratch lane;
        static thread_local std::vector<SetEntry> kept;
        kept.reserve(keep + 1);
        auto one_cell = [&](size_t cell, size_t t) {
            const size_t begin = cell * block;
            planes.load(rows.subspan(begin, std::min(block, rows.size() - begin)));
            best_sets(planes, trials[t].fixed, trials[t].candidates, free, keep, scratch);
            emit(cell, t, std::span<const SetEntry>(scratch.results));
        };
        for (size_t item = range.begin(); item < range.end(); ++item) {
            if (item >= lane_groups) {
                const size_t cell = lane_covered + (item - lane_groups);
                for (size_t t = 0; t < trials.size(); ++t) one_cell(cell, t);
                continue;
            }
            const size_t first = item * lane_cells;
            const size_t count = std::min(lane_cells, whole - first);
            lane.planes.resize(pair_count * pixels_per_cell * lane_cells);
            if (!gather_lane_planes(rows.data() + first * block, pixels_per_cell, count,
                                    lane.planes.data())) {
                for (size_t cell = first; cell < first + count; ++cell)
                    for (size_t t = 0; t < trials.size(); ++t) one_cell(cell, t);
                continue;
            }
            for (size_t t = 0; t < trials.size(); ++t)
                if (per_cell[t])
                    for (size_t cell = first; cell < first + count; ++cell) one_cell(cell, t);
            for (const Group& g : groups) {
                LaneWalk(g.sets, pixels_per_cell, lane).run();
                for (size_t j = 0; j < g.trials.size(); ++j) {
                    const size_t t = g.trials[j];
                    const std::vector<uint32_t>& order = g.orders[j];
                    if (keep == 1) {
                        lane_first_least(lane.costs.data(), order.data(), order.size(), lane.best,
                                         lane.index);
                        for (size_t l = 0; l < count; ++l) {
                            if (lane.index[l] < 0) {
                                one_cell(first + l, t);
                                continue;
                            }
                            const SetEntry e{lane.best[l], g.sets.masks[size_t(lane.index[l])]};
                            emit(first + l, t, std::span<const SetEntry>(&e, 1));
                        }
                        continue;
                    }
                    // More than one set kept: each cell takes the sets in
                    // the trial's order, each kept when it costs less than
                    // the last one kept of a full list.
                    for (size_t l = 0; l < count; ++l) {
                        kept.clear();
                        for (uint32_t i : order) {
                            const float cost = lane.costs[size_t(i) * lane_cells + l];
                            const float threshold = kept.size() < keep ? infinity : kept[keep - 1].cost;
                            if (cost < threshold) insert_ranked(kept, SetEntry{cost, g.sets.masks[i]}, keep);
                        }
                        emit(first + l, t, std::span<const SetEntry>(kept));
                    }
                }
            }
        }
    });
}

struct RankedPair {
    float cost;
    PairCode code;
};

// Orders totals ascending with a total that is not a number last, so that a
// broken cell cannot break the sort.
bool total_before(float p, float q) { return p < q || (!std::isnan(p) && std::isnan(q)); }

}  // namespace

std::vector<std::vector<PairCode>> solve_pair_cells(std::span<const Lab> pixels, size_t width,
                                                     size_t height, const PaletteLab& palette,
                                                     uint16_t allowed,
                                                     const DitherContext& context, float weight,
                                                     size_t cell_w, size_t cell_h, size_t keep) {
    assert(cell_w > 0 && cell_h > 0 && pixels.size() == width * height);
    keep = std::max<size_t>(keep, 1);
    struct Candidate {
        size_t index;
        PairCode code;
    };
    std::vector<Candidate> candidates;
    std::array<bool, pair_count> wanted{};
    const PairTable& table = build_pair_table();
    for (size_t p = 0; p < pair_count; ++p) {
        const uint8_t a = table.pairs[p][0], b = table.pairs[p][1];
        if ((allowed >> a & 1) && (allowed >> b & 1)) {
            candidates.push_back({p, PairCode(a | (b << 8))});
            wanted[p] = true;
        }
    }
    const size_t cols = width / cell_w, rows = height / cell_h, cells = cols * rows;
    const PairPricer pricer(context, palette, weight);
    const PairPricer plain(none_context(), palette, weight);
    // Each cell's kept pairs, at most `keep` from cell * keep on, and their
    // count: flat, so that the loop allocates nothing (with the one arena
    // the programs' allocator has, the pool's threads would wait for each
    // other on every cell's list).
    std::vector<PairCode> kept_codes(cells * keep);
    std::vector<uint32_t> kept_counts(cells);
    struct Scratch {
        // Every pair's total over the cell after each of its rows, summed
        // for all pairs at once.
        std::vector<float> totals;
        PairPricer::CellScratch cell;
        std::vector<RankedPair> kept;
    };
    PerThread<Scratch> scratches([&] {
        Scratch s;
        s.totals.resize(cell_h * pair_count);
        pricer.prepare(s.cell);
        s.kept.reserve(keep + 1);
        return s;
    });
    // A cell prices every pair at each of its pixels: a few hundred
    // operations a pixel, so a piece of a sixteenth of the light pieces'
    // items is worth a thread's wake-up.
    const size_t cells_per_piece = std::max<size_t>(1, piece_items / (16 * cell_w * cell_h));
    for_pieces(cells, cells_per_piece, [&](size_t begin, size_t end) {
        Scratch& s = scratches.local();
        std::vector<RankedPair>& kept = s.kept;
        for (size_t k = begin; k < end; ++k) {
            const size_t x = (k % cols) * cell_w, y = (k / cols) * cell_h;
            const DitherContext& local = context_for_region(context, pixels, width, x, y, cell_w, cell_h);
            const PairPricer& price = &local == &context ? pricer : plain;
            kept.clear();
            if (keep == 1 && price.prices_grow()) {
                // With prices from +0 up a total only grows, so a pair is
                // given up after some row exactly when its whole total
                // reaches the threshold; and with one pair kept, the kept one
                // is the first of the cheapest, which a pair sure to cost
                // more than another can never be.
                price.cell_totals(pixels, width, x, y, cell_w, cell_h, wanted, s.totals.data(), s.cell);
                for (const Candidate& cand : candidates) {
                    const float threshold = kept.empty() ? infinity : kept[0].cost;
                    const float sum = s.totals[cand.index];
                    if (sum < threshold) insert_ranked(kept, RankedPair{sum, cand.code}, keep);
                }
            } else {
                price.cell_row_sums(pixels, width, x, y, cell_w, cell_h, s.totals.data());
                for (const Candidate& cand : candidates) {
                    // A pair is given up after the first row whose total
                    // reaches the threshold.
                    const float threshold = kept.size() < keep ? infinity : kept[keep - 1].cost;
                    const float* column = s.totals.data() + cand.index;
                    bool abandoned = false;
                    for (size_t r = 0; r < cell_h && !abandoned; ++r)
                        abandoned = column[r * pair_count] >= threshold;
                    const float sum = column[(cell_h - 1) * pair_count];
                    if (!abandoned && sum < threshold) insert_ranked(kept, RankedPair{sum, cand.code}, keep);
                }
            }
            for (size_t i = 0; i < kept.size(); ++i) kept_codes[k * keep + i] = kept[i].code;
            kept_counts[k] = uint32_t(kept.size());
        }
    });
    // A cell that kept no pair (every total not a number) takes code 0.
    std::vector<std::vector<PairCode>> out(cells);
    for (size_t k = 0; k < cells; ++k) {
        const PairCode* first = kept_codes.data() + k * keep;
        if (kept_counts[k] == 0)
            out[k] = {0};
        else
            out[k].assign(first, first + kept_counts[k]);
    }
    return out;
}

std::vector<std::vector<PairCode>> solve_pair_cells_for_method(
    std::span<const Lab> pixels, size_t width, size_t height, const PaletteLab& palette,
    uint16_t allowed, DitherMethod method, float weight, size_t cell_w, size_t cell_h,
    size_t keep) {
    const DitherContext context = dither_context(palette, method, 1, 1, WidePattern::diagonal);
    return solve_pair_cells(pixels, width, height, palette, allowed, context, weight, cell_w,
                            cell_h, keep);
}

std::vector<SetEntry> best_color_set(std::span<const float> rows, std::span<const uint8_t> fixed,
                                     std::span<const uint8_t> candidates, size_t free,
                                     size_t keep) {
    assert(rows.size() % pair_count == 0);
    // Callers price cell after cell, often from the pool's threads: the
    // buffers stay with the thread, so that a cell allocates only its answer.
    static thread_local CellPlanes planes;
    static thread_local SetScratch scratch;
    planes.load(rows);
    best_sets(planes, fixed, candidates, free, keep, scratch);
    return scratch.results;
}

CellSets solve_cells_with_background(std::span<const float> rows, size_t pixels_per_cell,
                                     size_t free, std::span<const uint8_t> fixed,
                                     uint16_t allowed) {
    assert(pixels_per_cell > 0);
    const size_t block = pixels_per_cell * pair_count;
    const size_t cells = (rows.size() + block - 1) / block;
    const std::vector<uint8_t> candidates = colours_of(allowed);
    CellSets out{std::vector<uint16_t>(cells), std::vector<float>(cells)};
    const SetTrial trial{fixed, candidates};
    search_cells(rows, pixels_per_cell, free, std::span<const SetTrial>(&trial, 1), 1,
                 [&](size_t i, size_t, std::span<const SetEntry> kept) {
                     out.masks[i] = kept.front().mask;
                     out.costs[i] = kept.front().cost;
                 });
    return out;
}

std::vector<std::vector<uint16_t>> solve_color_set_cells(std::span<const float> rows,
                                                         size_t pixels_per_cell, size_t free,
                                                         std::span<const uint8_t> fixed,
                                                         uint16_t allowed, size_t keep) {
    assert(pixels_per_cell > 0);
    const size_t block = pixels_per_cell * pair_count;
    const size_t cells = (rows.size() + block - 1) / block;
    const std::vector<uint8_t> candidates = colours_of(allowed);
    std::vector<std::vector<uint16_t>> out(cells);
    const SetTrial trial{fixed, candidates};
    search_cells(rows, pixels_per_cell, free, std::span<const SetTrial>(&trial, 1), keep,
                 [&](size_t i, size_t, std::span<const SetEntry> kept) {
                     out[i].reserve(kept.size());
                     for (const SetEntry& e : kept) out[i].push_back(e.mask);
                 });
    return out;
}

std::vector<BackgroundChoice> rank_backgrounds(std::span<const float> rows,
                                               size_t pixels_per_cell, size_t colours_per_cell,
                                               std::optional<uint8_t> reserve, uint16_t allowed,
                                               std::span<const uint8_t> candidates, size_t keep) {
    assert(!candidates.empty() && "a background to try");
    assert(pixels_per_cell > 0);
    const size_t free = reserve ? (colours_per_cell > 0 ? colours_per_cell - 1 : 0) : colours_per_cell;
    const size_t block = pixels_per_cell * pair_count;
    const size_t cells = (rows.size() + block - 1) / block;
    // Each background's fixed colours and the colours left to choose from.
    struct Trial {
        std::vector<uint8_t> fixed, free_colours;
        std::vector<uint16_t> masks;
        std::vector<float> costs;
    };
    std::vector<Trial> trials(candidates.size());
    for (size_t t = 0; t < candidates.size(); ++t) {
        const uint8_t b = candidates[t];
        Trial& trial = trials[t];
        trial.fixed = {b};
        if (reserve && *reserve != b) trial.fixed.push_back(*reserve);
        trial.free_colours = colours_of(uint16_t(allowed & ~mask_of(trial.fixed)));
        trial.masks.resize(cells);
        trial.costs.resize(cells);
    }
    // Every background is tried on a cell while its costs are at hand.
    std::vector<SetTrial> searches;
    searches.reserve(trials.size());
    for (const Trial& trial : trials) searches.push_back({trial.fixed, trial.free_colours});
    search_cells(rows, pixels_per_cell, free, searches, 1,
                 [&](size_t i, size_t t, std::span<const SetEntry> kept) {
                     trials[t].masks[i] = kept.front().mask;
                     trials[t].costs[i] = kept.front().cost;
                 });
    struct Ranked {
        float total;
        BackgroundChoice choice;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(candidates.size());
    for (size_t t = 0; t < candidates.size(); ++t) {
        float total = 0.0f;
        for (float c : trials[t].costs) total += c;
        ranked.push_back({total, BackgroundChoice{candidates[t], std::move(trials[t].masks)}});
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& p, const Ranked& q) { return total_before(p.total, q.total); });
    ranked.resize(std::min(ranked.size(), std::max<size_t>(keep, 1)));
    std::vector<BackgroundChoice> out;
    out.reserve(ranked.size());
    for (Ranked& r : ranked) out.push_back(std::move(r.choice));
    return out;
}

BackgroundChoice best_background(std::span<const float> rows, size_t pixels_per_cell,
                                 size_t colours_per_cell, std::optional<uint8_t> reserve,
                                 uint16_t allowed, std::span<const uint8_t> candidates) {
    return std::move(rank_backgrounds(rows, pixels_per_cell, colours_per_cell, reserve, allowed,
                                      candidates, 1)
                         .front());
}

std::vector<uint16_t> expand_cell_masks(std::span<const uint16_t> cells, size_t width,
                                        size_t height, size_t cell_w, size_t cell_h) {
    assert(cell_w > 0 && cell_h > 0);
    const size_t cols = width / cell_w, rows = height / cell_h;
    std::vector<uint16_t> out(width * height);
    if (width == 0 || height == 0) return out;
    assert(cols > 0 && rows > 0 && cells.size() >= cols * rows &&
           "a pixel whose cell lies past the last cell");
    for_rows(height, width, [&](size_t y) {
        const size_t row = std::min(y / cell_h, rows - 1);
        uint16_t* dst = out.data() + y * width;
        for (size_t x = 0; x < width; ++x) dst[x] = cells[row * cols + std::min(x / cell_w, cols - 1)];
    });
    return out;
}

}  // namespace zentaril
