#include "core/convert/metric_state.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <cassert>
#include <cmath>
#include <cstring>

#include "core/convert/lanes.h"
#include "core/convert/metric_cube_root.h"

namespace zentaril {
namespace {

float lab_f(float t) { return t > 0.008856f ? metric_cube_root(t) : 7.787f * t + 16.0f / 116.0f; }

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
            c.taps_x_reversed.assign(c.taps_x.rbegin(), c.taps_x.rend());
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

namespace {

// The buffers of one pricing, kept by each thread across its pricings.
struct PricingScratch {
    std::vector<float> diff, tmp;
    std::vector<size_t> lo, hi;
    // The rectangle's pixels one after another, row by row, padded to
    // whole groups of eight: the moved planes, the target and the errors
    // with no change, and the errors with it.
    std::vector<float> o1, o2, o3, tl, ta, tb, before, after;
};

using lanes::F8;
using lanes::F8u;
using lanes::M8;

// `lab_f` of eight values, each lane the bits of the one-value function.
// It reads and writes through pointers: a function taking or returning
// eight lanes by value would change its calling convention with the build.
[[gnu::always_inline]] inline void lab_f8(const float* in, float* out) {
    const F8 t = *(const F8u*)in;
    const M8 root = t > 0.008856f;
    const M8 huge = root & (t >= std::numeric_limits<float>::max());
    bool finite = true;
    for (int k = 0; k < 8; ++k) finite = finite && huge[k] == 0;
    F8 r;
    if (finite) {
        metric_cube_roots8(in, (float*)&r);
    } else {
        for (int k = 0; k < 8; ++k) r[k] = root[k] ? metric_cube_root(t[k]) : 0.0f;
    }
    const F8 line = 7.787f * t + 16.0f / 116.0f;
    *(F8u*)out = root ? r : line;
}

// The horizontal spread of one Gaussian over the changed cell's difference:
// row j of the scratch's `tmp` holds at column tx - x0 the sum, over the
// cell's pixels of row j in order, of taps[r + sx - tx] * d * norm[tx], as
// the plain scatter adds them; `lo` and `hi` bound the columns it touched.
// Eight columns of one pixel's spread are added at a time.
ZENTARIL_WIDE void spread_across(const float* diff, size_t n, size_t x, size_t w, size_t h,
                                 size_t x0, size_t x1, const KernelComponent& c,
                                 PricingScratch& scratch) {
    const size_t rw = x1 - x0;
    float* tmp = scratch.tmp.data();
    std::fill(tmp, tmp + h * rw, 0.0f);
    const size_t r = c.taps_x.size() / 2;
    const float* reversed = c.taps_x_reversed.data();
    const float* norm = c.norm_x.data();
    for (size_t j = 0; j < h; ++j) {
        size_t lo = rw, hi = 0;
        float* row = tmp + j * rw;
        for (size_t i = 0; i < w && j * w + i < n; ++i) {
            const float d = diff[j * w + i];
            if (d == 0.0f) continue;
            const size_t sx = x + i;
            const size_t from = std::max(sx > r ? sx - r : 0, x0);
            const size_t to = std::min(sx + r + 1, x1);
            // taps[r + sx - tx] is reversed[tx + r - sx].
            const float* taps = reversed + (from + r - sx);
            const float* nm = norm + from;
            float* out = row + (from - x0);
            const size_t len = to - from;
            const F8 dv = {d, d, d, d, d, d, d, d};
            size_t q = 0;
            for (; q + 8 <= len; q += 8)
                *(F8u*)(out + q) = *(F8u*)(out + q) + (*(const F8u*)(taps + q) * dv) * *(const F8u*)(nm + q);
            for (; q < len; ++q) out[q] += taps[q] * d * nm[q];
            lo = std::min(lo, from - x0);
            hi = std::max(hi, to - x0);
        }
        scratch.lo[j] = lo;
        scratch.hi[j] = hi;
    }
}

// The vertical spread of the rows `spread_across` left, added to the
// plane's moves `delta` (rw floats a row), eight columns at a time.
ZENTARIL_WIDE void spread_down(size_t y, size_t h, size_t y0, size_t y1, size_t rw,
                               const KernelComponent& c, const PricingScratch& scratch,
                               float* delta) {
    const size_t rv = c.taps_y.size() / 2;
    for (size_t j = 0; j < h; ++j) {
        const size_t lo = scratch.lo[j], hi = scratch.hi[j];
        if (lo >= hi) continue;
        const float* row = scratch.tmp.data() + j * rw + lo;
        const size_t sy = y + j;
        const size_t from = std::max(sy > rv ? sy - rv : 0, y0);
        const size_t to = std::min(sy + rv + 1, y1);
        const size_t len = hi - lo;
        for (size_t ty = from; ty < to; ++ty) {
            const float f = c.weight * c.taps_y[rv + sy - ty] * c.norm_y[ty];
            const F8 fv = {f, f, f, f, f, f, f, f};
            float* out = delta + (ty - y0) * rw + lo;
            size_t q = 0;
            for (; q + 8 <= len; q += 8) *(F8u*)(out + q) = *(F8u*)(out + q) + fv * *(const F8u*)(row + q);
            for (; q < len; ++q) out[q] += f * row[q];
        }
    }
}

// The summed change of the rectangle's pixel errors under the change's
// moved planes: every pixel's new error (eight pixels at a time, each lane
// doing the one-pixel operations) less its error with no change, summed in
// pixel order.
ZENTARIL_WIDE float rectangle_error_change(const MetricState& state, const CellChange& change,
                                           PricingScratch& s) {
    const size_t rw = change.width, rh = change.height, m = rw * rh;
    const size_t padded = (m + 7) & ~size_t(7);
    for (std::vector<float>* v : {&s.o1, &s.o2, &s.o3, &s.tl, &s.ta, &s.tb, &s.before, &s.after})
        v->resize(padded);
    const float* d0 = change.delta[0].data();
    const float* d1 = change.delta[1].data();
    const float* d2 = change.delta[2].data();
    for (size_t r = 0; r < rh; ++r) {
        const size_t row = (change.y + r) * state.width + change.x, i = r * rw;
        const float* p1 = state.planes[0].data() + row;
        const float* p2 = state.planes[1].data() + row;
        const float* p3 = state.planes[2].data() + row;
        const Lab* t = state.target_lab.data() + row;
        for (size_t q = 0; q < rw; ++q) {
            s.o1[i + q] = p1[q] + d0[i + q];
            s.o2[i + q] = p2[q] + d1[i + q];
            s.o3[i + q] = p3[q] + d2[i + q];
            s.tl[i + q] = t[q].l;
            s.ta[i + q] = t[q].a;
            s.tb[i + q] = t[q].b;
        }
        std::copy_n(state.errors.data() + row, rw, s.before.data() + i);
    }
    for (size_t i = m; i < padded; ++i) s.o1[i] = s.o2[i] = s.o3[i] = s.tl[i] = s.ta[i] = s.tb[i] = 0.0f;
    const std::array<float, 9>& mx = state.inverse;
    for (size_t i = 0; i < padded; i += 8) {
        const F8 a1 = *(const F8u*)(s.o1.data() + i), a2 = *(const F8u*)(s.o2.data() + i),
                 a3 = *(const F8u*)(s.o3.data() + i);
        const F8 x = (mx[0] * a1 + mx[1] * a2 + mx[2] * a3) / 0.9505f;
        const F8 y = mx[3] * a1 + mx[4] * a2 + mx[5] * a3;
        const F8 z = (mx[6] * a1 + mx[7] * a2 + mx[8] * a3) / 1.089f;
        float xyz[3][8], f[3][8];
        *(F8u*)xyz[0] = x;
        *(F8u*)xyz[1] = y;
        *(F8u*)xyz[2] = z;
        for (int k = 0; k < 3; ++k) lab_f8(xyz[k], f[k]);
        const F8 fx = *(const F8u*)f[0], fy = *(const F8u*)f[1], fz = *(const F8u*)f[2];
        const F8 l = 116.0f * fy - 16.0f, a = 500.0f * (fx - fy), b = 200.0f * (fy - fz);
        const F8 da = a - *(const F8u*)(s.ta.data() + i), dl = l - *(const F8u*)(s.tl.data() + i),
                 db = b - *(const F8u*)(s.tb.data() + i);
        const F8 sq = (da * da + dl * dl) + db * db;
#if defined(__SSE__)
        // The processor's square root is the correctly rounded one, as
        // std::sqrt's.
        lanes::F4 low, high;
        std::memcpy(&low, &sq, sizeof low);
        std::memcpy(&high, reinterpret_cast<const char*>(&sq) + sizeof low, sizeof high);
        lanes::store(s.after.data() + i, __builtin_ia32_sqrtps(low));
        lanes::store(s.after.data() + i + 4, __builtin_ia32_sqrtps(high));
#else
        for (int k = 0; k < 8; ++k) s.after[i + k] = std::sqrt(sq[k]);
#endif
    }
    float sum = 0.0f;
    for (size_t i = 0; i < m; ++i) sum += s.after[i] - s.before[i];
    return sum;
}

}  // namespace

bool price_cell_change(const MetricState& state, size_t x, size_t y, size_t w, size_t h,
                       std::span<const uint8_t> old_pixels, std::span<const uint8_t> new_pixels,
                       CellChange& change) {
    if (old_pixels.size() == new_pixels.size() &&
        std::equal(old_pixels.begin(), old_pixels.end(), new_pixels.begin()))
        return false;
    assert(x + w <= state.width && y + h <= state.height);

    const size_t x0 = x > state.reach_x ? x - state.reach_x : 0;
    const size_t y0 = y > state.reach_y ? y - state.reach_y : 0;
    const size_t x1 = std::min(x + w + state.reach_x, state.width);
    const size_t y1 = std::min(y + h + state.reach_y, state.height);
    const size_t rw = x1 - x0, rh = y1 - y0;

    change.x = x0;
    change.y = y0;
    change.width = rw;
    change.height = rh;
    const size_t n = std::min(old_pixels.size(), new_pixels.size());
    assert(n <= w * h);

    // The difference of one plane, its horizontally spread rows, and for
    // each row the columns the spread touched: rows and columns left at zero
    // add nothing to the vertical spread, so they are passed over. The
    // buffers live as long as the thread, so that pricing allocates nothing
    // once they have grown.
    static thread_local PricingScratch scratch;
    scratch.diff.resize(n);
    scratch.tmp.resize(h * rw);
    scratch.lo.resize(h);
    scratch.hi.resize(h);
    float* diff = scratch.diff.data();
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
            spread_across(diff, n, x, w, h, x0, x1, c, scratch);
            spread_down(y, h, y0, y1, rw, c, scratch, delta.data());
        }
    }

