#include "core/convert/dither/quantize.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/convert/dither/diffusion.h"
#include "core/convert/dither/diffusion_kernel.h"
#include "core/convert/dither/dither.h"
#include "core/convert/lanes/lanes.h"
#include "core/convert/colour/linear_light.h"
#include "core/convert/colour/nearest_colour.h"
#include "core/convert/dither/pattern.h"

namespace zentaril {
namespace {

constexpr size_t quantize_task_pixels = 1024;

uint8_t method_id(DitherMethod method) { return static_cast<uint8_t>(method); }

bool is_diffusion(DitherMethod method) { return method_id(method) >= method_id(DitherMethod::floyd); }

std::span<const uint8_t> edge_flag_span(const std::optional<EdgeMask>& edges) {
    return edges ? std::span<const uint8_t>(edges->flags) : std::span<const uint8_t>{};
}

template <typename PixelFn>
std::vector<uint8_t> per_pixel(const RgbImage& target, PixelFn fn) {
    const size_t n = target.pixel_count();
    std::vector<uint8_t> out(n);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, quantize_task_pixels),
                      [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t i = r.begin(); i != r.end(); ++i) out[i] = fn(i);
                      });
    return out;
}

}  // namespace

std::vector<uint8_t> quantize(const RgbImage& target, const PaletteLab& palette,
                              const Dither& dither, std::span<const uint16_t> masks,
                              const std::optional<EdgeMask>& edges, size_t px_w, size_t px_h,
                              std::span<const Lab> lab) {
    const DitherMethod method = dither.method;
    switch (method) {
        case DitherMethod::none: return quantize_plain(target, palette, dither, masks, edges, lab);
        case DitherMethod::bayer2:
        case DitherMethod::bayer4:
        case DitherMethod::bayer8:
        case DitherMethod::blue: {
            const ThresholdMatrix matrix = threshold_matrix(method, px_w, px_h, dither.wide);
            return quantize_ordered(target, palette, masks, edges, matrix,
                                    ordered_pattern_length(method), dither.strength,
                                    dither.spread);
        }
        case DitherMethod::pair2:
        case DitherMethod::pair4: {
            const ThresholdMatrix matrix = threshold_matrix(method, px_w, px_h, dither.wide);
            return quantize_pattern(target, palette, masks, edges, matrix, dither.spread, px_w,
                                    px_h, lab);
        }
        default: break;
    }
    const DiffusionKernel kernel = diffusion_kernel(method_id(method), px_w, px_h);
    return error_diffuse_masked(target, palette, masks, edge_flag_span(edges), kernel,
                                dither.strength, dither.serpentine, true)
        .indices;
}

std::vector<uint8_t> quantize_plain(const RgbImage& target, const PaletteLab& palette,
                                    const Dither& dither, std::span<const uint16_t> masks,
                                    const std::optional<EdgeMask>& edges, std::span<const Lab> lab) {
    const DitherMethod method = dither.method;
    if (is_diffusion(method)) {
        const DiffusionKernel kernel{diffusion_taps(method_id(method)), 0.0f, false};
        return error_diffuse_masked(target, palette, masks, edge_flag_span(edges), kernel,
                                    dither.strength, dither.serpentine, false)
            .indices;
    }
    switch (method) {
        case DitherMethod::bayer2:
        case DitherMethod::bayer4:
        case DitherMethod::bayer8:
            return quantize_ordered_plain(target, palette, masks, edges,
                                          threshold_matrix(method, 1, 1, WidePattern::diagonal),
                                          dither.strength);
        case DitherMethod::blue:
            return quantize_ordered_plain(target, palette, masks, edges, square_blue_noise(),
                                          dither.strength);
        case DitherMethod::pair2:
        case DitherMethod::pair4:
            return quantize_pattern_plain(target, palette, masks, edges,
                                          threshold_matrix(method, 1, 1, WidePattern::diagonal),
                                          dither.spread, lab);
        default: return quantize_nearest(target, palette, masks);
    }
}

std::vector<uint8_t> quantize_ordered_plain(const RgbImage& target, const PaletteLab& palette,
                                            std::span<const uint16_t> masks,
                                            const std::optional<EdgeMask>& edges,
                                            const ThresholdMatrix& matrix, float strength) {
    const size_t w = target.width;
    assert(masks.empty() || masks.size() == target.pixel_count());
    assert(!edges || edges->flags.size() == target.pixel_count());
    return per_pixel(target, [&](size_t i) {
        const float* px = target.pixels.data() + 3 * i;
        const uint16_t mask = masks.empty() ? uint16_t{0xFFFF} : masks[i];
        const float offset =
            edges && edges->flags[i] ? 0.0f : (matrix.at(i % w, i / w) - 0.5f) * 48.0f * strength;
        float c[3];
        for (size_t k = 0; k < 3; ++k) {
            const float v = px[k] + offset;
            c[k] = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
        }
        return nearest_allowed(srgb_to_lab(c[0], c[1], c[2]), mask, palette);
    });
}

