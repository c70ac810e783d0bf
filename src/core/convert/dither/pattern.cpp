#include "core/convert/dither/pattern.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/convert/lanes/lanes.h"
#include "core/convert/colour/linear_light.h"
#include "core/convert/colour/nearest_colour.h"
#include "core/convert/dither/pair_table.h"

namespace zentaril {

PairRamps pair_ramps(const PaletteLab& palette, size_t levels, float wide_factor) {
    assert(levels > 0);
    PairRamps ramps;
    ramps.levels = levels;
    ramps.wide_factor = wide_factor;
    ramps.entries.reserve(pair_count * (levels + 1));
    ramps.pair_distances.reserve(pair_count);
    const PaletteLinear linear = linear_palette(palette);
    const auto steps = static_cast<float>(levels);

    for (const auto& pair : build_pair_table().pairs) {
        const uint8_t a = pair[0], b = pair[1];
        ramps.pair_distances.push_back(lab_distance(palette[a], palette[b]));
        for (size_t k = 0; k <= levels; ++k) {
            if (k == 0) {
                ramps.entries.push_back(palette[a]);
            } else if (k == levels) {
                ramps.entries.push_back(palette[b]);
            } else {
                const float t = static_cast<float>(k) / steps;
                Rgb mixed{};
                for (size_t c = 0; c < 3; ++c) {
                    const float v = linear[a][c] + (linear[b][c] - linear[a][c]) * t;
                    mixed[c] = linear_to_srgb255(v);
                }
                ramps.entries.push_back(srgb_to_lab(mixed));
            }
        }
    }

    ramps.step_penalty.resize(levels + 1);
    for (size_t k = 0; k <= levels; ++k) {
        const float t = static_cast<float>(k) / steps;
        float u = t * (1.0f - t);
        if (wide_factor > 0.0f && u > 0.0f)
            u *= 1.0f + wide_factor * (0.5f / std::min(t, 1.0f - t) - 1.0f);
        ramps.step_penalty[k] = u;
    }
    return ramps;
}

namespace {

// Calls visit(k, first, second, entry, penalty) for every step k of every
// pair of the mask's colours, in the order the ramp search weighs them:
// pairs by their lower colour, then their higher, one-colour pairs at
// their single step.
template <typename Visit>
void for_each_mix(const PairRamps& ramps, uint16_t mask, float spread, Visit visit) {
    uint8_t allowed[16];
    size_t count = 0;
    for (uint8_t c = 0; c < 16; ++c)
        if (mask & (1u << c)) allowed[count++] = c;
    const size_t stride = ramps.levels + 1;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t ci = allowed[i];
        for (size_t j = i; j < count; ++j) {
            const uint8_t cj = allowed[j];
            const size_t p = pair_index(ci, cj);
            const float base = ramps.pair_distances[p] * spread;
            const Lab* entry = ramps.entries.data() + p * stride;
            const size_t last = ci == cj ? 0 : ramps.levels;
            for (size_t k = 0; k <= last; ++k) visit(k, ci, cj, entry[k], ramps.step_penalty[k] * base);
        }
    }
}

}  // namespace

RampChoice ramp_context(const PairRamps& ramps, const Lab& colour, uint16_t mask, float spread) {
    RampChoice best{0, 0, 0, std::numeric_limits<float>::infinity()};
    bool found = false;
    for_each_mix(ramps, mask, spread, [&](size_t k, uint8_t ci, uint8_t cj, const Lab& entry, float penalty) {
        const float cost = lab_distance(colour, entry) + penalty;
        if (!found || cost < best.cost) {
            best = RampChoice{k, ci, cj, cost};
            found = true;
        }
    });
    return best;
}

