#include "core/bitmapspr/window_errors.h"
#include "core/bitmapspr/screen_sizes.h"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/convert/metric/blur_loops.h"
#include "core/convert/metric/metric.h"

namespace zentaril {
namespace {

using bitmap_screen::height;
using bitmap_screen::pixels;
using bitmap_screen::width;
// The lines of a band the blurs' passes are split into.
constexpr size_t band_lines = 8;

// One Gaussian of a plane's filter as `filter_channel` applies it at
// hires pixels: its taps across and down, their border renormalisations,
// and its share of the plane.
struct Blur {
    std::vector<float> across, down, norm_x, norm_y;
    float weight = 0.0f;
};

std::array<Blur, 6> metric_blurs() {
    std::array<Blur, 6> out;
    for (size_t plane = 0; plane < 3; ++plane)
        for (size_t f = 0; f < 2; ++f) {
            const MetricFilter& filter = metric_filters[plane][f];
            Blur& b = out[2 * plane + f];
            b.across = gaussian_kernel(filter.spread, 1.0f);
            b.down = gaussian_kernel(filter.spread, 1.0f);
            b.norm_x = border_norms(b.across, width);
            b.norm_y = border_norms(b.down, height);
            b.weight = filter.weight;
        }
    return out;
}

const std::array<Blur, 6>& blurs() {
    static const std::array<Blur, 6> table = metric_blurs();
    return table;
}

}  // namespace

std::vector<uint8_t> grown_mask(std::span<const uint8_t> mask, size_t dx, size_t dy) {
    // Each column counts the covered pixels of the lines within `dy` of the
    // line at hand, a line coming in below and one going out above as the
    // line moves down, so each line of the mask is read twice whatever `dy`.
    std::vector<uint8_t> rows(pixels, 0), out(pixels, 0);
    std::array<uint16_t, width> count{};
    const auto add = [&](size_t r, int step) {
        const uint8_t* src = mask.data() + r * width;
        for (size_t x = 0; x < width; ++x) count[x] = uint16_t(count[x] + (src[x] != 0 ? step : 0));
    };
    for (size_t r = 0; r <= std::min(height - 1, dy); ++r) add(r, 1);
    for (size_t y = 0; y < height; ++y) {
        uint8_t* dst = rows.data() + y * width;
        for (size_t x = 0; x < width; ++x) dst[x] = count[x] != 0 ? 1 : 0;
        if (y + dy + 1 < height) add(y + dy + 1, 1);
        if (y >= dy) add(y - dy, -1);
    }
    const PixelRuns runs(rows);
    for (size_t y = 0; y < height; ++y)
        for (const auto& [x0, x1] : runs.line(y)) {
            const size_t lo = x0 >= dx ? x0 - dx : 0, hi = std::min(width, x1 + dx);
            std::fill(out.begin() + std::ptrdiff_t(y * width + lo), out.begin() + std::ptrdiff_t(y * width + hi),
                      uint8_t(1));
        }
    return out;
}

namespace {

// The pixels of an indexed picture in the opponent planes, as
// `pixel_errors` looks them up (an index past the end shows colour 0).
std::array<std::vector<float>, 3> picture_planes(const std::array<Rgb, 16>& palette,
                                                 std::span<const uint8_t> indices) {
    std::array<Opponent, 16> table;
    for (size_t c = 0; c < 16; ++c) table[c] = srgb_to_opponent(palette[c].data());
    std::array<std::vector<float>, 3> out;
    for (auto& plane : out) plane.resize(pixels);
    for (size_t p = 0; p < pixels; ++p) {
        const Opponent& o = table[p < indices.size() ? indices[p] & 0x0F : 0];
        for (size_t k = 0; k < 3; ++k) out[k][p] = o[k];
    }
    return out;
}

}  // namespace

PixelRuns::PixelRuns(std::span<const uint8_t> mask) : lines_(height) {
    for (size_t y = 0; y < height; ++y) {
        size_t x = 0;
        while (x < width) {
            while (x < width && !mask[y * width + x]) ++x;
            const size_t begin = x;
            while (x < width && mask[y * width + x]) ++x;
            if (x > begin) {
                lines_[y].emplace_back(uint16_t(begin), uint16_t(x));
                count_ += x - begin;
            }
        }
    }
}

SpriteWindow sprite_window(const PlacedSprite& given) {
    const PlacedSprite s = clamped_sprite(given);
    return {size_t(std::max(s.x - 2, 0)), size_t(std::min(s.x + 26, int32_t(width))),
            size_t(std::max(s.y - 2, 0)), size_t(std::min(s.y + 23, int32_t(height)))};
}

SpriteWindowErrors::SpriteWindowErrors(const MetricReference& reference, std::span<const PlacedSprite> sprites)
    : reference_(reference) {
    std::vector<uint8_t> mask(pixels, 0);
    for (const PlacedSprite& s : sprites) {
        const SpriteWindow w = sprite_window(s);
        for (size_t y = w.y0; y < w.y1; ++y)
            std::fill(mask.begin() + std::ptrdiff_t(y * width + w.x0), mask.begin() + std::ptrdiff_t(y * width + w.x1),
                      uint8_t(1));
    }
    windows_.reserve(7);
    windows_.emplace_back(mask);
    size_t reach = 0;
    for (const Blur& b : blurs()) {
        windows_.emplace_back(grown_mask(mask, 0, b.down.size() / 2));
        reach = std::max({reach, b.down.size() / 2, b.across.size() / 2});
    }

    // The target's opponent planes where a blur reads them.
    const RgbImage& target = reference.target();
    const PixelRuns read(grown_mask(mask, reach, reach));
    std::array<std::vector<float>, 3> in;
    for (auto& plane : in) plane.assign(pixels, 0.0f);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, height, band_lines), [&](const tbb::blocked_range<size_t>& lines) {
        for (size_t y = lines.begin(); y < lines.end(); ++y)
            for (const auto& [x0, x1] : read.line(y))
                for (size_t x = x0; x < x1; ++x) {
                    const size_t p = y * width + x;
                    const Opponent o = srgb_to_opponent(target.pixels.data() + 3 * p);
                    for (size_t k = 0; k < 3; ++k) in[k][p] = o[k];
                }
    });
    std::array<std::vector<float>, 3> planes;
    filter(in, planes);
    target_lab_.resize(pixels);
    const PixelRuns& windows = windows_[0];
    tbb::parallel_for(tbb::blocked_range<size_t>(0, height, 16), [&](const tbb::blocked_range<size_t>& lines) {
        for (size_t y = lines.begin(); y < lines.end(); ++y)
            for (const auto& [x0, x1] : windows.line(y))
                opponent_to_lab_run(planes, opponent_inverse, y * width + x0, y * width + x1, target_lab_.data());
    });
}

