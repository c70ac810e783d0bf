#include "core/document/layer_remap.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "core/convert/colour/format_info.h"
#include "core/convert/frame.h"

namespace zentaril {
namespace {

// Rows are handed out in blocks of this many, so that small layers do not
// pay for the pool.
constexpr size_t row_grain = 16;

// One byte an old column or row: 1 when some new range covers it.
std::vector<uint8_t> covered(const std::vector<IndexRange>& ranges, size_t old_len) {
    std::vector<uint8_t> out(old_len, 0);
    for (const IndexRange& r : ranges) {
        const size_t end = std::min(r.end, old_len);
        for (size_t i = r.start; i < end; ++i) out[i] = 1;
    }
    return out;
}

// How many pixels that `counts` picks lie outside the covered columns and
// rows. The sum of whole numbers is the same in any order, so rows may be
// counted in parallel.
template <typename Pixel, typename Counts>
uint64_t count_outside(const std::vector<Pixel>& pixels, size_t width, size_t height,
                       const LayerRemap& remap, Counts counts) {
    if (width == 0 || height == 0 || pixels.size() < width * height) return 0;
    const std::vector<uint8_t> cols = covered(remap.columns, width);
    const std::vector<uint8_t> rows = covered(remap.rows, height);
    return tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, height, row_grain), uint64_t(0),
        [&](const tbb::blocked_range<size_t>& range, uint64_t total) {
            for (size_t y = range.begin(); y < range.end(); ++y) {
                const Pixel* row = pixels.data() + y * width;
                if (!rows[y]) {
                    for (size_t x = 0; x < width; ++x) total += counts(row[x]);
                } else {
                    for (size_t x = 0; x < width; ++x) total += counts(row[x]) && !cols[x];
                }
            }
            return total;
        },
        std::plus<uint64_t>());
}

bool is_edit(uint8_t b) { return b != EditLayer::no_edit; }
bool is_visible(uint32_t p) { return (p >> 24) != 0; }

}  // namespace

std::vector<IndexRange> screen_ranges(size_t old_px, size_t new_px, size_t old_len,
                                      size_t new_len) {
    std::vector<IndexRange> out(new_len);
    if (old_px == 0) return out;  // no pixel shape has width 0; nothing is covered then
    for (size_t i = 0; i < new_len; ++i) {
        const size_t start = std::min(old_len, (i * new_px) / old_px);
        const size_t ceil_end = ((i + 1) * new_px + old_px - 1) / old_px;
        const size_t end = std::min(old_len, std::max(start + 1, ceil_end));
        out[i] = {start, end};
    }
    return out;
}

std::vector<IndexRange> scaled_ranges(double new_x0, double new_x1, size_t new_len,
                                      double old_x0, double old_x1, size_t old_len) {
    std::vector<IndexRange> out(new_len);
    const double m = double(new_len);
    const double n = double(old_len);
    const auto u = [&](double t) {
        return ((t * (new_x1 - new_x0) / m) + new_x0 - old_x0) / (old_x1 - old_x0) * n;
    };
    // A value that is not a number clamps to 0, as a lower bound does.
    const auto clamp = [&](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, n); };
    for (size_t i = 0; i < new_len; ++i) {
        const double start = std::floor(u(double(i)) + 1e-9);
        double end = std::ceil(u(double(i + 1)) - 1e-9);
        if (std::isnan(end) || end < start) end = start + 1;
        out[i] = {size_t(clamp(start)), size_t(clamp(end))};
    }
    return out;
}