namespace {

// The steps of group g's pairs into their lanes (see `RampPlan`): each
// pair's entries, 3 (levels + 1) floats in step order, are turned over
// eight pairs at a time, a lane a pair. Lanes past the last pair take the
// group's first pair. Pure moves, so every bit is kept. A pair's entries
// are read as one run of floats, three a step.
static_assert(sizeof(Lab) == 3 * sizeof(float));
ZENTARIL_WIDE void lay_out_group(const PairRamps& ramps, RampPlan& plan, size_t g) {
    const size_t steps = ramps.levels + 1, floats = 3 * steps;
    std::array<const Lab*, 8> entry;
    std::array<const float*, 8> rows;
    for (size_t l = 0; l < 8; ++l) {
        const size_t q = 8 * g + l < plan.mixed ? 8 * g + l : 8 * g;
        entry[l] = ramps.entries.data() + size_t(plan.pairs[q]) * steps;
        rows[l] = &entry[l]->l;
        plan.lane_distances[8 * g + l] = ramps.pair_distances[plan.pairs[q]];
    }
    float* out = plan.lane_entries.data() + g * steps * 24;
    size_t c = 0;
    for (; c + 8 <= floats; c += 8) lanes::store_transposed(rows.data(), c, out + 8 * c, 8);
    for (; c < floats; ++c)
        for (size_t l = 0; l < 8; ++l) {
            const Lab& e = entry[l][c / 3];
            out[8 * c + l] = c % 3 == 0 ? e.l : c % 3 == 1 ? e.a : e.b;
        }
}

}  // namespace

void plan_ramps(const PairRamps& ramps, std::span<const uint16_t> masks, RampPlan& plan) {
    const size_t steps = ramps.levels + 1;
    plan.pairs.clear();
    plan.firsts.clear();
    plan.seconds.clear();
    plan.slots.clear();
    plan.starts.assign(1, 0);
    // Each pair's place: the pairs of two colours in the order the masks
    // first hold them, then the one-colour pairs in that order. The slots
    // hold the pairs' table indices until the places are known.
    std::array<uint8_t, pair_count> place;
    place.fill(0xFF);
    std::array<uint8_t, pair_count> singles;
    size_t single_count = 0, mixed = 0;
    for (const uint16_t mask : masks) {
        for (uint32_t left = mask; left != 0; left &= left - 1) {
            const auto a = static_cast<uint8_t>(std::countr_zero(left));
            for (uint32_t right = left; right != 0; right &= right - 1) {
                const auto b = static_cast<uint8_t>(std::countr_zero(right));
                const auto p = static_cast<uint8_t>(pair_index(a, b));
                plan.slots.push_back(p);
                if (place[p] != 0xFF) continue;
                if (a == b) {
                    singles[single_count++] = p;
                    place[p] = 0xFE;
                    continue;
                }
                place[p] = static_cast<uint8_t>(mixed++);
                plan.pairs.push_back(p);
                plan.firsts.push_back(a);
                plan.seconds.push_back(b);
            }
        }
        plan.starts.push_back(plan.slots.size());
    }
    plan.mixed = mixed;
    const PairTable& table = build_pair_table();
    for (size_t s = 0; s < single_count; ++s) {
        const uint8_t p = singles[s];
        place[p] = static_cast<uint8_t>(plan.pairs.size());
        plan.pairs.push_back(p);
        plan.firsts.push_back(table.pairs[p][0]);
        plan.seconds.push_back(table.pairs[p][0]);
    }
    for (uint8_t& slot : plan.slots) slot = place[slot];
    const size_t groups = (mixed + 7) / 8;
    plan.lane_entries.resize(groups * steps * 24);
    plan.lane_distances.resize(groups * 8);
    for (size_t g = 0; g < groups; ++g) lay_out_group(ramps, plan, g);
}

