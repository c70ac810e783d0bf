#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/image.h"
#include "core/settings/settings.h"

namespace zentaril {

// An angle in degrees brought into [0, 360).
[[nodiscard]] double normalized_angle(double degrees);

// How rotate_image turns a picture of w x h: by `quarters` quarter turns
// clockwise (0 to 3) when the angle is a whole number of them, else by the
// angle's sine and cosine into a picture of out_w x out_h.
struct Turn {
    bool general = false;
    int quarters = 0;
    double sine = 0.0;
    double cosine = 1.0;
    size_t out_w = 0;
    size_t out_h = 0;
};
[[nodiscard]] Turn plan_turn(size_t w, size_t h, double degrees);

namespace turn_detail {

// The Catmull-Rom kernel (a = -0.5). Always inlined: as a call it cost
// more than its few operations, eight times an output pixel.
[[gnu::always_inline]] inline float cubic(float d) {
    d = std::abs(d);
    if (d < 1.0f) return (1.5f * d - 2.5f) * d * d + 1.0f;
    if (d < 2.0f) return ((-0.5f * d + 2.5f) * d - 4.0f) * d + 2.0f;
    return 0.0f;
}

}  // namespace turn_detail

// Where output pixel x of row y of the general turn of a w x h picture
// reads: the 4 x 4 source columns and rows around it and its fractions
// across and down, which weigh them (turn_weights).
struct TurnTaps {
    float fx, fy;
    ptrdiff_t cols[4], rows[4];
};

// The Catmull-Rom weights of the four taps at fraction f, in tap order.
[[gnu::always_inline]] inline void turn_weights(float f, float* w) {
    using turn_detail::cubic;
    w[0] = cubic(f + 1.0f), w[1] = cubic(f), w[2] = cubic(1.0f - f), w[3] = cubic(2.0f - f);
}

// The part of a tap plan that holds for a whole output row.
struct TurnRowPlan {
    double s, c, W, H, OW, dy;
    ptrdiff_t last_x, last_y;

    TurnRowPlan(size_t w, size_t h, const Turn& turn, size_t y)
        : s(turn.sine), c(turn.cosine), W(double(w)), H(double(h)), OW(double(turn.out_w)),
          dy(double(y) + 0.5 - double(turn.out_h) / 2.0), last_x(ptrdiff_t(w) - 1),
          last_y(ptrdiff_t(h) - 1) {}

    // The taps of output pixel x; false where no source pixel reaches.
    [[nodiscard, gnu::always_inline]] bool taps(size_t x, TurnTaps& t) const {
        const double dx = double(x) + 0.5 - OW / 2.0;
        const double sx = W / 2.0 + c * dx + s * dy - 0.5;
        const double sy = H / 2.0 + c * dy - s * dx - 0.5;
        if (sx < -0.5 || sy < -0.5 || sx > W - 0.5 || sy > H - 0.5) return false;
        const double fix = std::floor(sx), fiy = std::floor(sy);
        t.fx = float(sx - fix), t.fy = float(sy - fiy);
        const ptrdiff_t ix = ptrdiff_t(fix), iy = ptrdiff_t(fiy);
        if (ix >= 1 && ix + 2 <= last_x && iy >= 1 && iy + 2 <= last_y) {
            for (int i = 0; i < 4; ++i) t.cols[i] = ix - 1 + i, t.rows[i] = iy - 1 + i;
        } else {
            for (int i = 0; i < 4; ++i) {
                t.cols[i] = std::clamp<ptrdiff_t>(ix - 1 + i, 0, last_x);
                t.rows[i] = std::clamp<ptrdiff_t>(iy - 1 + i, 0, last_y);
            }
        }
        return true;
    }
};

// Output pixels [x0, x1) of row y of the general turn of a w x h picture
// into dst, three floats a pixel, each the Catmull-Rom sum of the 4 x 4
// source pixels around it (or `fill` where no source pixel reaches).
// `load(col, row, rgb)` gives a source pixel's three values.
template <typename Load>
void turn_row(size_t w, size_t h, const Turn& turn, const Rgb& fill, size_t y, size_t x0,
              size_t x1, float* dst, Load&& load) {
    const TurnRowPlan plan(w, h, turn, y);
    TurnTaps t;
    for (size_t x = x0; x < x1; ++x, dst += 3) {
        if (!plan.taps(x, t)) {
            std::copy(fill.begin(), fill.end(), dst);
            continue;
        }
        float wx[4], wy[4];
        turn_weights(t.fx, wx);
        turn_weights(t.fy, wy);
        // The sums are named scalars, not small arrays: held in arrays the
        // compiler kept them in memory, and every addition waited on the
        // store of the one before. The operations and their order are the
        // same either way.
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            float p0 = 0.0f, p1 = 0.0f, p2 = 0.0f;
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) {
                float v[3];
                load(size_t(t.cols[i]), size_t(t.rows[j]), v);
                p0 += wx[i] * v[0];
                p1 += wx[i] * v[1];
                p2 += wx[i] * v[2];
            }
            s0 += wy[j] * p0;
            s1 += wy[j] * p1;
            s2 += wy[j] * p2;
        }
        dst[0] = std::clamp(s0, 0.0f, 255.0f);
        dst[1] = std::clamp(s1, 0.0f, 255.0f);
        dst[2] = std::clamp(s2, 0.0f, 255.0f);
    }
}

