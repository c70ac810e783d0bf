#include "core/convert/rotate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace zentaril {

namespace {

// A size from a float, saturating at both ends.
size_t to_size(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(v);
}

// The Catmull-Rom kernel (a = -0.5).
float cubic(float d) {
    d = std::abs(d);
    if (d < 1.0f) return (1.5f * d - 2.5f) * d * d + 1.0f;
    if (d < 2.0f) return ((-0.5f * d + 2.5f) * d - 4.0f) * d + 2.0f;
    return 0.0f;
}

RgbImage mirrored(const RgbImage& image, bool flip_h, bool flip_v) {
    const size_t w = image.width, h = image.height;
    RgbImage out{std::vector<float>(image.pixels.size()), w, h};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, h), [&](const auto& range) {
        for (size_t y = range.begin(); y != range.end(); ++y) {
            const float* src = image.pixels.data() + (flip_v ? h - 1 - y : y) * w * 3;
            float* dst = out.pixels.data() + y * w * 3;
            if (!flip_h) {
                std::copy(src, src + w * 3, dst);
                continue;
            }
            for (size_t x = 0; x < w; ++x)
                std::copy(src + 3 * (w - 1 - x), src + 3 * (w - x), dst + 3 * x);
        }
    });
    return out;
}

// Turns by k quarter turns clockwise; pixels move, nothing is resampled.
RgbImage quarter_turns(const RgbImage& in, int k) {
    const size_t w = in.width, h = in.height;
    const bool swap = k % 2 == 1;
    const size_t ow = swap ? h : w, oh = swap ? w : h;
    RgbImage out{std::vector<float>(in.pixels.size()), ow, oh};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, oh), [&](const auto& range) {
        for (size_t y = range.begin(); y != range.end(); ++y) {
            float* dst = out.pixels.data() + y * ow * 3;
            for (size_t x = 0; x < ow; ++x) {
                size_t sx = x, sy = y;
                if (k == 1) sx = y, sy = h - 1 - x;
                else if (k == 2) sx = w - 1 - x, sy = h - 1 - y;
                else sx = w - 1 - y, sy = x;
                const float* src = in.pixels.data() + (sy * w + sx) * 3;
                std::copy(src, src + 3, dst + 3 * x);
            }
        }
    });
    return out;
}

// The row job of the general turn: output rows [y0, y1) sampled from the
// source with the Catmull-Rom kernel, `fill` where no source pixel reaches.
void rotate_rows(const RgbImage& in, RgbImage& out, double s, double c, const Rgb& fill,
                 size_t y0, size_t y1) {
    const double W = double(in.width), H = double(in.height);
    const double OW = double(out.width), OH = double(out.height);
    const ptrdiff_t last_x = ptrdiff_t(in.width) - 1, last_y = ptrdiff_t(in.height) - 1;
    for (size_t y = y0; y < y1; ++y) {
        float* dst = out.pixels.data() + y * out.width * 3;
        const double dy = double(y) + 0.5 - OH / 2.0;
        for (size_t x = 0; x < out.width; ++x) {
            const double dx = double(x) + 0.5 - OW / 2.0;
            const double sx = W / 2.0 + c * dx + s * dy - 0.5;
            const double sy = H / 2.0 + c * dy - s * dx - 0.5;
            if (sx < -0.5 || sy < -0.5 || sx > W - 0.5 || sy > H - 0.5) {
                std::copy(fill.begin(), fill.end(), dst + 3 * x);
                continue;
            }
            const double fix = std::floor(sx), fiy = std::floor(sy);
            const float fx = float(sx - fix), fy = float(sy - fiy);
            const ptrdiff_t ix = ptrdiff_t(fix), iy = ptrdiff_t(fiy);
            const float wx[4] = {cubic(fx + 1.0f), cubic(fx), cubic(1.0f - fx), cubic(2.0f - fx)};
            const float wy[4] = {cubic(fy + 1.0f), cubic(fy), cubic(1.0f - fy), cubic(2.0f - fy)};
            ptrdiff_t cols[4], rows[4];
            if (ix >= 1 && ix + 2 <= last_x && iy >= 1 && iy + 2 <= last_y) {
                for (int i = 0; i < 4; ++i) cols[i] = ix - 1 + i, rows[i] = iy - 1 + i;
            } else {
                for (int i = 0; i < 4; ++i) {
                    cols[i] = std::clamp<ptrdiff_t>(ix - 1 + i, 0, last_x);
                    rows[i] = std::clamp<ptrdiff_t>(iy - 1 + i, 0, last_y);
                }
            }
            float sum[3] = {0.0f, 0.0f, 0.0f};
            for (int j = 0; j < 4; ++j) {
                const ptrdiff_t row = rows[j];
                const float* src = in.pixels.data() + size_t(row) * in.width * 3;
                float part[3] = {0.0f, 0.0f, 0.0f};
                for (int i = 0; i < 4; ++i)
                    for (int ch = 0; ch < 3; ++ch) part[ch] += wx[i] * src[3 * cols[i] + ch];
                for (int ch = 0; ch < 3; ++ch) sum[ch] += wy[j] * part[ch];
            }
            for (int ch = 0; ch < 3; ++ch) dst[3 * x + ch] = std::clamp(sum[ch], 0.0f, 255.0f);
        }
    }
}

}  // namespace

double normalized_angle(double degrees) {
    double a = std::fmod(degrees, 360.0);
    if (a < 0.0) a += 360.0;
    return a;
}

RgbImage rotate_image(const RgbImage& image, double degrees, bool flip_h, bool flip_v,
                      const Rgb& fill) {
    const double a = normalized_angle(degrees);
    if (a == 0.0) return flip_h || flip_v ? mirrored(image, flip_h, flip_v) : image;
    // Without mirrors the turn reads the picture itself rather than a copy.
    RgbImage flipped_copy;
    if (flip_h || flip_v) flipped_copy = mirrored(image, flip_h, flip_v);
    const RgbImage& flipped = flip_h || flip_v ? flipped_copy : image;
    if (std::abs(a - 90.0) < 1e-9 || std::abs(a - 180.0) < 1e-9 || std::abs(a - 270.0) < 1e-9)
        return quarter_turns(flipped, int(std::lround(a / 90.0)));
    // The general path needs at least one source pixel to sample.
    if (image.width == 0 || image.height == 0) return flipped;
    const double t = a * std::numbers::pi / 180.0;
    const double s = std::sin(t), c = std::cos(t);
    const double w = double(image.width), h = double(image.height);
    const size_t ow = to_size(std::ceil(std::abs(c) * w + std::abs(s) * h));
    const size_t oh = to_size(std::ceil(std::abs(s) * w + std::abs(c) * h));
    // Every output pixel is written by its row's task, the fill included.
    RgbImage out{std::vector<float>(ow * oh * 3), ow, oh};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, oh), [&](const auto& range) {
        rotate_rows(flipped, out, s, c, fill, range.begin(), range.end());
    });
    return out;
}

SharedImage rotate_source(const SharedImage& source, const FrameSettings& frame,
                          const Rgb& fill) {
    if (normalized_angle(frame.rotate) == 0.0 && !frame.flip_h && !frame.flip_v) return source;
    return std::make_shared<const RgbImage>(
        rotate_image(*source, frame.rotate, frame.flip_h, frame.flip_v, fill));
}

}  // namespace zentaril
