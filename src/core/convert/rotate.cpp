#include "core/convert/rotate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/convert/huge_pages.h"
#include "core/convert/lanes.h"

namespace zentaril {

namespace {

// A size from a float, saturating at both ends.
size_t to_size(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(v);
}

// `storage` with room for n floats, keeping its memory where it has the room.
// What it held is left in place: every caller writes each float.
std::vector<float> room(std::vector<float> storage, size_t n) {
    if (storage.capacity() < n) storage = large_buffer<float>(n);
    storage.resize(n);
    return storage;
}

RgbImage mirrored(const RgbImage& image, bool flip_h, bool flip_v, std::vector<float> storage) {
    const size_t w = image.width, h = image.height;
    RgbImage out{room(std::move(storage), image.pixels.size()), w, h};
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
RgbImage quarter_turns(const RgbImage& in, int k, std::vector<float> storage) {
    const size_t w = in.width, h = in.height;
    const bool swap = k % 2 == 1;
    const size_t ow = swap ? h : w, oh = swap ? w : h;
    RgbImage out{room(std::move(storage), in.pixels.size()), ow, oh};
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

}  // namespace

void turn_kept_row(const float* pixels, size_t w, size_t h, const Turn& turn, const Rgb& fill,
                   size_t y, size_t x0, size_t x1, float* dst) {
    using lanes::F4;
    const TurnRowPlan plan(w, h, turn, y);
    TurnTaps t;
    for (size_t x = x0; x < x1; ++x, dst += 3) {
        if (!plan.taps(x, t)) {
            std::copy(fill.begin(), fill.end(), dst);
            continue;
        }
        // A tap's three floats and the next pixel's first, whose lane is
        // summed and dropped; the picture's last pixel has no next one and
        // is read alone.
        const bool reaches_end = t.cols[3] == plan.last_x && t.rows[3] == plan.last_y;
        float wx[4], wy[4];
        turn_weights(t.fx, wx);
        turn_weights(t.fy, wy);
        F4 sum = lanes::splat(0.0f);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const float* row = pixels + size_t(t.rows[j]) * w * 3;
            F4 part = lanes::splat(0.0f);
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) {
                const float* p = row + size_t(t.cols[i]) * 3;
                const F4 v = reaches_end ? F4{p[0], p[1], p[2], 0.0f} : lanes::load(p);
                part += lanes::splat(wx[i]) * v;
            }
            sum += lanes::splat(wy[j]) * part;
        }
        dst[0] = std::clamp(sum[0], 0.0f, 255.0f);
        dst[1] = std::clamp(sum[1], 0.0f, 255.0f);
        dst[2] = std::clamp(sum[2], 0.0f, 255.0f);
    }
}

double normalized_angle(double degrees) {
    double a = std::fmod(degrees, 360.0);
    if (a < 0.0) a += 360.0;
    return a;
}

Turn plan_turn(size_t w, size_t h, double degrees) {
    const double a = normalized_angle(degrees);
    Turn turn;
    turn.out_w = w;
    turn.out_h = h;
    if (a == 0.0) return turn;
    if (std::abs(a - 90.0) < 1e-9 || std::abs(a - 180.0) < 1e-9 || std::abs(a - 270.0) < 1e-9) {
        turn.quarters = int(std::lround(a / 90.0));
        if (turn.quarters % 2 == 1) std::swap(turn.out_w, turn.out_h);
        return turn;
    }
    // The general path needs at least one source pixel to sample.
    if (w == 0 || h == 0) return turn;
    const double t = a * std::numbers::pi / 180.0;
    turn.general = true;
    turn.sine = std::sin(t);
    turn.cosine = std::cos(t);
    const double dw = double(w), dh = double(h);
    turn.out_w = to_size(std::ceil(std::abs(turn.cosine) * dw + std::abs(turn.sine) * dh));
    turn.out_h = to_size(std::ceil(std::abs(turn.sine) * dw + std::abs(turn.cosine) * dh));
    return turn;
}

RgbImage rotate_image(const RgbImage& image, double degrees, bool flip_h, bool flip_v,
                      const Rgb& fill) {
    return rotate_image(image, degrees, flip_h, flip_v, fill, {});
}

RgbImage rotate_image(const RgbImage& image, double degrees, bool flip_h, bool flip_v,
                      const Rgb& fill, std::vector<float> storage) {
    const Turn turn = plan_turn(image.width, image.height, degrees);
    if (!turn.general && turn.quarters == 0)
        return flip_h || flip_v ? mirrored(image, flip_h, flip_v, std::move(storage)) : image;
    // Without mirrors the turn reads the picture itself rather than a copy.
    RgbImage flipped_copy;
    if (flip_h || flip_v) flipped_copy = mirrored(image, flip_h, flip_v, {});
    const RgbImage& flipped = flip_h || flip_v ? flipped_copy : image;
    if (!turn.general) return quarter_turns(flipped, turn.quarters, std::move(storage));
    // Every output pixel is written by its row's task, the fill included.
    RgbImage out{room(std::move(storage), turn.out_w * turn.out_h * 3), turn.out_w, turn.out_h};
    const size_t w = flipped.width;
    const float* const pixels = flipped.pixels.data();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, turn.out_h), [&](const auto& range) {
        for (size_t y = range.begin(); y != range.end(); ++y)
            turn_kept_row(pixels, w, flipped.height, turn, fill, y, 0, turn.out_w, out.row(y));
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
