#include "core/convert/metric_state.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <cassert>
#include <cmath>
#include <cstring>

namespace zentaril {
namespace {

// The cube root of a positive finite float. Pricing one change takes three
// cube roots for every pixel of its rectangle, and the library's root is the
// largest single cost of the optimiser; a first guess from the exponent
// bits and two Halley steps in double precision (each triples the correct
// digits, from about 2 to well past the 24 a float holds) give the root
// rounded to float.
float cube_root(float t) {
    if (!(t < std::numeric_limits<float>::max())) return std::cbrt(t);
    const double v = t;
    double x = std::bit_cast<double>(std::bit_cast<uint64_t>(v) / 3 + 0x2A9F7893782DA1CEull);
    for (int i = 0; i < 2; ++i) {
        const double x3 = x * x * x;
        x = x * (x3 + 2.0 * v) / (2.0 * x3 + v);
    }
    return static_cast<float>(x);
}

float lab_f(float t) { return t > 0.008856f ? cube_root(t) : 7.787f * t + 16.0f / 116.0f; }

// The error of a pixel whose filtered planes hold (o1, o2, o3) against its
// filtered target colour; see `pixel_metric_error`.
inline float metric_error_of(float o1, float o2, float o3, const std::array<float, 9>& m,
                             const Lab& t) {
    const float x = (m[0] * o1 + m[1] * o2 + m[2] * o3) / 0.9505f;
    const float y = m[3] * o1 + m[4] * o2 + m[5] * o3;
    const float z = (m[6] * o1 + m[7] * o2 + m[8] * o3) / 1.089f;
    const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
    const float l = 116.0f * fy - 16.0f, a = 500.0f * (fx - fy), b = 200.0f * (fy - fz);
    const float da = a - t.a, dl = l - t.l, db = b - t.b;
    return std::sqrt((da * da + dl * dl) + db * db);
}

inline float metric_error_at(const MetricState& state, size_t p, float d0, float d1, float d2) {
    return metric_error_of(state.planes[0][p] + d0, state.planes[1][p] + d1,
                           state.planes[2][p] + d2, state.inverse, state.target_lab[p]);
}

// Four lanes of floats and of the doubles and bit patterns the cube root
// works in. Each lane does the very operations of the one-pixel code above,
// so four pixels priced together give the same bits as one at a time.
typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef uint64_t U4 __attribute__((vector_size(32)));

F4 lab_f4(F4 t) {
    const I4 root = t > 0.008856f;
    F4 r;
    bool finite = true;
    for (int k = 0; k < 4; ++k) finite = finite && (!root[k] || t[k] < std::numeric_limits<float>::max());
    if (finite) {
        const D4 v = __builtin_convertvector(t, D4);
        U4 bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits = bits / 3 + 0x2A9F7893782DA1CEull;
        D4 x;
        std::memcpy(&x, &bits, sizeof x);
        for (int i = 0; i < 2; ++i) {
            const D4 x3 = x * x * x;
            x = x * (x3 + 2.0 * v) / (2.0 * x3 + v);
        }
        r = __builtin_convertvector(x, F4);
    } else {
        for (int k = 0; k < 4; ++k) r[k] = root[k] ? cube_root(t[k]) : 0.0f;
    }
    const F4 line = 7.787f * t + 16.0f / 116.0f;
    return root ? r : line;
}

// `metric_error_of` of four pixels, written to out[0..3].
void metric_errors_of4(const float* o1, const float* o2, const float* o3,
                       const std::array<float, 9>& m, const Lab* t, float* out) {
    F4 a1, a2, a3;
    std::memcpy(&a1, o1, sizeof a1);
    std::memcpy(&a2, o2, sizeof a2);
    std::memcpy(&a3, o3, sizeof a3);
    const F4 x = (m[0] * a1 + m[1] * a2 + m[2] * a3) / 0.9505f;
    const F4 y = m[3] * a1 + m[4] * a2 + m[5] * a3;
    const F4 z = (m[6] * a1 + m[7] * a2 + m[8] * a3) / 1.089f;
    const F4 fx = lab_f4(x), fy = lab_f4(y), fz = lab_f4(z);
    const F4 l = 116.0f * fy - 16.0f, a = 500.0f * (fx - fy), b = 200.0f * (fy - fz);
    const F4 tl = {t[0].l, t[1].l, t[2].l, t[3].l};
    const F4 ta = {t[0].a, t[1].a, t[2].a, t[3].a};
    const F4 tb = {t[0].b, t[1].b, t[2].b, t[3].b};
    const F4 da = a - ta, dl = l - tl, db = b - tb;
    const F4 sq = (da * da + dl * dl) + db * db;
    for (int k = 0; k < 4; ++k) out[k] = std::sqrt(sq[k]);
}

// out[i] += f * in[i] for i < n, four lanes at a time. Each lane does the
// very operations of the plain loop, so the sums are the same bits.
void add_scaled(float* out, const float* in, float f, size_t n) {
    typedef float Lanes __attribute__((vector_size(16)));
    const Lanes fv = {f, f, f, f};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Lanes a, b;
        std::memcpy(&a, out + i, sizeof a);
        std::memcpy(&b, in + i, sizeof b);
        a += fv * b;
        std::memcpy(out + i, &a, sizeof a);
    }
    for (; i < n; ++i) out[i] += f * in[i];
}

}  // namespace