    change.error_change = rectangle_error_change(state, change, scratch);
    return true;
}

std::optional<CellChange> evaluate_cell_change(const MetricState& state, size_t x, size_t y,
                                               size_t w, size_t h,
                                               std::span<const uint8_t> old_pixels,
                                               std::span<const uint8_t> new_pixels) {
    CellChange change;
    if (!price_cell_change(state, x, y, w, h, old_pixels, new_pixels, change)) return std::nullopt;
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

namespace {

// Marks unsettled every cell whose widened rectangle meets the changed
// rectangle: the planes and errors its pricing reads have moved.
void unsettle_around(std::vector<uint8_t>& settled, const CellChange& change, size_t cw,
                     size_t ch, size_t across, size_t down, const MetricState& state) {
    const size_t rx = state.reach_x, ry = state.reach_y;
    const size_t cx0 = change.x, cx1 = change.x + change.width;
    const size_t cy0 = change.y, cy1 = change.y + change.height;
    // Cell (column, row) reaches [column cw - rx, column cw + cw + rx) across.
    const size_t first_column = cx0 >= cw + rx ? (cx0 - cw - rx) / cw : 0;
    const size_t first_row = cy0 >= ch + ry ? (cy0 - ch - ry) / ch : 0;
    for (size_t row = first_row; row < down && row * ch < cy1 + ry; ++row) {
        if (row * ch + ch + ry <= cy0) continue;
        for (size_t column = first_column; column < across && column * cw < cx1 + rx; ++column)
            if (column * cw + cw + rx > cx0) settled[row * across + column] = 0;
    }
}

}  // namespace

std::optional<CellImprovement> improve_cells_job(const MetricState& state, const Picture& picture,
                                                 const CellChoice& cells,
                                                 const CellRenderer& renderer, size_t cell) {
    const size_t cw = cells.cell_w, ch = cells.cell_h, size = cw * ch;
    const size_t across = picture.width / cw;
    const size_t column = cell % across, row = cell / across;
    const size_t x = column * cw, y = row * ch;
    assert(cell < cells.alternatives.size() && cell < cells.masks.size());
    const std::vector<uint16_t>& alternatives = cells.alternatives[cell];

    // The cell as it is, then each alternative's rendering after it.
    static thread_local std::vector<uint8_t> rendered;
    rendered.resize((alternatives.size() + 1) * size);
    const std::span<uint8_t> old_pixels(rendered.data(), size);
    for (size_t r = 0; r < ch; ++r)
        std::copy_n(picture.pixels.begin() + ptrdiff_t((y + r) * picture.width + x), cw,
                    old_pixels.begin() + ptrdiff_t(r * cw));

    std::optional<CellImprovement> best;
    CellChange change;
    size_t kept = 0;  // renderings after the cell's own
    for (uint16_t mask : alternatives) {
        if (mask == cells.masks[cell]) continue;
        const std::span<uint8_t> pixels(rendered.data() + (kept + 1) * size, size);
        renderer.render_cell(column, row, mask, pixels);
        // Another mask that renders the same pixels prices the same change,
        // which is never strictly better than the first: only new pixels
        // are priced. The cell's own pixels price nothing.
        bool seen = false;
        for (size_t k = 0; k <= kept && !seen; ++k)
            seen = std::equal(pixels.begin(), pixels.end(), rendered.begin() + ptrdiff_t(k * size));
        if (seen) continue;
        ++kept;
        if (!price_cell_change(state, x, y, cw, ch, old_pixels, pixels, change)) continue;
        if (!improves_on(change.error_change, best ? &best->change.error_change : nullptr))
            continue;
        if (!best) best.emplace();
        best->cell = cell;
        best->mask = mask;
        best->pixels.assign(pixels.begin(), pixels.end());
        std::swap(best->change, change);
    }
    return best;
}

size_t improve_pass(MetricState& state, Picture& picture, CellChoice& cells,
                    const CellRenderer& renderer, std::vector<uint8_t>* settled) {
    const size_t cw = cells.cell_w, ch = cells.cell_h;
    assert(cw > 0 && ch > 0);
    assert(picture.width == state.width && picture.height == state.height);
    const size_t across = picture.width / cw, down = picture.height / ch;
    if (across == 0 || down == 0) return 0;
    assert(cells.masks.size() >= across * down && cells.alternatives.size() >= across * down);
    if (settled) settled->resize(across * down, 0);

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
                    if (!settled || !(*settled)[row * across + column]) phase.push_back(row * across + column);
            if (phase.empty()) continue;
            results.assign(phase.size(), std::nullopt);
            tbb::parallel_for(size_t(0), phase.size(), [&](size_t i) {
                results[i] = improve_cells_job(state, picture, cells, renderer, phase[i]);
            });
            if (settled)
                for (size_t i = 0; i < phase.size(); ++i) (*settled)[phase[i]] = !results[i];
            for (std::optional<CellImprovement>& result : results) {
                if (!result) continue;
                const size_t column = result->cell % across, row = result->cell / across;
                for (size_t r = 0; r < ch; ++r)
                    std::copy_n(result->pixels.begin() + ptrdiff_t(r * cw), cw,
                                picture.pixels.begin() +
                                    ptrdiff_t((row * ch + r) * picture.width + column * cw));
                cells.masks[result->cell] = result->mask;
                apply_cell_change(state, result->change);
                if (settled) unsettle_around(*settled, result->change, cw, ch, across, down, state);
                ++changed;
            }
        }
    }
    return changed;
}

}  // namespace zentaril