namespace {

// Each planned pair of two colours' first cheapest step, eight pairs side
// by side: into cost[q] and level[q] for pair q, and up to the next whole
// eight past the last with what the padding lanes give. Each lane does the
// operations of the one-pair search in its order, keeping a step only when
// it is strictly cheaper, so it holds the same bits; the ends of a pair
// that are its colours' one-colour entries hold those entries' bits and so
// measure the same. Tells whether any pair's step cost is not a number.
ZENTARIL_WIDE bool mixed_pair_steps(const RampPlan& plan, const float* step_penalty, size_t steps,
                                    const Lab& colour, float spread, float* cost, int32_t* level) {
    using lanes::F8, lanes::F8u, lanes::M8;
    const F8 tl = F8{} + colour.l, ta = F8{} + colour.a, tb = F8{} + colour.b, scale = F8{} + spread;
    const M8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    M8 not_a_number = {};
    for (size_t g = 0; g * 8 < plan.mixed; ++g) {
        const F8 base = *(const F8u*)(plan.lane_distances.data() + 8 * g) * scale;
        const float* entry = plan.lane_entries.data() + g * steps * 24;
        F8 dl = tl - *(const F8u*)entry, da = ta - *(const F8u*)(entry + 8), db = tb - *(const F8u*)(entry + 16);
        F8 cheapest = (dl * dl + da * da + db * db) + (F8{} + step_penalty[0]) * base;
        M8 unordered = cheapest != cheapest;
        M8 at = {};
        for (size_t k = 1; k < steps; ++k) {
            const float* e = entry + k * 24;
            dl = tl - *(const F8u*)e;
            da = ta - *(const F8u*)(e + 8);
            db = tb - *(const F8u*)(e + 16);
            const F8 c = (dl * dl + da * da + db * db) + (F8{} + step_penalty[k]) * base;
            unordered |= c != c;
            const M8 lower = c < cheapest;
            cheapest = lower ? c : cheapest;
            at = lower ? M8{} + int32_t(k) : at;
        }
        not_a_number |= unordered & (lane + int32_t(8 * g) < int32_t(plan.mixed));
        *(F8u*)(cost + 8 * g) = cheapest;
        std::memcpy(level + 8 * g, &at, sizeof at);
    }
    int32_t any = 0;
    for (size_t l = 0; l < 8; ++l) any |= not_a_number[l];
    return any != 0;
}

}  // namespace

void ramp_contexts(const PairRamps& ramps, const Lab& colour, const RampPlan& plan,
                   std::span<const uint16_t> masks, float spread, std::span<RampChoice> out) {
    assert(out.size() >= masks.size() && plan.starts.size() == masks.size() + 1);
    const size_t steps = ramps.levels + 1;
    assert(plan.lane_entries.size() == (plan.mixed + 7) / 8 * steps * 24);

    // Each pair's first cheapest step. Without a cost that is not a number,
    // the search of a mask through its pairs in order, keeping a pair only
    // when it is strictly cheaper, ends on the first of the cheapest of all
    // its candidates, just as the search through every candidate in turn
    // does. A cost that is not a number compares with nothing, and then
    // each mask is searched as `ramp_context` does. The pairs of two
    // colours' padding lanes run into the one-colour pairs' places, which
    // are written after them.
    std::array<float, pair_count + 8> pair_cost;
    std::array<int32_t, pair_count + 8> pair_level;
    bool not_a_number =
        mixed_pair_steps(plan, ramps.step_penalty.data(), steps, colour, spread, pair_cost.data(), pair_level.data());
    for (size_t q = plan.mixed; q < plan.pairs.size(); ++q) {
        const size_t p = plan.pairs[q];
        const float base = ramps.pair_distances[p] * spread;
        const float cost = lab_distance(colour, ramps.entries[p * steps]) + ramps.step_penalty[0] * base;
        not_a_number = not_a_number || cost != cost;
        pair_cost[q] = cost;
        pair_level[q] = 0;
    }
    if (not_a_number) {
        for (size_t m = 0; m < masks.size(); ++m) out[m] = ramp_context(ramps, colour, masks[m], spread);
        return;
    }
    for (size_t m = 0; m < masks.size(); ++m) {
        RampChoice best{0, 0, 0, std::numeric_limits<float>::infinity()};
        const size_t first = plan.starts[m], last = plan.starts[m + 1];
        if (first < last) {
            size_t winner = plan.slots[first];
            float cheapest = pair_cost[winner];
            for (size_t s = first + 1; s < last; ++s) {
                const size_t q = plan.slots[s];
                if (pair_cost[q] < cheapest) {
                    cheapest = pair_cost[q];
                    winner = q;
                }
            }
            best = RampChoice{size_t(pair_level[winner]), plan.firsts[winner], plan.seconds[winner], cheapest};
        }
        out[m] = best;
    }
}