// The same for a kept picture, `pixels` w x h of three floats a pixel,
// with a pixel's three channels summed side by side: each channel's
// operations are those of turn_row, in its order, so every float is the one
// turn_row gives.
void turn_kept_row(const float* pixels, size_t w, size_t h, const Turn& turn, const Rgb& fill,
                   size_t y, size_t x0, size_t x1, float* dst);

// The four weights of each fraction f[i] from 0 to 1, into w[4 i ...], by
// the eight-lane form that turn_kept_row takes on processors with AVX-512:
// for the tests that compare it with turn_weights. Only where
// lanes::sixteen_lanes().
void turn_weights_lanes(const float* f, size_t n, float* w);

// Output pixels [x0, x1) of row y of a w x h picture turned as `turn` has
// it: the general turn by turn_row, a quarter turn by moving the pixels as
// rotate_image moves them. `load(col, row, rgb)` gives a pixel of the
// unturned picture.
template <typename Load>
void turned_row(size_t w, size_t h, const Turn& turn, const Rgb& fill, size_t y, size_t x0,
                size_t x1, float* dst, Load&& load) {
    if (turn.general) {
        turn_row(w, h, turn, fill, y, x0, x1, dst, load);
        return;
    }
    for (size_t x = x0; x < x1; ++x, dst += 3) {
        size_t sx = x, sy = y;
        if (turn.quarters == 1) sx = y, sy = h - 1 - x;
        else if (turn.quarters == 2) sx = w - 1 - x, sy = h - 1 - y;
        else if (turn.quarters == 3) sx = w - 1 - y, sy = x;
        load(sx, sy, dst);
    }
}


// Mirrors the picture (left-right first, then top-bottom), then turns it
// clockwise on the screen by `degrees`: exactly for quarter turns, by bicubic
// resampling into the turned picture's bounding box for any other angle,
// with the corners no source pixel reaches set to `fill`. Callers pass a
// finite angle.
[[nodiscard]] RgbImage rotate_image(const RgbImage& image, double degrees, bool flip_h,
                                    bool flip_v, const Rgb& fill);
// The same, the result's floats held in `storage`'s memory where it has the
// room (what it holds is overwritten): a caller that turns one picture after
// another of about the same size hands back the last one's buffer, and the
// turn neither clears nor maps fresh memory for its result.
[[nodiscard]] RgbImage rotate_image(const RgbImage& image, double degrees, bool flip_h,
                                    bool flip_v, const Rgb& fill, std::vector<float> storage);

// The source as the frame turns and mirrors it. With no turn and no mirror
// the same shared picture comes back, not a copy.
[[nodiscard]] SharedImage rotate_source(const SharedImage& source, const FrameSettings& frame,
                                        const Rgb& fill);

}  // namespace zentaril