namespace {

// What every pixel's search reads of a pair (a, b), at 16 a + b: the steps
// from a to b and the squared span, each worked out once with the
// operations the search would use.
struct PairSteps {
    float dl, da, db, span;
};

std::array<PairSteps, 256> pair_steps(const PaletteLab& palette) {
    std::array<PairSteps, 256> steps;
    for (size_t u = 0; u < 16; ++u)
        for (size_t v = 0; v < 16; ++v) {
            const Lab& a = palette[u];
            const Lab& b = palette[v];
            const float dl = b.l - a.l, da = b.a - a.a, db = b.b - a.b;
            steps[16 * u + v] = PairSteps{dl, da, db, dl * dl + da * da + db * db};
        }
    return steps;
}

void check_pattern_inputs(const RgbImage& target, std::span<const uint16_t> masks,
                          const std::optional<EdgeMask>& edges, std::span<const Lab> lab) {
    assert(masks.empty() || masks.size() == target.pixel_count());
    assert(!edges || edges->flags.size() == target.pixel_count());
    (void)masks;
    (void)edges;
    // Checked in every build: the held Lab is read a pixel at a time.
    if (!lab.empty() && lab.size() != target.pixel_count())
        throw std::logic_error("a target's Lab of the wrong size");
}

// One pixel's pair search, a pair at a time.
uint8_t pixel_pairs_one_lane(const Lab& q, uint16_t mask, const PaletteLab& palette,
                             const std::array<PairSteps, 256>& steps, float levels, float spread,
                             float threshold) {
    uint8_t allowed[16];
    size_t count = 0;
    for (uint8_t c = 0; c < 16; ++c)
        if (mask & (1u << c)) allowed[count++] = c;
    if (count == 0) return 0;

    uint8_t best_a = 0, best_b = 0;
    float best_mix = 0.0f, best_cost = 0.0f;
    bool found = false;
    for (size_t i_a = 0; i_a < count; ++i_a)
        for (size_t i_b = i_a; i_b < count; ++i_b) {
            const Lab& a = palette[allowed[i_a]];
            const PairSteps& step = steps[16 * size_t(allowed[i_a]) + allowed[i_b]];
            const float dl = step.dl, da = step.da, db = step.db, span = step.span;
            float mix = 0.0f;
            if (span != 0.0f) {
                const float along = ((q.l - a.l) * dl + (q.a - a.a) * da + (q.b - a.b) * db) / span;
                const float u = along < 0.0f ? 0.0f : (along > 1.0f ? 1.0f : along);
                mix = round_half_away(u * levels) / levels;
            }
            const Lab shown{a.l + mix * dl, a.a + mix * da, a.b + mix * db};
            const float cost = lab_distance(q, shown) + (1.0f - mix) * span * spread * mix;
            if (!found || cost < best_cost) {
                best_a = allowed[i_a];
                best_b = allowed[i_b];
                best_mix = mix;
                best_cost = cost;
                found = true;
            }
        }
    return best_mix > threshold ? best_b : best_a;
}

#if defined(ZENTARIL_WIDE_CLONES)

using lanes::F16, lanes::M16;

// The most pairs of a mask, 136, rounded up to whole runs of sixteen.
constexpr size_t most_pairs = 144;

// The pairs of one mask in the one-lane search's order, a plane a value,
// so that sixteen pairs are priced side by side. Lanes past `count` repeat
// the first pair; their prices are never read.
struct MaskPairs {
    alignas(64) float al[most_pairs], aa[most_pairs], ab[most_pairs];
    alignas(64) float dl[most_pairs], da[most_pairs], db[most_pairs], span[most_pairs];
    alignas(64) float cost[most_pairs], mix[most_pairs];
    uint8_t first[most_pairs], second[most_pairs];
    size_t count = 0;
    uint32_t mask = 0x10000;  // none yet: no mask has bit 16
};

void fill_pairs(MaskPairs& pairs, uint16_t mask, const PaletteLab& palette,
                const std::array<PairSteps, 256>& steps) {
    uint8_t allowed[16];
    size_t count = 0;
    for (uint8_t c = 0; c < 16; ++c)
        if (mask & (1u << c)) allowed[count++] = c;
    size_t k = 0;
    for (size_t i_a = 0; i_a < count; ++i_a)
        for (size_t i_b = i_a; i_b < count; ++i_b, ++k) {
            const Lab& a = palette[allowed[i_a]];
            const PairSteps& step = steps[16 * size_t(allowed[i_a]) + allowed[i_b]];
            pairs.al[k] = a.l, pairs.aa[k] = a.a, pairs.ab[k] = a.b;
            pairs.dl[k] = step.dl, pairs.da[k] = step.da, pairs.db[k] = step.db;
            pairs.span[k] = step.span;
            pairs.first[k] = allowed[i_a];
            pairs.second[k] = allowed[i_b];
        }
    pairs.count = k;
    for (size_t p = k; p < (k + 15) / 16 * 16; ++p) {
        pairs.al[p] = pairs.al[0], pairs.aa[p] = pairs.aa[0], pairs.ab[p] = pairs.ab[0];
        pairs.dl[p] = pairs.dl[0], pairs.da[p] = pairs.da[0], pairs.db[p] = pairs.db[0];
        pairs.span[p] = pairs.span[0];
    }
    pairs.mask = mask;
}

__attribute__((target("arch=x86-64-v4"))) size_t first_cheapest_wide(const float* costs, size_t n) {
    // A first price that is not a number is never beaten: every comparison
    // with it fails.
    if (!(costs[0] == costs[0])) return 0;
    // Else the choice is the first price equal to the least of those that
    // are numbers. The processor's minimum of (x, y) is y where either is
    // not a number, so the running minimum never takes one; the order in
    // which the least is found does not matter, as the least is one value
    // (zeros of either sign compare equal).
    // The last run of sixteen reads only its prices: `costs` need not be
    // padded to a whole run.
    __m512 least = _mm512_set1_ps(std::numeric_limits<float>::infinity());
    for (size_t p = 0; p < n; p += 16) {
        const __mmask16 valid = n - p >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - p)) - 1);
        least = _mm512_mask_min_ps(least, valid, _mm512_maskz_loadu_ps(valid, costs + p), least);
    }
    alignas(64) float held[16];
    _mm512_store_ps(held, least);
    float smallest = held[0];
    for (size_t l = 1; l < 16; ++l) smallest = held[l] < smallest ? held[l] : smallest;
    const __m512 m = _mm512_set1_ps(smallest);
    for (size_t p = 0; p < n; p += 16) {
        const __mmask16 valid = n - p >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - p)) - 1);
        const __mmask16 equal = _mm512_mask_cmp_ps_mask(valid, _mm512_maskz_loadu_ps(valid, costs + p), m, _CMP_EQ_OQ);
        if (equal) return p + size_t(__builtin_ctz(equal));
    }
    return 0;
}