void SpriteWindowErrors::filter(const std::array<std::vector<float>, 3>& planes_in,
                                std::array<std::vector<float>, 3>& planes_out) const {
    const PixelRuns& windows = windows_[0];
    // Each Gaussian's pass across in a plane of its own, so that the six
    // passes across and then the three planes' passes down each run in
    // bands of lines side by side: every pixel is worked out by the same
    // operations in the same order whatever the bands.
    std::array<std::vector<float>, 6> across;
    for (size_t k = 0; k < 3; ++k) planes_out[k].assign(pixels, 0.0f);
    for (std::vector<float>& a : across) a.resize(pixels);
    // `filter_plane` pixel by pixel: the pass across sums its taps from 0
    // in tap order and scales by the border's norm; the pass down adds
    // norm times tap times the pass across, tap by tap, from 0; the plane
    // adds each Gaussian's share, the first's first.
    const size_t bands = (height + band_lines - 1) / band_lines;
    tbb::parallel_for(size_t(0), 6 * bands, [&](size_t task) {
        const size_t k = task / bands, y0 = (task % bands) * band_lines, y1 = std::min(height, y0 + band_lines);
        const std::vector<float>& in = planes_in[k / 2];
        float* const tmp = across[k].data();
        const Blur& b = blurs()[k];
        const size_t kx = b.across.size(), rx = kx / 2;
        // Columns whose every tap lands inside the row.
        const size_t inner_lo = std::min(rx, width);
        const size_t inner_hi = width >= kx - rx ? std::max(inner_lo, width - (kx - 1 - rx)) : inner_lo;
        const PixelRuns& rows = windows_[1 + k];
        for (size_t y = y0; y < y1; ++y) {
            const float* src_row = in.data() + y * width;
            float* dst = tmp + y * width;
            const auto border = [&](size_t x) {
                float sum = 0.0f;
                for (size_t j = 0; j < kx; ++j) {
                    const ptrdiff_t src = ptrdiff_t(x + j) - ptrdiff_t(rx);
                    if (src >= 0 && src < ptrdiff_t(width)) sum += b.across[j] * src_row[src];
                }
                dst[x] = sum * b.norm_x[x];
            };
            for (const auto& [x0, x1] : rows.line(y)) {
                const size_t a = std::clamp<size_t>(x0, inner_lo, inner_hi);
                const size_t e = std::clamp<size_t>(x1, inner_lo, inner_hi);
                for (size_t x = x0; x < std::min<size_t>(x1, a); ++x) border(x);
                if (e > a) tap_sums_across(dst + a, src_row + a - rx, b.across.data(), kx, b.norm_x.data() + a, e - a);
                for (size_t x = std::max<size_t>(x0, e); x < x1; ++x) border(x);
            }
        }
    });
    tbb::parallel_for(size_t(0), 3 * bands, [&](size_t task) {
        const size_t plane = task / bands, y0 = (task % bands) * band_lines, y1 = std::min(height, y0 + band_lines);
        float* const out = planes_out[plane].data();
        // One line of the pass down, before its share is added.
        std::array<float, width> line;
        for (size_t y = y0; y < y1; ++y)
            for (size_t f = 0; f < 2; ++f) {
                const Blur& b = blurs()[2 * plane + f];
                const size_t ky = b.down.size(), ry = ky / 2;
                const float* tmp = across[2 * plane + f].data();
                const auto [first, end] = taps_inside(y, height, ky);
                for (const auto& [x0, x1] : windows.line(y)) {
                    const size_t n = x1 - x0;
                    tap_sums_down(line.data(), tmp + (y + first - ry) * width + x0, width, b.down.data() + first,
                                  end - first, b.norm_y[y], n);
                    float* o = out + y * width + x0;
                    for (size_t i = 0; i < n; ++i) o[i] += line[i] * b.weight;
                }
            }
    });
}

std::vector<float> SpriteWindowErrors::errors(std::span<const uint8_t> picture) const {
    const std::array<std::vector<float>, 3> in = picture_planes(reference_.palette, picture);
    std::array<std::vector<float>, 3> planes;
    filter(in, planes);
    std::vector<float> out(pixels, 0.0f);
    const PixelRuns& windows = windows_[0];
    // Each pixel's error is its own: lines of them in parallel.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, height, 16), [&](const tbb::blocked_range<size_t>& lines) {
        for (size_t y = lines.begin(); y < lines.end(); ++y)
            for (const auto& [x0, x1] : windows.line(y))
                opponent_errors_run(planes, opponent_inverse, target_lab_.data(), y * width + x0, y * width + x1,
                                    out.data());
    });
    return out;
}

}  // namespace zentaril
