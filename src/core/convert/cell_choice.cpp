#include "core/convert/cell_choice.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>

#include "core/convert/lanes.h"
#include "core/convert/pair_table.h"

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

// One cell's pair costs turned pair-major: plane q holds pair q's cost at
// every pixel of the cell, padded with zeros to a multiple of four pixels,
// so that the set search below takes the minimum of four pixels at a time.
// Its buffer is sized once and reused cell after cell.
class CellPlanes {
public:
    void load(std::span<const float> rows) {
        n_ = rows.size() / pair_count;
        stride_ = (n_ + 3) & ~size_t(3);
        costs_.assign(pair_count * stride_, 0.0f);
        bool non_negative = true;
        for (size_t p = 0; p < n_; ++p) {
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

// The cells of `rows`, `block` floats each (a shorter last one counts), in
// parallel with one set of planes and scratch buffers for each range of
// cells: `visit(cell, planes, scratch)`.
template <typename Visit>
void for_each_cell_planes(std::span<const float> rows, size_t block, Visit&& visit) {
    const size_t cells = (rows.size() + block - 1) / block;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, cells), [&](const tbb::blocked_range<size_t>& range) {
        CellPlanes planes;
        SetScratch scratch;
        for (size_t i = range.begin(); i < range.end(); ++i) {
            const size_t begin = i * block;
            planes.load(rows.subspan(begin, std::min(block, rows.size() - begin)));
            visit(i, planes, scratch);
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
    const size_t cols = width / cell_w, rows = height / cell_h;
    std::vector<std::vector<PairCode>> out(cols * rows);
    const PairPricer pricer(context, palette, weight);
    const PairPricer plain(none_context(), palette, weight);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, cols * rows), [&](const tbb::blocked_range<size_t>& range) {
        // Every pair's total over the cell after each of its rows, summed
        // for all pairs at once; one buffer for the cells of this range.
        std::vector<float> totals(cell_h * pair_count);
        PairPricer::CellScratch scratch;
        std::vector<RankedPair> kept;
        kept.reserve(keep + 1);
        for (size_t k = range.begin(); k < range.end(); ++k) {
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
                price.cell_totals(pixels, width, x, y, cell_w, cell_h, wanted, totals.data(), scratch);
                for (const Candidate& cand : candidates) {
                    const float threshold = kept.empty() ? infinity : kept[0].cost;
                    const float sum = totals[cand.index];
                    if (sum < threshold) insert_ranked(kept, RankedPair{sum, cand.code}, keep);
                }
                out[k] = kept.empty() ? std::vector<PairCode>{0} : std::vector<PairCode>{kept[0].code};
                continue;
            }
            price.cell_row_sums(pixels, width, x, y, cell_w, cell_h, totals.data());
            for (const Candidate& cand : candidates) {
                // A pair is given up after the first row whose total
                // reaches the threshold.
                const float threshold = kept.size() < keep ? infinity : kept[keep - 1].cost;
                const float* column = totals.data() + cand.index;
                bool abandoned = false;
                for (size_t r = 0; r < cell_h && !abandoned; ++r)
                    abandoned = column[r * pair_count] >= threshold;
                const float sum = column[(cell_h - 1) * pair_count];
                if (!abandoned && sum < threshold) insert_ranked(kept, RankedPair{sum, cand.code}, keep);
            }
            std::vector<PairCode>& codes = out[k];
            if (kept.empty()) {
                codes.push_back(0);
            } else {
                codes.reserve(kept.size());
                for (const RankedPair& e : kept) codes.push_back(e.code);
            }
        }
    });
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
    CellPlanes planes;
    planes.load(rows);
    SetScratch scratch;
    best_sets(planes, fixed, candidates, free, keep, scratch);
    return std::move(scratch.results);
}

CellSets solve_cells_with_background(std::span<const float> rows, size_t pixels_per_cell,
                                     size_t free, std::span<const uint8_t> fixed,
                                     uint16_t allowed) {
    assert(pixels_per_cell > 0);
    const size_t block = pixels_per_cell * pair_count;
    const size_t cells = (rows.size() + block - 1) / block;
    const std::vector<uint8_t> candidates = colours_of(allowed);
    CellSets out{std::vector<uint16_t>(cells), std::vector<float>(cells)};
    for_each_cell_planes(rows, block, [&](size_t i, const CellPlanes& planes, SetScratch& scratch) {
        best_sets(planes, fixed, candidates, free, 1, scratch);
        out.masks[i] = scratch.results.front().mask;
        out.costs[i] = scratch.results.front().cost;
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
    for_each_cell_planes(rows, block, [&](size_t i, const CellPlanes& planes, SetScratch& scratch) {
        best_sets(planes, fixed, candidates, free, keep, scratch);
        out[i].reserve(scratch.results.size());
        for (const SetEntry& e : scratch.results) out[i].push_back(e.mask);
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
    // Every background is tried on a cell while its planes are at hand.
    for_each_cell_planes(rows, block, [&](size_t i, const CellPlanes& planes, SetScratch& scratch) {
        for (Trial& trial : trials) {
            best_sets(planes, trial.fixed, trial.free_colours, free, 1, scratch);
            trial.masks[i] = scratch.results.front().mask;
            trial.costs[i] = scratch.results.front().cost;
        }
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
    tbb::parallel_for(size_t(0), height, [&](size_t y) {
        const size_t row = std::min(y / cell_h, rows - 1);
        uint16_t* dst = out.data() + y * width;
        for (size_t x = 0; x < width; ++x) dst[x] = cells[row * cols + std::min(x / cell_w, cols - 1)];
    });
    return out;
}

}  // namespace zentaril