MetricState new_metric_state(const RgbImage& target, const Picture& picture,
                             const PaletteRgb& palette, size_t px_w, size_t px_h) {
    assert(picture.width == target.width && picture.height == target.height);
    MetricState state;
    state.width = target.width;
    state.height = target.height;
    for (size_t k = 0; k < 3; ++k) {
        for (const MetricFilter& f : metric_filters[k]) {
            KernelComponent c;
            c.weight = f.weight;
            c.taps_x = gaussian_kernel(f.spread, float(px_w));
            c.taps_y = gaussian_kernel(f.spread, float(px_h));
            c.norm_x = border_norms(c.taps_x, state.width);
            c.norm_y = border_norms(c.taps_y, state.height);
            state.reach_x = std::max(state.reach_x, c.taps_x.size() / 2);
            state.reach_y = std::max(state.reach_y, c.taps_y.size() / 2);
            state.kernels[k].push_back(std::move(c));
        }
    }
    for (size_t c = 0; c < 16; ++c) {
        const float rgb[3] = {float(palette[c][0]), float(palette[c][1]), float(palette[c][2])};
        state.palette_opponent[c] = srgb_to_opponent(rgb);
    }
    state.target_lab = filtered_lab(target, px_w, px_h, metric_filters);
    state.inverse = opponent_inverse;
    local_errors(state, picture);
    return state;
}

void local_errors(MetricState& state, const Picture& picture) {
    const size_t w = state.width, h = state.height, n = w * h;
    assert(picture.width == w && picture.height == h && picture.pixels.size() == n);
    tbb::parallel_for(size_t(0), size_t(3), [&](size_t k) {
        Plane values(n);
        for (size_t p = 0; p < n; ++p) {
            assert(picture.pixels[p] < 16 && "a picture index above 15");
            values[p] = state.palette_opponent[picture.pixels[p] & 15][k];
        }
        Plane plane(n, 0.0f);
        for (const KernelComponent& c : state.kernels[k]) {
            const Plane filtered = filter_plane(values, w, h, c.taps_x, c.taps_y);
            for (size_t p = 0; p < n; ++p) plane[p] += filtered[p] * c.weight;
        }
        state.planes[k] = std::move(plane);
    });
    state.errors.resize(n);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t p = range.begin(); p < range.end(); ++p)
                              state.errors[p] = pixel_metric_error(state, p, {0.0f, 0.0f, 0.0f});
                      });
}

float pixel_metric_error(const MetricState& state, size_t p, const Opponent& d) {
    return metric_error_at(state, p, d[0], d[1], d[2]);
}