namespace {

// The candidates `ramp_context` weighs for one mask, in the order it meets
// them, with each one's penalty worked out as it works it out: a picture
// whose pixels share a few masks searches them from this list instead of
// walking the pairs again, and the costs of a pixel come out eight at a
// time. Side by side each lane does the operations of the plain search.
struct MaskCandidates {
    uint16_t mask = 0;
    bool planned = false;
    size_t count = 0;
    std::vector<float> l, a, b, penalty;  // padded to a multiple of 8
    std::vector<RampChoice> choices;      // level, first, second of each
};

void plan_candidates(const PairRamps& ramps, uint16_t mask, float spread, MaskCandidates& out) {
    out.mask = mask;
    out.planned = true;
    out.l.clear();
    out.a.clear();
    out.b.clear();
    out.penalty.clear();
    out.choices.clear();
    // Room for the most a mask can give, all 16 colours, padded: a slot is
    // kept by its thread, so its lists grow once and never again on the pool.
    const size_t most = (16 + (pair_count - 16) * ramps.levels + 7) / 8 * 8;
    for (std::vector<float>* v : {&out.l, &out.a, &out.b, &out.penalty}) v->reserve(most);
    out.choices.reserve(most);
    for_each_mix(ramps, mask, spread, [&](size_t k, uint8_t ci, uint8_t cj, const Lab& entry, float penalty) {
        out.l.push_back(entry.l);
        out.a.push_back(entry.a);
        out.b.push_back(entry.b);
        out.penalty.push_back(penalty);
        out.choices.push_back(RampChoice{k, ci, cj, 0.0f});
    });
    out.count = out.l.size();
    while (out.l.size() % 8 != 0) {
        out.l.push_back(0.0f);
        out.a.push_back(0.0f);
        out.b.push_back(0.0f);
        out.penalty.push_back(std::numeric_limits<float>::infinity());
    }
}

// The first cheapest of the candidates whose cost is below +infinity and
// below the running lane's: each of eight lanes keeps its own lowest and
// where it first met it, by strict comparison in candidate order as the
// plain search compares, so a NaN cost is never taken. Of the lanes the
// lowest wins and, on equal costs, the earliest candidate; a lane that took
// nothing holds +infinity at a place past every candidate, so it never
// wins over one that did. Gives count when no candidate qualifies. The
// padding costs +infinity.
ZENTARIL_WIDE size_t cheapest_candidate(const MaskCandidates& plan, const Lab& colour, float* cost) {
    using lanes::F8, lanes::F8u, lanes::M8;
    const F8 tl = F8{} + colour.l, ta = F8{} + colour.a, tb = F8{} + colour.b;
    constexpr float infinity = std::numeric_limits<float>::infinity();
    constexpr int32_t none = std::numeric_limits<int32_t>::max();
    F8 best = F8{} + infinity;
    M8 at = M8{} + none;
    M8 index = M8{0, 1, 2, 3, 4, 5, 6, 7};
    for (size_t q = 0; q < plan.l.size(); q += 8, index += 8) {
        const F8 dl = tl - *(const F8u*)(plan.l.data() + q), da = ta - *(const F8u*)(plan.a.data() + q),
                 db = tb - *(const F8u*)(plan.b.data() + q);
        const F8 c = (dl * dl + da * da + db * db) + *(const F8u*)(plan.penalty.data() + q);
        const M8 lower = c < best;
        best = (F8)((lower & (M8)c) | (~lower & (M8)best));
        at = (lower & index) | (~lower & at);
    }
    lanes::fold_first_least(best, at);
    if (at[0] == none) {
        *cost = infinity;
        return plan.count;
    }
    *cost = best[0];
    return size_t(at[0]);
}

// `ramp_context` of `colour` over the planned mask.
RampChoice planned_context(const MaskCandidates& plan, const Lab& colour) {
    if (plan.count == 0) return RampChoice{0, 0, 0, std::numeric_limits<float>::infinity()};
    // The first candidate stands until one costs strictly less; from there
    // on the search is that of the lanes.
    const float first = lab_distance(colour, Lab{plan.l[0], plan.a[0], plan.b[0]}) + plan.penalty[0];
    float cost = 0.0f;
    const size_t found = cheapest_candidate(plan, colour, &cost);
    const size_t best = found < plan.count && cost < first ? found : 0;
    RampChoice out = plan.choices[best];
    out.cost = best == 0 ? first : cost;
    return out;
}

// A thread's few planned masks, kept from call to call so that their
// buffers are not made again; `call` tells which call planned them. A mask
// not held takes the place of the one read longest ago.
struct CandidateCache {
    uint64_t call = 0;
    std::array<MaskCandidates, 8> slots;
    std::array<uint64_t, 8> read{};
    uint64_t clock = 0;
    size_t last = 0;

