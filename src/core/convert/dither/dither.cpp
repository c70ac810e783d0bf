#include "core/convert/dither/dither.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cassert>

#include "core/convert/dither/mix.h"
#include "core/convert/colour/nearest_colour.h"

namespace zentaril {
namespace {

constexpr size_t pixels_per_task = 1024;

}  // namespace

size_t ordered_pattern_length(DitherMethod method) {
    switch (method) {
        case DitherMethod::bayer2: return 4;
        case DitherMethod::bayer8: return 32;
        default: return 16;
    }
}

DitherSetup dither_setup(const Dither& dither, const PaletteLab& palette, size_t pixel_width,
                         size_t pixel_height) {
    DitherSetup setup;
    const DitherMethod method = dither.method;
    if (method == DitherMethod::none) return setup;
    if (is_ordered(method)) {
        setup.form = DitherSetup::Form::ordered;
        setup.matrix = threshold_matrix(method, pixel_width, pixel_height, dither.wide);
        setup.pattern_length = ordered_pattern_length(method);
        setup.linear_palette = linear_palette(palette);
        setup.amount = dither.strength * 0.5f;
        setup.spread = dither.spread;
        return setup;
    }
    if (method == DitherMethod::pair2 || method == DitherMethod::pair4) {
        setup.form = DitherSetup::Form::pattern;
        setup.matrix = threshold_matrix(method, pixel_width, pixel_height, dither.wide);
        setup.ramps = pair_ramps(palette, setup.matrix.levels,
                                 pixel_width > pixel_height ? 0.3f : 0.0f);
        setup.spread = dither.spread;
        return setup;
    }
    setup.form = DitherSetup::Form::diffusion;
    return setup;
}

uint8_t quantize_pixel(const DitherSetup& setup, const Rgb& rgb, const Lab& lab, size_t x,
                       size_t y, uint16_t mask, bool on_edge, const PaletteLab& palette) {
    if (on_edge) return nearest_allowed(lab, mask, palette);
    switch (setup.form) {
        case DitherSetup::Form::ordered:
            return pattern_color(rgb, mask, palette, setup.linear_palette, setup.pattern_length,
                                 setup.amount, setup.spread, setup.matrix.at(x, y));
        case DitherSetup::Form::pattern: {
            const RampChoice choice = ramp_context(*setup.ramps, lab, mask, setup.spread);
            const float t = setup.matrix.at(x, y);
            return static_cast<float>(choice.level) / static_cast<float>(setup.ramps->levels) > t
                       ? choice.second
                       : choice.first;
        }
        case DitherSetup::Form::none:
        case DitherSetup::Form::diffusion: break;
    }
    return nearest_allowed(lab, mask, palette);
}

std::vector<uint8_t> quantize_nearest(const RgbImage& image, const PaletteLab& palette,
                                      std::span<const uint16_t> masks) {
    const size_t n = image.pixel_count();
    assert(masks.empty() || masks.size() == n);
    std::vector<uint8_t> out(n);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, pixels_per_task),
                      [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t i = r.begin(); i != r.end(); ++i) {
                              const float* px = image.pixels.data() + 3 * i;
                              const uint16_t mask = masks.empty() ? uint16_t{0xFFFF} : masks[i];
                              out[i] = nearest_allowed(srgb_to_lab(px[0], px[1], px[2]), mask,
                                                       palette);
                          }
                      });
    return out;
}

std::vector<uint8_t> quantize_ordered(const RgbImage& image, const PaletteLab& palette,
                                      std::span<const uint16_t> masks,
                                      const std::optional<EdgeMask>& edges,
                                      const ThresholdMatrix& matrix, size_t pattern_length,
                                      float strength, float spread) {
    const size_t w = image.width, n = image.pixel_count();
    assert(masks.empty() || masks.size() == n);
    assert(!edges || edges->flags.size() == n);
    const PaletteLinear linear = linear_palette(palette);
    const float amount = strength * 0.5f;
    std::vector<uint8_t> out(n);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, pixels_per_task),
                      [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t i = r.begin(); i != r.end(); ++i) {
                              const float* px = image.pixels.data() + 3 * i;
                              const uint16_t mask = masks.empty() ? uint16_t{0xFFFF} : masks[i];
                              const float a = edges && edges->flags[i] ? 0.0f : amount;
                              out[i] = pattern_color(Rgb{px[0], px[1], px[2]}, mask, palette,
                                                     linear, pattern_length, a, spread,
                                                     matrix.at(i % w, i / w));
                          }
                      });
    return out;
}

}  // namespace zentaril