LayerRemap plan_layer_remap(const Settings& from, const Settings& to, const SourceSize& source) {
    const FormatInfo& a = format_info(from.format);
    const FormatInfo& b = format_info(to.format);
    const bool screen_size_changed = from.w * a.px_w != to.w * b.px_w || from.h * a.px_h != to.h * b.px_h;
    const bool same_turn = std::bit_cast<uint64_t>(from.frame.rotate) ==
                               std::bit_cast<uint64_t>(to.frame.rotate) &&
                           from.frame.flip_h == to.frame.flip_h &&
                           from.frame.flip_v == to.frame.flip_v;
    LayerRemap remap;
    if (same_turn && screen_size_changed && source) {
        const auto [sw, sh] = *source;
        const Rect o = source_rect(sw, sh, from.w, from.h, a.px_w, a.px_h, a.band, from.frame);
        const Rect n = source_rect(sw, sh, to.w, to.h, b.px_w, b.px_h, b.band, to.frame);
        remap.columns = scaled_ranges(n.x0, n.x1, to.w, o.x0, o.x1, from.w);
        remap.rows = scaled_ranges(n.y0, n.y1, to.h, o.y0, o.y1, from.h);
        remap.scaled = true;
    } else {
        remap.columns = screen_ranges(a.px_w, b.px_w, from.w, to.w);
        remap.rows = screen_ranges(a.px_h, b.px_h, from.h, to.h);
    }
    return remap;
}

std::vector<uint8_t> remap_layer_bytes(std::span<const uint8_t> old, const LayerRemap& remap,
                                       size_t old_w, size_t new_w, size_t new_h, uint8_t fill) {
    std::vector<uint8_t> out(new_w * new_h, fill);
    if (remap.columns.size() < new_w || remap.rows.size() < new_h) return out;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, new_h, row_grain), [&](const auto& range) {
        for (size_t y = range.begin(); y < range.end(); ++y) {
            const IndexRange r = remap.rows[y];
            // A row past the old bytes (a layer shorter than its geometry)
            // stays filled rather than being read past its end.
            if (r.empty() || (r.start + 1) * old_w > old.size()) continue;
            const uint8_t* src = old.data() + r.start * old_w;
            uint8_t* dst = out.data() + y * new_w;
            for (size_t x = 0; x < new_w; ++x) {
                const IndexRange c = remap.columns[x];
                if (!c.empty() && c.start < old_w) dst[x] = src[c.start];
            }
        }
    });
    return out;
}

SketchLayer remap_sketch(const SketchLayer& old, const LayerRemap& remap) {
    const size_t new_w = remap.columns.size();
    const size_t new_h = remap.rows.size();
    SketchLayer out = SketchLayer::blank(new_w, new_h);
    const size_t old_w = old.width;
    const size_t old_h = std::min(old.height, old_w == 0 ? 0 : old.pixels.size() / old_w);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, new_h, row_grain), [&](const auto& range) {
        for (size_t y = range.begin(); y < range.end(); ++y) {
            const size_t y0 = remap.rows[y].start;
            const size_t y1 = std::min(remap.rows[y].end, old_h);
            if (y0 >= y1) continue;
            uint32_t* dst = out.pixels.data() + y * new_w;
            for (size_t x = 0; x < new_w; ++x) {
                const size_t x0 = remap.columns[x].start;
                const size_t x1 = std::min(remap.columns[x].end, old_w);
                uint32_t found = 0;
                for (size_t oy = y0; oy < y1 && found == 0; ++oy) {
                    const uint32_t* row = old.pixels.data() + oy * old_w;
                    for (size_t ox = x0; ox < x1; ++ox)
                        if (is_visible(row[ox])) {
                            found = row[ox];
                            break;
                        }
                }
                dst[x] = found;
            }
        }
    });
    return out;
}

uint64_t count_outside_edits(const EditLayer& old, const LayerRemap& remap) {
    return count_outside(old.bytes, old.width, old.height, remap, is_edit);
}

uint64_t count_outside_sketch(const SketchLayer& old, const LayerRemap& remap) {
    return count_outside(old.pixels, old.width, old.height, remap, is_visible);
}

EditLayer remap_layer(const EditLayer& layer, const Settings& from, const Settings& to) {
    if (!layer.has_edit()) return EditLayer::blank(to.w, to.h);
    const LayerRemap remap = plan_layer_remap(from, to, std::nullopt);
    return EditLayer{remap_layer_bytes(layer.bytes, remap, layer.width, to.w, to.h, EditLayer::no_edit),
                     to.w, to.h};
}

}  // namespace zentaril