    MaskCandidates& planned(const PairRamps& ramps, uint16_t mask, float spread) {
        if (slots[last].planned && slots[last].mask == mask) return slots[last];
        size_t oldest = 0;
        for (size_t s = 0; s < slots.size(); ++s) {
            if (slots[s].planned && slots[s].mask == mask) {
                oldest = s;
                break;
            }
            if (read[s] < read[oldest]) oldest = s;
        }
        MaskCandidates& slot = slots[oldest];
        if (!slot.planned || slot.mask != mask) plan_candidates(ramps, mask, spread, slot);
        read[oldest] = ++clock;
        last = oldest;
        return slot;
    }
};

std::atomic<uint64_t> pattern_calls{0};

}  // namespace

std::vector<uint8_t> quantize_pattern(const RgbImage& image, const PaletteLab& palette,
                                      std::span<const uint16_t> masks,
                                      const std::optional<EdgeMask>& edges,
                                      const ThresholdMatrix& matrix, float spread,
                                      size_t pixel_width, size_t pixel_height,
                                      std::span<const Lab> lab) {
    const size_t w = image.width, n = image.pixel_count();
    assert(masks.empty() || masks.size() == n);
    assert(!edges || edges->flags.size() == n);
    const PairRamps ramps =
        pair_ramps(palette, matrix.levels, pixel_width > pixel_height ? 0.3f : 0.0f);
    const auto levels = static_cast<float>(ramps.levels);
    // Checked in every build: the held Lab is read a pixel at a time.
    if (!lab.empty() && lab.size() != n) throw std::logic_error("an image's Lab of the wrong size");
    // Without the caller's Lab: the cell step converted the very same
    // target to Lab already, and the conversion hands its values out again.
    std::vector<Lab> converted;
    if (lab.empty()) converted = colors_to_lab(image.pixels);
    const std::span<const Lab> target = lab.empty() ? std::span<const Lab>(converted) : lab;

    std::vector<uint8_t> out(n);
    const uint64_t call = ++pattern_calls;
    const size_t h = w ? n / w : 0;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, pattern_bands(h), 1), [&](const tbb::blocked_range<size_t>& r) {
        // Nothing inside this body hands the thread other work, so the
        // cache stays this call's until the body ends.
        thread_local CandidateCache cache;
        if (cache.call != call) {
            cache.call = call;
            for (MaskCandidates& slot : cache.slots) slot.planned = false;
        }
        for (size_t band = r.begin(); band != r.end(); ++band)
            for_band_by_strips(w, h, band, [&](size_t i, size_t x, size_t y) {
                const Lab& colour = target[i];
                const uint16_t mask = masks.empty() ? uint16_t{0xFFFF} : masks[i];
                if (edges && edges->flags[i]) {
                    out[i] = nearest_allowed(colour, mask, palette);
                    return;
                }
                const RampChoice choice = planned_context(cache.planned(ramps, mask, spread), colour);
                const float t = matrix.at(x, y);
                out[i] = static_cast<float>(choice.level) / levels > t ? choice.second : choice.first;
            });
    });
    return out;
}

}  // namespace zentaril
