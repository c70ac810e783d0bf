#include "core/text/coverage_raster.h"

#include <algorithm>
#include <cmath>

namespace zentaril {
namespace {

// Curves are cut into lines that stray at most this far (in pixels) from
// the curve, and into this many lines at most, however large they are.
constexpr float curve_tolerance = 0.03f;
constexpr int max_curve_steps = 256;

// The number of lines for a curve whose largest second difference of
// control points has the squared length `deviation`: a chord of a curve cut
// into n parts strays by at most (scale x the difference) / n^2.
int curve_steps(float deviation, float scale) {
    const float steps = std::ceil(std::sqrt(scale * std::sqrt(deviation) / curve_tolerance));
    return std::clamp(int(steps), 1, max_curve_steps);
}

}  // namespace

void CoverageRaster::reset(size_t w, size_t h) {
    w_ = w;
    h_ = h;
    cells_.assign((w + 2) * h, 0.0f);
}

void CoverageRaster::line(float x0, float y0, float x1, float y1) {
    // Horizontal lines add nothing, and a point that is not a number (a
    // damaged font's outline) must not become an index.
    if (y0 == y1 || h_ == 0 || w_ == 0) return;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return;
    float direction = 1;
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        direction = -1;
    }
    const float dxdy = (x1 - x0) / (y1 - y0);
    const float top = std::max(y0, 0.0f);
    const float bottom = std::min(y1, float(h_));
    if (!(top < bottom)) return;
    const float max_x = float(w_) + 1.0f;  // the spare column right of the area
    float x = x0 + (top - y0) * dxdy;
    const size_t stride = w_ + 2;
    for (size_t row = size_t(top); row < h_ && float(row) < bottom; ++row) {
        float* cells = cells_.data() + row * stride;
        const float dy = std::min(float(row + 1), bottom) - std::max(float(row), top);
        const float x_next = x + dxdy * dy;
        const float d = dy * direction;
        const float xa = std::clamp(std::min(x, x_next), 0.0f, max_x);
        const float xb = std::clamp(std::max(x, x_next), 0.0f, max_x);
        const float xa_floor = std::floor(xa);
        const size_t ia = size_t(xa_floor);
        const float xb_ceil = std::ceil(xb);
        const size_t ib = size_t(xb_ceil);
        auto add = [&](size_t i, float v) {
            if (i < stride) cells[i] += v;
        };
        if (ib <= ia + 1) {
            const float mid = 0.5f * (xa + xb) - xa_floor;
            add(ia, d - d * mid);
            add(ia + 1, d * mid);
        } else {
            const float s = 1.0f / (xb - xa);
            const float fa = xa - xa_floor;
            const float a0 = 0.5f * s * (1 - fa) * (1 - fa);
            const float fb = xb - xb_ceil + 1;
            const float am = 0.5f * s * fb * fb;
            add(ia, d * a0);
            if (ib == ia + 2) {
                add(ia + 1, d * (1 - a0 - am));
            } else {
                const float a1 = s * (1.5f - fa);
                add(ia + 1, d * (a1 - a0));
                for (size_t i = ia + 2; i + 1 < ib; ++i) add(i, d * s);
                const float a2 = a1 + float(ib - ia - 3) * s;
                add(ib - 1, d * (1 - a2 - am));
            }
            add(ib, d * am);
        }
        x = x_next;
    }
}

void CoverageRaster::quad(float x0, float y0, float cx, float cy, float x1, float y1) {
    const float dx = x0 - 2 * cx + x1;
    const float dy = y0 - 2 * cy + y1;
    const float deviation = dx * dx + dy * dy;
    if (!(deviation > 0)) {  // straight, or not a number
        line(x0, y0, x1, y1);
        return;
    }
    const int steps = curve_steps(deviation, 0.25f);
    float px = x0, py = y0;
    for (int i = 1; i <= steps; ++i) {
        const float t = float(i) / float(steps);
        const float u = 1 - t;
        const float qx = u * u * x0 + 2 * u * t * cx + t * t * x1;
        const float qy = u * u * y0 + 2 * u * t * cy + t * t * y1;
        line(px, py, qx, qy);
        px = qx;
        py = qy;
    }
}

void CoverageRaster::cubic(float x0, float y0, float c1x, float c1y, float c2x, float c2y,
                           float x1, float y1) {
    // The larger of the two second differences bounds how far the curve
    // strays from its chords.
    const float ax = x0 - 2 * c1x + c2x, ay = y0 - 2 * c1y + c2y;
    const float bx = c1x - 2 * c2x + x1, by = c1y - 2 * c2y + y1;
    const float deviation = std::max(ax * ax + ay * ay, bx * bx + by * by);
    if (!(deviation > 0)) {  // straight, or not a number
        line(x0, y0, x1, y1);
        return;
    }
    const int steps = curve_steps(deviation, 0.75f);
    float px = x0, py = y0;
    for (int i = 1; i <= steps; ++i) {
        const float t = float(i) / float(steps);
        const float u = 1 - t;
        const float qx = u * u * u * x0 + 3 * u * u * t * c1x + 3 * u * t * t * c2x + t * t * t * x1;
        const float qy = u * u * u * y0 + 3 * u * u * t * c1y + 3 * u * t * t * c2y + t * t * t * y1;
        line(px, py, qx, qy);
        px = qx;
        py = qy;
    }
}

}  // namespace zentaril
