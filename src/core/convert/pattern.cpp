#include "core/convert/pattern.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <limits>
#include <stdexcept>

#include "core/convert/lanes.h"
#include "core/convert/linear_light.h"
#include "core/convert/nearest_colour.h"
#include "core/convert/pair_table.h"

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

bool same_bits(const Lab& x, const Lab& y) {
    return std::bit_cast<uint32_t>(x.l) == std::bit_cast<uint32_t>(y.l) &&
           std::bit_cast<uint32_t>(x.a) == std::bit_cast<uint32_t>(y.a) &&
           std::bit_cast<uint32_t>(x.b) == std::bit_cast<uint32_t>(y.b);
}

}  // namespace

void plan_ramps(const PairRamps& ramps, std::span<const uint16_t> masks, RampPlan& plan) {
    const size_t stride = ramps.levels + 1;
    plan.pairs.clear();
    plan.firsts.clear();
    plan.seconds.clear();
    plan.ends_shared.clear();
    plan.slots.clear();
    plan.starts.assign(1, 0);
    plan.colours = 0;
    std::array<uint8_t, pair_count> place;
    place.fill(0xFF);
    for (const uint16_t mask : masks) {
        plan.colours = static_cast<uint16_t>(plan.colours | mask);
        for (uint8_t a = 0; a < 16; ++a) {
            if (!(mask & (1u << a))) continue;
            for (uint8_t b = a; b < 16; ++b) {
                if (!(mask & (1u << b))) continue;
                const size_t p = pair_index(a, b);
                if (place[p] == 0xFF) {
                    place[p] = static_cast<uint8_t>(plan.pairs.size());
                    plan.pairs.push_back(static_cast<uint8_t>(p));
                    plan.firsts.push_back(a);
                    plan.seconds.push_back(b);
                    const Lab* entry = ramps.entries.data() + p * stride;
                    const bool shared =
                        same_bits(entry[0], ramps.entries[pair_index(a, a) * stride]) &&
                        (a == b || same_bits(entry[ramps.levels], ramps.entries[pair_index(b, b) * stride]));
                    plan.ends_shared.push_back(shared ? 1 : 0);
                }
                plan.slots.push_back(place[p]);
            }
        }
        plan.starts.push_back(plan.slots.size());
    }
}

void ramp_contexts(const PairRamps& ramps, const Lab& colour, const RampPlan& plan,
                   std::span<const uint16_t> masks, float spread, std::span<RampChoice> out) {
    assert(out.size() >= masks.size() && plan.starts.size() == masks.size() + 1);
    const size_t stride = ramps.levels + 1, levels = ramps.levels;
    // The distance to each colour as a one-colour pair's only entry holds
    // it, which is also the distance to either end of a pair whose ends
    // are those entries' bits.
    std::array<float, 16> distance{};
    for (uint8_t c = 0; c < 16; ++c)
        if (plan.colours & (1u << c))
            distance[c] = lab_distance(colour, ramps.entries[pair_index(c, c) * stride]);

    // Each pair's first cheapest step. Without a cost that is not a number,
    // the search of a mask through its pairs in order, keeping a pair only
    // when it is strictly cheaper, ends on the first of the cheapest of all
    // its candidates, just as the search through every candidate in turn
    // does. A cost that is not a number compares with nothing, and then
    // each mask is searched as `ramp_context` does.
    std::array<float, pair_count> pair_cost;
    std::array<size_t, pair_count> pair_level;
    bool not_a_number = false;
    for (size_t q = 0; q < plan.pairs.size(); ++q) {
        const size_t p = plan.pairs[q];
        const uint8_t ci = plan.firsts[q], cj = plan.seconds[q];
        const float base = ramps.pair_distances[p] * spread;
        const Lab* entry = ramps.entries.data() + p * stride;
        const bool shared = plan.ends_shared[q] != 0;
        const float first_end = shared ? distance[ci] : lab_distance(colour, entry[0]);
        float cheapest = first_end + ramps.step_penalty[0] * base;
        size_t level = 0;
        not_a_number = not_a_number || cheapest != cheapest;
        if (ci != cj) {
            for (size_t k = 1; k <= levels; ++k) {
                const float d = k == levels && shared ? distance[cj] : lab_distance(colour, entry[k]);
                const float cost = d + ramps.step_penalty[k] * base;
                not_a_number = not_a_number || cost != cost;
                if (cost < cheapest) {
                    cheapest = cost;
                    level = k;
                }
            }
        }
        pair_cost[q] = cheapest;
        pair_level[q] = level;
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
            best = RampChoice{pair_level[winner], plan.firsts[winner], plan.seconds[winner], cheapest};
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