// One pixel's search over sixteen pairs at a time. Each lane takes the
// one-lane search's operations in its order: the rounding is the
// library's for every float (below 2^23 the whole part is the truncation
// and the fraction left over is exact; from there on, and for NaNs, a
// float is whole already), a pair of no span keeps a mix of 0 as the
// one-lane search's branch does, and the choice is its first minimum.
__attribute__((target("arch=x86-64-v4"))) uint8_t pixel_pairs_wide(MaskPairs& pairs, const Lab& q,
                                                                   float levels, float spread,
                                                                   float threshold) {
    const F16 zero = F16{} + 0.0f, one = F16{} + 1.0f, half = F16{} + 0.5f, big = F16{} + 0x1p23f;
    const F16 ql = F16{} + q.l, qa = F16{} + q.a, qb = F16{} + q.b;
    const F16 lv = F16{} + levels, sp = F16{} + spread;
    const M16 sign_bit = M16{} + int32_t(0x80000000u);
    F16 cost{}, mix{};
    for (size_t p = 0; p < pairs.count; p += 16) {
        const F16 al = *(const F16*)(pairs.al + p), aa = *(const F16*)(pairs.aa + p),
                  ab = *(const F16*)(pairs.ab + p);
        const F16 dl = *(const F16*)(pairs.dl + p), da = *(const F16*)(pairs.da + p),
                  db = *(const F16*)(pairs.db + p), span = *(const F16*)(pairs.span + p);
        const F16 along = ((ql - al) * dl + (qa - aa) * da + (qb - ab) * db) / span;
        const F16 u = along < zero ? zero : (along > one ? one : along);
        const F16 v = u * lv;
        M16 bits;
        __builtin_memcpy(&bits, &v, sizeof bits);
        const M16 sign = bits & sign_bit, magnitude_bits = bits & ~sign_bit;
        F16 magnitude;
        __builtin_memcpy(&magnitude, &magnitude_bits, sizeof magnitude);
        const auto small = magnitude < big;
        // Only the lanes below 2^23 are turned into whole numbers, so the
        // conversion never meets a float out of its range.
        const F16 in_range = small ? magnitude : zero;
        const F16 whole = __builtin_convertvector(__builtin_convertvector(in_range, M16), F16);
        const F16 up = whole + (in_range - whole >= half ? one : zero);
        M16 up_bits;
        __builtin_memcpy(&up_bits, &up, sizeof up_bits);
        up_bits |= sign;
        F16 signed_up;
        __builtin_memcpy(&signed_up, &up_bits, sizeof signed_up);
        const F16 rounded = small ? signed_up : v;
        mix = span != zero ? rounded / lv : zero;
        const F16 el = ql - (al + mix * dl), ea = qa - (aa + mix * da), eb = qb - (ab + mix * db);
        cost = (el * el + ea * ea + eb * eb) + (one - mix) * span * sp * mix;
        *(F16*)(pairs.cost + p) = cost;
        *(F16*)(pairs.mix + p) = mix;
    }
    if (pairs.count <= 16) {
        // A mask of up to five colours: the choice made in the registers,
        // as `first_cheapest_wide` makes it.
        if (!(cost[0] == cost[0])) return mix[0] > threshold ? pairs.second[0] : pairs.first[0];
        const M16 lane = M16{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        const M16 valid = lane < (M16{} + int32_t(pairs.count));
        const F16 inf = F16{} + std::numeric_limits<float>::infinity();
        F16 least = (valid & (cost == cost)) != 0 ? cost : inf;
        F16 turned = __builtin_shufflevector(least, least, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
        least = turned < least ? turned : least;
        turned = __builtin_shufflevector(least, least, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11);
        least = turned < least ? turned : least;
        turned = __builtin_shufflevector(least, least, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
        least = turned < least ? turned : least;
        turned = __builtin_shufflevector(least, least, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
        least = turned < least ? turned : least;
        const M16 equal = valid & (cost == least);
        const auto bits = uint32_t(_mm512_movepi32_mask(__m512i(equal)));
        const size_t best = bits == 0 ? 0 : size_t(__builtin_ctz(bits));
        return mix[best] > threshold ? pairs.second[best] : pairs.first[best];
    }
    const size_t best = first_cheapest_wide(pairs.cost, pairs.count);
    return pairs.mix[best] > threshold ? pairs.second[best] : pairs.first[best];
}

#endif

}  // namespace

std::vector<uint8_t> quantize_pattern_plain(const RgbImage& target, const PaletteLab& palette,
                                            std::span<const uint16_t> masks,
                                            const std::optional<EdgeMask>& edges,
                                            const ThresholdMatrix& matrix, float spread,
                                            std::span<const Lab> lab, PairLanes lanes_wanted) {
    check_pattern_inputs(target, masks, edges, lab);
    const size_t w = target.width;
    const size_t n = target.pixel_count();
    const auto levels = static_cast<float>(matrix.levels);
    const std::array<PairSteps, 256> steps = pair_steps(palette);
#if defined(ZENTARIL_WIDE_CLONES)
    const bool wide = lanes_wanted == PairLanes::widest && lanes::sixteen_lanes();
#else
    (void)lanes_wanted;
    const bool wide = false;
#endif
    std::vector<uint8_t> out(n);
    const size_t h = w ? n / w : 0;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, pattern_bands(h), 1), [&](const tbb::blocked_range<size_t>& r) {
#if defined(ZENTARIL_WIDE_CLONES)
        MaskPairs pairs;
#endif
        for (size_t band = r.begin(); band != r.end(); ++band)
            for_band_by_strips(w, h, band, [&](size_t i, size_t x, size_t y) {
                const float* px = target.pixels.data() + 3 * i;
                const Lab q = lab.empty() ? srgb_to_lab(px[0], px[1], px[2]) : lab[i];
                const uint16_t mask = masks.empty() ? uint16_t{0xFFFF} : masks[i];
                if (edges && edges->flags[i]) {
                    out[i] = nearest_allowed(q, mask, palette);
                    return;
                }
                const float threshold = matrix.at(x, y);
#if defined(ZENTARIL_WIDE_CLONES)
                if (wide) {
                    if (mask == 0) {
                        out[i] = 0;
                        return;
                    }
                    if (pairs.mask != mask) fill_pairs(pairs, mask, palette, steps);
                    out[i] = pixel_pairs_wide(pairs, q, levels, spread, threshold);
                    return;
                }
#endif
                out[i] = pixel_pairs_one_lane(q, mask, palette, steps, levels, spread, threshold);
            });
    });
    return out;
}

size_t first_cheapest(std::span<const float> costs) {
    if (costs.empty()) throw std::logic_error("no prices to choose from");
#if defined(ZENTARIL_WIDE_CLONES)
    if (lanes::sixteen_lanes()) return first_cheapest_wide(costs.data(), costs.size());
#endif
    return first_cheapest_one_lane(costs);
}

size_t first_cheapest_one_lane(std::span<const float> costs) {
    if (costs.empty()) throw std::logic_error("no prices to choose from");
    size_t best = 0;
    for (size_t k = 1; k < costs.size(); ++k)
        if (costs[k] < costs[best]) best = k;
    return best;
}

}  // namespace zentaril