std::optional<CellChange> evaluate_cell_change(const MetricState& state, size_t x, size_t y,
                                               size_t w, size_t h,
                                               std::span<const uint8_t> old_pixels,
                                               std::span<const uint8_t> new_pixels) {
    if (old_pixels.size() == new_pixels.size() &&
        std::equal(old_pixels.begin(), old_pixels.end(), new_pixels.begin()))
        return std::nullopt;
    assert(x + w <= state.width && y + h <= state.height);

    const size_t x0 = x > state.reach_x ? x - state.reach_x : 0;
    const size_t y0 = y > state.reach_y ? y - state.reach_y : 0;
    const size_t x1 = std::min(x + w + state.reach_x, state.width);
    const size_t y1 = std::min(y + h + state.reach_y, state.height);
    const size_t rw = x1 - x0, rh = y1 - y0;

    CellChange change;
    change.x = x0;
    change.y = y0;
    change.width = rw;
    change.height = rh;
    const size_t n = std::min(old_pixels.size(), new_pixels.size());
    assert(n <= w * h);

    // The difference of one plane, its horizontally spread rows, and for
    // each row the columns the spread touched: rows and columns left at zero
    // add nothing to the vertical spread, so they are passed over.
    std::vector<float> diff(n);
    std::vector<float> tmp(h * rw);
    std::vector<size_t> lo(h), hi(h);
    for (size_t k = 0; k < 3; ++k) {
        std::vector<float>& delta = change.delta[k];
        delta.assign(rw * rh, 0.0f);
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            assert(old_pixels[i] < 16 && new_pixels[i] < 16 && "a picture index above 15");
            diff[i] = state.palette_opponent[new_pixels[i] & 15][k] -
                      state.palette_opponent[old_pixels[i] & 15][k];
            any = any || diff[i] != 0.0f;
        }
        if (!any) continue;
        for (const KernelComponent& c : state.kernels[k]) {
            std::fill(tmp.begin(), tmp.end(), 0.0f);
            const size_t r = c.taps_x.size() / 2;
            for (size_t j = 0; j < h; ++j) {
                lo[j] = rw;
                hi[j] = 0;
                float* row = tmp.data() + j * rw;
                for (size_t i = 0; i < w && j * w + i < n; ++i) {
                    const float d = diff[j * w + i];
                    if (d == 0.0f) continue;
                    const size_t sx = x + i;
                    const size_t from = std::max(sx > r ? sx - r : 0, x0);
                    const size_t to = std::min(sx + r + 1, x1);
                    for (size_t tx = from; tx < to; ++tx)
                        row[tx - x0] += c.taps_x[r + sx - tx] * d * c.norm_x[tx];
                    lo[j] = std::min(lo[j], from - x0);
                    hi[j] = std::max(hi[j], to - x0);
                }
            }
            const size_t rv = c.taps_y.size() / 2;
            for (size_t j = 0; j < h; ++j) {
                if (lo[j] >= hi[j]) continue;
                const float* row = tmp.data() + j * rw;
                const size_t sy = y + j;
                const size_t from = std::max(sy > rv ? sy - rv : 0, y0);
                const size_t to = std::min(sy + rv + 1, y1);
                for (size_t ty = from; ty < to; ++ty) {
                    const float f = c.weight * c.taps_y[rv + sy - ty] * c.norm_y[ty];
                    add_scaled(delta.data() + (ty - y0) * rw + lo[j], row + lo[j], f, hi[j] - lo[j]);
                }
            }
        }
    }

    float sum = 0.0f;
    const float* d0 = change.delta[0].data();
    const float* d1 = change.delta[1].data();
    const float* d2 = change.delta[2].data();
    for (size_t r = 0; r < rh; ++r) {
        const size_t row = (y0 + r) * state.width + x0;
        const float* o1 = state.planes[0].data() + row;
        const float* o2 = state.planes[1].data() + row;
        const float* o3 = state.planes[2].data() + row;
        const Lab* t = state.target_lab.data() + row;
        const float* e = state.errors.data() + row;
        const size_t i = r * rw;
        // The pixels' errors four at a time, then summed in pixel order.
        size_t q = 0;
        for (; q + 4 <= rw; q += 4) {
            float n1[4], n2[4], n3[4], err[4];
            for (int k = 0; k < 4; ++k) {
                n1[k] = o1[q + k] + d0[i + q + k];
                n2[k] = o2[q + k] + d1[i + q + k];
                n3[k] = o3[q + k] + d2[i + q + k];
            }
            metric_errors_of4(n1, n2, n3, state.inverse, t + q, err);
            for (int k = 0; k < 4; ++k) sum += err[k] - e[q + k];
        }
        for (; q < rw; ++q)
            sum += metric_error_of(o1[q] + d0[i + q], o2[q] + d1[i + q], o3[q] + d2[i + q],
                                   state.inverse, t[q]) -
                   e[q];
    }
    change.error_change = sum;
    return change;
}

