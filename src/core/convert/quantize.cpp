#include "core/convert/quantize.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <array>
#include <cassert>
#include <cmath>
#include <stdexcept>

#include "core/convert/diffusion.h"
#include "core/convert/diffusion_kernel.h"
#include "core/convert/dither.h"
#include "core/convert/linear_light.h"
#include "core/convert/nearest_colour.h"
#include "core/convert/pattern.h"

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

std::vector<uint8_t> quantize_pattern_plain(const RgbImage& target, const PaletteLab& palette,
                                            std::span<const uint16_t> masks,
                                            const std::optional<EdgeMask>& edges,
                                            const ThresholdMatrix& matrix, float spread,
                                            std::span<const Lab> lab) {
    const size_t w = target.width;
    assert(masks.empty() || masks.size() == target.pixel_count());
    assert(!edges || edges->flags.size() == target.pixel_count());
    // Checked in every build: the held Lab is read a pixel at a time.
    if (!lab.empty() && lab.size() != target.pixel_count())
        throw std::logic_error("a target's Lab of the wrong size");
    const auto levels = static_cast<float>(matrix.levels);
    // What every pixel's search reads of a pair (a, b), at 16 a + b: the
    // steps from a to b and the squared span, each worked out once with
    // the operations the search would use.
    struct PairSteps {
        float dl, da, db, span;
    };
    std::array<PairSteps, 256> steps;
    for (size_t u = 0; u < 16; ++u)
        for (size_t v = 0; v < 16; ++v) {
            const Lab& a = palette[u];
            const Lab& b = palette[v];
            const float dl = b.l - a.l, da = b.a - a.a, db = b.b - a.b;
            steps[16 * u + v] = PairSteps{dl, da, db, dl * dl + da * da + db * db};
        }
    return per_pixel(target, [&](size_t i) -> uint8_t {
        const float* px = target.pixels.data() + 3 * i;
        const Lab q = lab.empty() ? srgb_to_lab(px[0], px[1], px[2]) : lab[i];
        const uint16_t mask = masks.empty() ? uint16_t{0xFFFF} : masks[i];
        if (edges && edges->flags[i]) return nearest_allowed(q, mask, palette);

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
                    const float along =
                        ((q.l - a.l) * dl + (q.a - a.a) * da + (q.b - a.b) * db) / span;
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
        return best_mix > matrix.at(i % w, i / w) ? best_b : best_a;
    });
}

}  // namespace zentaril
