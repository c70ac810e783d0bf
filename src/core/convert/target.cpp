#include "core/convert/target.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <numbers>

#include <tbb/parallel_for.h>

#include "core/convert/dither/dither.h"
#include "core/convert/colour/hex_color.h"
#include "core/convert/lanes/parallel_rows.h"
#include "core/convert/colour/resample.h"
#include "core/convert/colour/tone.h"

namespace zentaril {
namespace {

Rgb matte_of(const ConvertJob& job) {
    const Rgb8 m = parse_hex_color(job.settings.frame.matte);
    return Rgb{float(m[0]), float(m[1]), float(m[2])};
}

constexpr size_t majority_scale = 6;

}  // namespace

void frame_rect_coverage(size_t y, size_t W, size_t H, size_t W0, size_t H0, const Rect& rect,
                         double c, double s, double bx, double by, size_t width, size_t height,
                         float* out) {
    const double px = (rect.x1 - rect.x0) / double(width);
    const double py = (rect.y1 - rect.y0) / double(height);
    const double v = (double(y) + 0.5) * py + rect.y0 - double(H) / 2.0;
    auto soft = [](double d, double b) {
        if (b > 0.0) return std::clamp((d + b) / (2.0 * b), 0.0, 1.0);
        return d >= 0.0 ? 1.0 : 0.0;
    };
    for (size_t x = 0; x < width; ++x) {
        const double u = (double(x) + 0.5) * px + rect.x0 - double(W) / 2.0;
        const double dx = double(W0) / 2.0 - std::abs(c * u + s * v);
        const double dy = double(H0) / 2.0 - std::abs(c * v - s * u);
        out[x] = float(soft(dx, bx) * soft(dy, by));
    }
}

std::vector<float> frame_coverage(size_t W, size_t H, const SourceView& alpha, size_t W0, size_t H0,
                                  const Rect& rect, double angle, size_t width, size_t height,
                                  Filter filter) {
    std::vector<float> coverage(width * height);
    if (alpha) {
        const Filter f = filter == Filter::majority ? Filter::box : filter;
        const RgbImage a = resample(alpha, rect, width, height, f, Rgb{0, 0, 0}, false);
        for (size_t i = 0; i < coverage.size(); ++i)
            coverage[i] = std::clamp(a.pixels[3 * i] / 255.0f, 0.0f, 1.0f);
        return coverage;
    }
    double c = 1.0, s = 0.0;
    if (W != W0 || H != H0) {
        const double t = angle * std::numbers::pi / 180.0;
        c = std::cos(t);
        s = std::sin(t);
    }
    const double px = (rect.x1 - rect.x0) / double(width);
    const double py = (rect.y1 - rect.y0) / double(height);
    const double e = filter == Filter::nearest ? 0.0 : 0.5;
    const double bx = (std::abs(c) * px + std::abs(s) * py) * e;
    const double by = (std::abs(s) * px + std::abs(c) * py) * e;
    for_rows(height, width, [&](size_t y) {
        frame_rect_coverage(y, W, H, W0, H0, rect, c, s, bx, by, width, height,
                            coverage.data() + y * width);
    });
    return coverage;
}

std::vector<float> frame_coverage(const ConvertJob& job, size_t width, size_t height,
                                  Filter filter) {
    return frame_coverage(job.source.width, job.source.height, job.alpha, job.source_size[0],
                          job.source_size[1], job.rect, job.settings.frame.rotate, width, height,
                          filter);
}

RgbImage apply_tone_and_matte(const ConvertJob& job, RgbImage image) {
    const Tone& tone = job.settings.tone;
    if (is_identity_tone(tone)) return image;
    RgbImage toned = apply_tone(image, tone);
    const std::vector<float> coverage =
        frame_coverage(job, toned.width, toned.height, Filter::box);
    const Rgb m = matte_of(job);
    for_rows(toned.height, toned.width, [&](size_t y) {
        float* row = toned.row(y);
        const float* cov = coverage.data() + y * toned.width;
        for (size_t x = 0; x < toned.width; ++x) {
            const float c = cov[x];
            if (!(c < 1.0f)) continue;
            for (int k = 0; k < 3; ++k) row[3 * x + k] = (row[3 * x + k] - m[k]) * c + m[k];
        }
    });
    return toned;
}

void majority_blocks(size_t y, size_t width, const uint8_t* samples, const uint8_t* flags,
                     uint8_t* indices, uint8_t* uncovered) {
    const size_t sw = width * majority_scale;
    for (size_t x = 0; x < width; ++x) {
        std::array<uint32_t, 16> covered{}, open{};
        for (size_t sy = y * majority_scale; sy < (y + 1) * majority_scale; ++sy) {
            for (size_t sx = x * majority_scale; sx < (x + 1) * majority_scale; ++sx) {
                const size_t i = sy * sw + sx;
                const uint8_t colour = samples[i] & 15;
                if (flags && flags[i]) ++open[colour];
                else ++covered[colour];
            }
        }
        // Strict comparisons keep the lowest colour among equal counts.
        uint8_t best = 0, best_open = 0;
        uint32_t open_total = 0;
        for (uint8_t k = 0; k < 16; ++k) {
            if (covered[k] > covered[best]) best = k;
            if (open[k] > open[best_open]) best_open = k;
            open_total += open[k];
        }
        // The uncovered samples vote as one block against the best covered
        // colour; a tie goes to the lower colour number.
        const uint32_t votes = covered[best];
        const bool take_open = open_total > votes ||
                               (open_total == votes && open_total > 0 && best_open < best);
        indices[x] = take_open ? best_open : best;
        uncovered[x] = take_open ? 1 : 0;
    }
}

MajorityRender render_majority(const ConvertJob& job, size_t width, size_t height) {
    const size_t sw = width * majority_scale, sh = height * majority_scale;
    const std::vector<float> coverage = frame_coverage(job, sw, sh, Filter::box);
    std::vector<uint8_t> flags;
    if (std::any_of(coverage.begin(), coverage.end(), [](float c) { return !(c >= 0.5f); })) {
        flags.resize(coverage.size());
        for (size_t i = 0; i < coverage.size(); ++i) flags[i] = !(coverage[i] >= 0.5f);
    }
    RgbImage samples = resample(job.source, job.rect, sw, sh, Filter::box, matte_of(job), false);
    samples = apply_tone_and_matte(job, std::move(samples));
    std::vector<uint16_t> masks;
    if (job.allowed != 0xFFFF) masks.assign(sw * sh, job.allowed);
    const std::vector<uint8_t> colours = quantize_nearest(samples, job.lab, masks);

    MajorityRender out;
    out.indices.resize(width * height);
    out.uncovered.resize(width * height);
    const uint8_t* flag_data = flags.empty() ? nullptr : flags.data();
    for_rows(height, width * majority_scale * majority_scale, [&](size_t y) {
        majority_blocks(y, width, colours.data(), flag_data, out.indices.data() + y * width,
                        out.uncovered.data() + y * width);
    });
    return out;
}

std::vector<uint8_t> uncovered_mask(const ConvertJob& job, size_t width, size_t height) {
    const Filter filter = job.settings.frame.filter;
    const bool sprites = job.settings.format == Format::sprites;
    if (!sprites && filter == Filter::majority) return render_majority(job, width, height).uncovered;
    const std::vector<float> coverage =
        frame_coverage(job, width, height, sprites ? Filter::box : filter);
    std::vector<uint8_t> mask(coverage.size());
    for (size_t i = 0; i < coverage.size(); ++i) mask[i] = !(coverage[i] >= 0.5f);
    return mask;
}

RgbImage prepare_target(const ConvertJob& job, size_t width, size_t height) {
    if (job.settings.frame.filter == Filter::majority) {
        const MajorityRender votes = render_majority(job, width, height);
        RgbImage out;
        out.width = width;
        out.height = height;
        out.pixels.resize(width * height * 3);
        for (size_t i = 0; i < votes.indices.size(); ++i) {
            const uint8_t index = votes.indices[i];
            assert(index < 16);
            const Rgb8& c = job.palette[index & 15];
            out.pixels[3 * i] = float(c[0]);
            out.pixels[3 * i + 1] = float(c[1]);
            out.pixels[3 * i + 2] = float(c[2]);
        }
        return out;
    }
    RgbImage image = resample_frame(job.source, job.rect, width, height,
                                    job.settings.frame.filter, matte_of(job));
    return apply_tone_and_matte(job, std::move(image));
}

}  // namespace zentaril