size_t apply_cell_change(MetricState& state, const CellChange& change) {
    assert(change.x + change.width <= state.width && change.y + change.height <= state.height);
    for (size_t r = 0; r < change.height; ++r) {
        for (size_t q = 0; q < change.width; ++q) {
            const size_t i = r * change.width + q;
            const size_t p = (change.y + r) * state.width + change.x + q;
            for (size_t k = 0; k < 3; ++k) state.planes[k][p] += change.delta[k][i];
            state.errors[p] = metric_error_at(state, p, 0.0f, 0.0f, 0.0f);
        }
    }
    return change.height;
}

float mean_error(const MetricState& state) {
    double sum = -0.0;
    for (float e : state.errors) sum += double(e);
    const size_t n = state.width * state.height;
    return static_cast<float>(sum / double(n == 0 ? 1 : n));
}

std::optional<CellImprovement> improve_cells_job(const MetricState& state, const Picture& picture,
                                                 const CellChoice& cells,
                                                 const CellRenderer& renderer, size_t cell) {
    const size_t cw = cells.cell_w, ch = cells.cell_h;
    const size_t across = picture.width / cw;
    const size_t column = cell % across, row = cell / across;
    const size_t x = column * cw, y = row * ch;
    std::vector<uint8_t> old_pixels(cw * ch);
    for (size_t r = 0; r < ch; ++r)
        std::copy_n(picture.pixels.begin() + ptrdiff_t((y + r) * picture.width + x), cw,
                    old_pixels.begin() + ptrdiff_t(r * cw));

    assert(cell < cells.alternatives.size() && cell < cells.masks.size());
    std::optional<CellImprovement> best;
    std::vector<uint8_t> scratch(cw * ch);
    for (uint16_t mask : cells.alternatives[cell]) {
        if (mask == cells.masks[cell]) continue;
        renderer.render_cell(column, row, mask, scratch);
        std::optional<CellChange> change =
            evaluate_cell_change(state, x, y, cw, ch, old_pixels, scratch);
        if (!change) continue;
        if (!improves_on(change->error_change, best ? &best->change.error_change : nullptr))
            continue;
        best = CellImprovement{cell, mask, scratch, std::move(*change)};
    }
    return best;
}

size_t improve_pass(MetricState& state, Picture& picture, CellChoice& cells,
                    const CellRenderer& renderer) {
    const size_t cw = cells.cell_w, ch = cells.cell_h;
    assert(cw > 0 && ch > 0);
    assert(picture.width == state.width && picture.height == state.height);
    const size_t across = picture.width / cw, down = picture.height / ch;
    if (across == 0 || down == 0) return 0;
    assert(cells.masks.size() >= across * down && cells.alternatives.size() >= across * down);

    // Cells of one phase lie at least gx cells apart across and gy down, far
    // enough that no two widened rectangles overlap: each is priced against
    // a state the others of its phase do not change.
    const size_t gx = std::max<size_t>(1, (cw + 2 * state.reach_x + cw - 1) / cw);
    const size_t gy = std::max<size_t>(1, (ch + 2 * state.reach_y + ch - 1) / ch);

    size_t changed = 0;
    std::vector<size_t> phase;
    std::vector<std::optional<CellImprovement>> results;
    for (size_t py = 0; py < gy; ++py) {
        for (size_t px = 0; px < gx; ++px) {
            phase.clear();
            for (size_t row = py; row < down; row += gy)
                for (size_t column = px; column < across; column += gx)
                    phase.push_back(row * across + column);
            if (phase.empty()) continue;
            results.assign(phase.size(), std::nullopt);
            tbb::parallel_for(size_t(0), phase.size(), [&](size_t i) {
                results[i] = improve_cells_job(state, picture, cells, renderer, phase[i]);
            });
            for (std::optional<CellImprovement>& result : results) {
                if (!result) continue;
                const size_t column = result->cell % across, row = result->cell / across;
                for (size_t r = 0; r < ch; ++r)
                    std::copy_n(result->pixels.begin() + ptrdiff_t(r * cw), cw,
                                picture.pixels.begin() +
                                    ptrdiff_t((row * ch + r) * picture.width + column * cw));
                cells.masks[result->cell] = result->mask;
                apply_cell_change(state, result->change);
                ++changed;
            }
        }
    }
    return changed;
}

}  // namespace zentaril
