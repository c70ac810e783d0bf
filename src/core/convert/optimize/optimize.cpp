#include "core/convert/optimize/optimize.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "core/convert/cells/cell_choice.h"
#include "core/convert/lanes/lanes.h"
#include "core/convert/dither/threshold.h"

namespace zentaril {
namespace {

bool on_edge(const std::optional<EdgeMask>& edges, size_t p) {
    return edges && edges->flags[p] != 0;
}

// Every sRGB channel of the target decoded to linear light by the transfer
// function: the source colour the diffusion picks are measured against.
std::vector<float> target_in_linear_light(const RgbImage& target) {
    std::vector<float> out(target.pixels.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, out.size(), 4096),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t i = range.begin(); i < range.end(); ++i)
                              out[i] = srgb_unit_to_linear(target.pixels[i] / 255.0f);
                      });
    return out;
}

std::span<const uint8_t> edge_flags(const std::optional<EdgeMask>& edges) {
    return edges ? std::span<const uint8_t>(edges->flags) : std::span<const uint8_t>();
}

// The bits of the nearest colour of `mask` to `lab` and of the nearest
// without it, when the mask has another colour.
uint16_t nearest_pair(const Lab& lab, uint16_t mask, const PaletteLab& palette) {
    const uint8_t a = nearest_allowed(lab, mask, palette);
    const auto without = static_cast<uint16_t>(mask & ~(1u << a));
    if (without == 0) return static_cast<uint16_t>(1u << a);
    const uint8_t b = nearest_allowed(lab, without, palette);
    return static_cast<uint16_t>((1u << a) | (1u << b));
}

}  // namespace

OrderedCellRenderer::OrderedCellRenderer(const DitherSetup& setup_, const RgbImage& target_,
                                         std::span<const Lab> target_lab_,
                                         const PaletteLab& palette_, const CellChoice& cells_,
                                         const std::optional<EdgeMask>& edges_)
    : setup(setup_), target(target_), target_lab(target_lab_), palette(palette_), cells(cells_),
      edges(edges_), cell_w(cells_.cell_w), cell_h(cells_.cell_h) {
    first_slot_.resize(cells.alternatives.size() + 1, 0);
    for (size_t c = 0; c < cells.alternatives.size(); ++c)
        first_slot_[c + 1] = first_slot_[c] + cells.alternatives[c].size();
    const size_t slots = first_slot_.back();
    cache_.resize(slots * cell_w * cell_h);
    filled_ = std::make_unique<std::once_flag[]>(cells.alternatives.size());
}

void OrderedCellRenderer::render_cell(size_t column, size_t row, uint16_t mask,
                                      std::span<uint8_t> out) const {
    render_cell_cached(*this, column, row, mask, out);
}

void render_cell_ordered(const OrderedCellRenderer& renderer, size_t column, size_t row,
                         uint16_t mask, std::span<uint8_t> out) {
    const size_t cw = renderer.cell_w, ch = renderer.cell_h, w = renderer.target.width;
    assert(out.size() >= cw * ch);
    const size_t x0 = column * cw, y0 = row * ch;
    for (size_t r = 0; r < ch; ++r) {
        for (size_t c = 0; c < cw; ++c) {
            const size_t p = (y0 + r) * w + x0 + c;
            const float* px = renderer.target.pixels.data() + 3 * p;
            out[r * cw + c] = quantize_pixel(renderer.setup, Rgb{px[0], px[1], px[2]},
                                             renderer.target_lab[p], x0 + c, y0 + r, mask,
                                             on_edge(renderer.edges, p), renderer.palette);
        }
    }
}

namespace {

// Cell (column, row) under each of `masks`, one rendering after another at
// `out`: the pixels `render_cell_ordered` gives under each mask. The
// pattern method's pair searches depend on the pixel's colour and not on
// its place, so each pixel is searched once for all the masks.
void render_cell_under_masks(const OrderedCellRenderer& renderer, size_t column, size_t row,
                             std::span<const uint16_t> masks, uint8_t* out) {
    const size_t cw = renderer.cell_w, ch = renderer.cell_h, size = cw * ch;
    const DitherSetup& setup = renderer.setup;
    if (setup.form != DitherSetup::Form::pattern) {
        for (size_t m = 0; m < masks.size(); ++m)
            render_cell_ordered(renderer, column, row, masks[m],
                                std::span<uint8_t>(out + m * size, size));
        return;
    }
    // Grown once a thread; nothing here waits on other tasks.
    static thread_local std::vector<RampChoice> choices;
    static thread_local RampPlan plan;
    choices.resize(masks.size());
    plan_ramps(*setup.ramps, masks, plan);
    const size_t w = renderer.target.width, x0 = column * cw, y0 = row * ch;
    const auto levels = static_cast<float>(setup.ramps->levels);
    for (size_t r = 0; r < ch; ++r) {
        for (size_t c = 0; c < cw; ++c) {
            const size_t p = (y0 + r) * w + x0 + c, i = r * cw + c;
            const Lab& lab = renderer.target_lab[p];
            if (on_edge(renderer.edges, p)) {
                for (size_t m = 0; m < masks.size(); ++m)
                    out[m * size + i] = nearest_allowed(lab, masks[m], renderer.palette);
                continue;
            }
            ramp_contexts(*setup.ramps, lab, plan, masks, setup.spread, choices);
            const float t = setup.matrix.at(x0 + c, y0 + r);
            for (size_t m = 0; m < masks.size(); ++m) {
                const RampChoice& choice = choices[m];
                out[m * size + i] =
                    static_cast<float>(choice.level) / levels > t ? choice.second : choice.first;
            }
        }
    }
}

}  // namespace

void render_cell_cached(const OrderedCellRenderer& renderer, size_t column, size_t row,
                        uint16_t mask, std::span<uint8_t> out) {
    const size_t size = renderer.cell_w * renderer.cell_h;
    const size_t cell = column + row * (renderer.target.width / renderer.cell_w);
    assert(cell < renderer.cells.alternatives.size());
    const std::vector<uint16_t>& alternatives = renderer.cells.alternatives[cell];
    const auto found = std::find(alternatives.begin(), alternatives.end(), mask);
    if (found == alternatives.end()) {
        render_cell_ordered(renderer, column, row, mask, out);
        return;
    }
    uint8_t* const first = renderer.cache_.data() + renderer.first_slot_[cell] * size;
    std::call_once(renderer.filled_[cell],
                   [&] { render_cell_under_masks(renderer, column, row, alternatives, first); });
    const uint8_t* cached = first + size_t(found - alternatives.begin()) * size;
    std::copy(cached, cached + size, out.begin());
}

void DiffusedCellRenderer::render_cell(size_t column, size_t row, uint16_t mask,
                                       std::span<uint8_t> out) const {
    render_cell_diffused(*this, column, row, mask, out);
}

namespace {

// The scan's own narrowing: a mask of three or more colours keeps only the
// colours of a flat area, when it has any of them.
uint16_t restrict_mask(const DiffusedCellRenderer& rd, uint16_t m, size_t p) {
    // At most two colours: clearing the lowest set bit twice leaves nothing.
    const auto once = static_cast<uint16_t>(m & (m - 1));
    if ((once & (once - 1)) == 0) return m;
    const auto narrowed = static_cast<uint16_t>(rd.near[p] & m);
    return narrowed != 0 ? narrowed : m;
}

// The blue-noise jitter the whole-picture scan gives pixel (x, y).
float jitter_at(const DiffusedCellRenderer& rd, size_t x, size_t y) {
    if (!(rd.kernel.jitter > 0.0f)) return 0.0f;
    const ThresholdMatrix& noise = rd.kernel.wide_pixels ? wide_blue_noise() : square_blue_noise();
    return (noise.thresholds[(y % 64) * 64 + (x % 64)] - 0.5f) * rd.kernel.jitter;
}

Rgb linear_source(const DiffusedCellRenderer& rd, size_t p) {
    return Rgb{rd.target_linear[3 * p], rd.target_linear[3 * p + 1], rd.target_linear[3 * p + 2]};
}

Rgb working_at(const DiffusedCellRenderer& rd, size_t p) {
    return Rgb{rd.working[3 * p], rd.working[3 * p + 1], rd.working[3 * p + 2]};
}

// The source's lightness at p as the picks measure it.
float source_lightness_at(const DiffusedCellRenderer& rd, size_t p) {
    return rd.target_l.empty() ? diffusion_source_lightness(*rd.context, linear_source(rd, p))
                               : rd.target_l[p];
}

// The error pixel (x, y) sent in the whole-picture diffusion under its
// restricted old mask `m2`: the scan's pick repeated. A wide-pixel kernel
// sends the box error and never needs the relaxed one.
Rgb sent_error(const DiffusedCellRenderer& rd, size_t x, size_t y, uint16_t m2,
               const ColorBounds& bounds) {
    if (m2 == 0) return Rgb{};
    const size_t p = y * rd.width + x;
    const float j = jitter_at(rd, x, y);
    const uint16_t pair2 = j == 0.0f ? 0 : nearest_pair(rd.target_lab[p], m2, *rd.palette);
    const bool wide = rd.kernel.wide_pixels;
    const DiffusionPick second =
        diffusion_pick_lit(*rd.context, working_at(rd, p), bounds, m2, *rd.palette, j, pair2,
                           source_lightness_at(rd, p), !wide);
    return wide ? second.box_error : second.relaxed_error;
}

// Lane `lane` of a pick takes the bounds `b`.
void set_lane_bounds(PickLanes& pick, size_t lane, const ColorBounds& b) {
    pick.bounds[0][lane] = b.l_min;
    pick.bounds[1][lane] = b.l_max;
    pick.bounds[2][lane] = b.a_min;
    pick.bounds[3][lane] = b.a_max;
    pick.bounds[4][lane] = b.b_min;
    pick.bounds[5][lane] = b.b_max;
}

// A tap of the kernel that lands inside the cell on a pixel that takes
// error: the landing pixel's index in the cell and the tap's weight.
struct CellTap {
    size_t to = 0;
    float weight = 0.0f;
};

// What does not depend on the mask at pixel (c, r) of the cell whose
// top-left pixel is (x0, y0): the jitter, the working colour, the source's
// lightness, whether error leaves the pixel, what it sent before, and in
// `taps` where its error lands inside the cell.
struct CellPixel {
    float jitter = 0.0f;
    float source_l = 0.0f;
    Rgb plain{};
    bool edge = false;
    Rgb sent{};
    size_t tap_count = 0;
};

CellPixel cell_pixel(const DiffusedCellRenderer& rd, size_t x0, size_t y0, size_t c, size_t r,
                     bool reversed, uint16_t old_mask, const ColorBounds& old_bounds,
                     CellTap* taps) {
    const size_t cw = rd.cell_w, ch = rd.cell_h, w = rd.width;
    const std::optional<EdgeMask>& edges = *rd.edges;
    const size_t x = x0 + c, y = y0 + r, p = y * w + x;
    CellPixel px;
    px.jitter = jitter_at(rd, x, y);
    px.source_l = source_lightness_at(rd, p);
    px.plain = working_at(rd, p);
    px.edge = on_edge(edges, p);
    if (px.edge) return px;
    // What the pixel sent before does not depend on the new mask: made once
    // a pass for the whole picture when it can be.
    if (!rd.sent.empty()) {
        px.sent = Rgb{rd.sent[3 * p], rd.sent[3 * p + 1], rd.sent[3 * p + 2]};
    } else {
        const uint16_t m2 = restrict_mask(rd, old_mask, p);
        px.sent = sent_error(rd, x, y, m2,
                             m2 == 0          ? ColorBounds{}
                             : m2 == old_mask ? old_bounds
                                              : color_bounds(m2, *rd.palette));
    }
    for (const DiffusionTap& tap : rd.kernel.taps) {
        const long dx = reversed ? -long(tap.dx) : long(tap.dx);
        const size_t rr = r + size_t(tap.dy);
        const long cc = long(c) + dx;
        if (rr >= ch || cc < 0 || cc >= long(cw)) continue;
        if (on_edge(edges, (y + size_t(tap.dy)) * w + size_t(long(x) + dx))) continue;
        taps[px.tap_count++] = CellTap{rr * cw + size_t(cc), tap.weight};
    }
    return px;
}

}  // namespace

void prepare_sent_errors(DiffusedCellRenderer& rd) {
    const size_t cw = rd.cell_w, ch = rd.cell_h, w = rd.width;
    const size_t across = w / cw, down = rd.snapshot.size() / std::max<size_t>(across, 1);
    rd.sent.assign(3 * w * down * ch, 0.0f);
    tbb::parallel_for(size_t(0), down * ch, [&](size_t y) {
        for (size_t x = 0; x < across * cw; ++x) {
            const size_t p = y * w + x;
            const uint16_t old_mask = rd.snapshot[(y / ch) * across + x / cw];
            const uint16_t m2 = restrict_mask(rd, old_mask, p);
            if (m2 == 0) continue;
            const Rgb e = sent_error(rd, x, y, m2, color_bounds(m2, *rd.palette));
            for (size_t q = 0; q < 3; ++q) rd.sent[3 * p + q] = e[q];
        }
    });
}

void DiffusedCellRenderer::render_cells(size_t column, size_t row, std::span<const uint16_t> masks,
                                        std::span<uint8_t> out) const {
    render_cells_diffused(*this, column, row, masks, out);
}

void render_cell_diffused(const DiffusedCellRenderer& rd, size_t column, size_t row,
                          uint16_t mask, std::span<uint8_t> out) {
    const std::span<const uint16_t> masks(&mask, 1);
    const size_t cw = rd.cell_w, ch = rd.cell_h, w = rd.width, size = cw * ch;
    const size_t n = masks.size();
    assert(out.size() >= n * size);
    const size_t cell = column + row * (w / cw);
    assert(cell < rd.snapshot.size());
    const PaletteLab& palette = *rd.palette;
    const uint16_t old_mask = rd.snapshot[cell];
    const size_t x0 = column * cw, y0 = row * ch;
    const bool wide = rd.kernel.wide_pixels;

    // The bounds of each new mask and of the old one, made once a call; a
    // mask the flat-area narrowing made gets its own on the spot. The error
    // each mask's change carries to each pixel of the cell, and the taps of
    // one pixel. Grown once a thread: a pass renders every cell under every
    // alternative, and nothing here waits on other tasks.
    static thread_local std::vector<ColorBounds> new_bounds;
    static thread_local std::vector<float> delta_buffer;
    static thread_local std::vector<CellTap> taps;
    new_bounds.resize(n);
    for (size_t m = 0; m < n; ++m)
        new_bounds[m] = masks[m] ? color_bounds(masks[m], palette) : ColorBounds{};
    const ColorBounds old_bounds = old_mask ? color_bounds(old_mask, palette) : ColorBounds{};
    auto bounds_of = [&](uint16_t m, size_t which) {
        if (m == masks[which]) return new_bounds[which];
        if (m == old_mask) return old_bounds;
        return color_bounds(m, palette);
    };
    delta_buffer.assign(3 * size * n, 0.0f);
    taps.resize(rd.kernel.taps.size());

    for (size_t r = 0; r < ch; ++r) {
        const size_t y = y0 + r;
        const bool reversed = rd.serpentine && y % 2 == 1;
        for (size_t k = 0; k < cw; ++k) {
            const size_t c = reversed ? cw - 1 - k : k;
            const size_t x = x0 + c, p = y * w + x, i = r * cw + c;
            const auto [j, source_l, plain, edge, sent, tap_count] =
                cell_pixel(rd, x0, y0, c, r, reversed, old_mask, old_bounds, taps.data());
            for (size_t m = 0; m < n; ++m) {
                uint8_t* const shown = out.data() + m * size;
                float* const delta = delta_buffer.data() + m * 3 * size;
                const uint16_t m1 = restrict_mask(rd, masks[m], p);
                // A pixel that may show no colour takes colour 0 and passes
                // nothing on, as in the whole-picture scan.
                if (m1 == 0) {
                    shown[i] = 0;
                    continue;
                }
                const uint16_t pair1 = j == 0.0f ? 0 : nearest_pair(rd.target_lab[p], m1, palette);
                const Rgb wanted{plain[0] + delta[3 * i], plain[1] + delta[3 * i + 1],
                                 plain[2] + delta[3 * i + 2]};
                const DiffusionPick first = diffusion_pick_lit(
                    *rd.context, wanted, bounds_of(m1, m), m1, palette, j, pair1, source_l, !wide);
                shown[i] = first.index;
                if (edge) continue;
                const Rgb& got = wide ? first.box_error : first.relaxed_error;
                Rgb e;
                for (size_t q = 0; q < 3; ++q) e[q] = (got[q] - sent[q]) * rd.strength;
                for (size_t t = 0; t < tap_count; ++t) {
                    float* to = delta + 3 * taps[t].to;
                    for (size_t q = 0; q < 3; ++q) to[q] += taps[t].weight * e[q];
                }
            }
        }
    }
}

void render_cells_diffused(const DiffusedCellRenderer& rd, size_t column, size_t row,
                           std::span<const uint16_t> masks, std::span<uint8_t> out) {
    const size_t cw = rd.cell_w, ch = rd.cell_h, w = rd.width, size = cw * ch;
    const size_t n = masks.size();
    assert(out.size() >= n * size);
    const size_t cell = column + row * (w / cw);
    assert(cell < rd.snapshot.size());
    const PaletteLab& palette = *rd.palette;
    const uint16_t old_mask = rd.snapshot[cell];
    const size_t x0 = column * cw, y0 = row * ch;
    const bool wide = rd.kernel.wide_pixels;
    // Eight masks side by side in the lanes of one pick.
    const size_t lanes = (n + 7) & ~size_t(7);

    // As in `render_cell_diffused`, with the error each mask's change
    // carries laid out channel, pixel, then mask, so that the eight masks of
    // a pick lie side by side.
    static thread_local std::vector<ColorBounds> new_bounds;
    static thread_local std::vector<float> delta_buffer;
    static thread_local std::vector<CellTap> taps;
    new_bounds.resize(n);
    for (size_t m = 0; m < n; ++m)
        new_bounds[m] = masks[m] ? color_bounds(masks[m], palette) : ColorBounds{};
    const ColorBounds old_bounds = old_mask ? color_bounds(old_mask, palette) : ColorBounds{};
    const ColorBounds idle_bounds = color_bounds(1, palette);
    // The masks the flat-area narrowing makes recur from pixel to pixel of
    // a cell: their bounds are made once a call.
    static thread_local std::vector<std::pair<uint16_t, ColorBounds>> narrowed_seen;
    narrowed_seen.clear();
    auto narrowed_bounds = [&](uint16_t m) -> const ColorBounds& {
        for (const auto& [mask, bounds] : narrowed_seen)
            if (mask == m) return bounds;
        narrowed_seen.emplace_back(m, color_bounds(m, palette));
        return narrowed_seen.back().second;
    };
    delta_buffer.assign(3 * size * lanes, 0.0f);
    float* const delta = delta_buffer.data();
    taps.resize(rd.kernel.taps.size());
    // Each group's lanes under their new masks; a lane past the last mask,
    // or of mask 0, picks from colour 0.
    static thread_local std::vector<PickLanes> base;
    base.resize(lanes / 8);
    for (size_t m = 0; m < lanes; ++m) {
        PickLanes& pick = base[m / 8];
        const bool real = m < n && masks[m] != 0;
        set_lane_bounds(pick, m % 8, real ? new_bounds[m] : idle_bounds);
        pick.mask[m % 8] = real ? masks[m] : uint16_t{1};
    }

    for (size_t r = 0; r < ch; ++r) {
        const size_t y = y0 + r;
        const bool reversed = rd.serpentine && y % 2 == 1;
        for (size_t k = 0; k < cw; ++k) {
            const size_t c = reversed ? cw - 1 - k : k;
            const size_t x = x0 + c, p = y * w + x, i = r * cw + c;
            const auto [j, source_l, plain, edge, sent, tap_count] =
                cell_pixel(rd, x0, y0, c, r, reversed, old_mask, old_bounds, taps.data());
            for (size_t group = 0; group < lanes; group += 8) {
                PickLanes& pick = base[group / 8];
                // The lanes' bounds and masks as made for the new masks;
                // a lane whose mask the narrowing changes at this pixel
                // takes its own, and is put back after the pick.
                uint16_t narrowed[8];
                int32_t on[8];
                bool patched = false;
                for (size_t lane = 0; lane < 8; ++lane) {
                    const size_t m = group + lane;
                    const uint16_t mask = m < n ? masks[m] : 0;
                    const uint16_t m1 = mask ? restrict_mask(rd, mask, p) : 0;
                    narrowed[lane] = m1;
                    // A pixel that may show no colour takes colour 0 and
                    // passes nothing on; its lane, like a lane past the last
                    // mask, picks from colour 0 for nothing.
                    on[lane] = m1 != 0 ? -1 : 0;
                    if (m1 == mask) continue;
                    patched = true;
                    const ColorBounds& b = m1 == 0          ? idle_bounds
                                           : m1 == old_mask ? old_bounds
                                                            : narrowed_bounds(m1);
                    set_lane_bounds(pick, lane, b);
                    pick.mask[lane] = m1 == 0 ? uint16_t{1} : m1;
                }
                for (size_t q = 0; q < 3; ++q)
                    for (size_t half = 0; half < 8; half += 4)
                        lanes::store(pick.wanted[q] + half,
                                     plain[q] + lanes::load(delta + (q * size + i) * lanes + group + half));
                if (j == 0.0f)
                    std::fill(pick.pair_mask, pick.pair_mask + 8, uint16_t{0});
                else
                    nearest_pairs_lanes(rd.target_lab[p], narrowed, palette, pick.pair_mask);
                diffusion_pick_lanes(*rd.context, palette, j, source_l, !wide, pick);
                for (size_t lane = 0; lane < 8 && group + lane < n; ++lane)
                    out[(group + lane) * size + i] = on[lane] ? pick.index[lane] : 0;
                if (patched) {
                    for (size_t lane = 0; lane < 8; ++lane) {
                        const size_t m = group + lane;
                        const uint16_t mask = m < n ? masks[m] : 0;
                        if (narrowed[lane] == mask) continue;
                        set_lane_bounds(pick, lane, m < n && mask ? new_bounds[m] : idle_bounds);
                        pick.mask[lane] = mask ? mask : uint16_t{1};
                    }
                }
                if (edge) continue;
                // Four lanes at a time, in the default build's registers.
                const auto& got = wide ? pick.box_error : pick.relaxed_error;
                lanes::M4 live[2];
                std::memcpy(live, on, sizeof live);
                lanes::F4 e[3][2];
                for (size_t q = 0; q < 3; ++q)
                    for (size_t half = 0; half < 2; ++half)
                        e[q][half] = (lanes::load(got[q] + 4 * half) - sent[q]) * rd.strength;
                for (size_t t = 0; t < tap_count; ++t) {
                    const float weight = taps[t].weight;
                    for (size_t q = 0; q < 3; ++q) {
                        float* to = delta + (q * size + taps[t].to) * lanes + group;
                        for (size_t half = 0; half < 2; ++half) {
                            const lanes::F4 was = lanes::load(to + 4 * half);
                            lanes::store(to + 4 * half, lanes::select(live[half], was + weight * e[q][half], was));
                        }
                    }
                }
            }
        }
    }
}

float optimize_cells(const RgbImage& target, Picture& picture, CellChoice& cells,
                     const DitherSetup& setup, const PaletteRgb& palette,
                     const PaletteLab& lab_palette, size_t px_w, size_t px_h,
                     const std::optional<EdgeMask>& edges, size_t max_passes) {
    const std::vector<Lab> target_lab = colors_to_lab(target.pixels);
    MetricState state = new_metric_state(target, picture, palette, px_w, px_h);
    const OrderedCellRenderer renderer(setup, target, target_lab, lab_palette, cells, edges);
    // The renderer gives a cell the same pixels under a mask in every pass,
    // so a cell that found nothing stays settled until a change nears it.
    std::vector<uint8_t> settled;
    ImproveBuffers buffers;
    for (size_t pass = 0; pass < max_passes; ++pass)
        if (improve_pass(state, picture, cells, renderer, &settled, &buffers) == 0) break;
    return mean_error(state);
}

float optimize_cells_diffused(const RgbImage& target, Picture& picture, CellChoice& cells,
                              const Dither& dither, const PaletteRgb& palette,
                              const PaletteLab& lab_palette, size_t px_w, size_t px_h,
                              const std::optional<EdgeMask>& edges, size_t max_passes) {
    const size_t w = target.width, h = target.height;
    assert(picture.width == w && picture.height == h);
    const DiffusionKernel kernel =
        diffusion_kernel(static_cast<uint8_t>(dither.method), px_w, px_h);
    const DiffusionContext context = diffusion_context(lab_palette, true);
    const std::vector<uint16_t> near = local_color_bounds(target, lab_palette, {});
    const std::vector<Lab> target_lab = colors_to_lab(target.pixels);
    const std::vector<float> target_linear = target_in_linear_light(target);
    // Each pixel's source lightness, which every pick of every pass reads.
    std::vector<float> target_l(w * h);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, target_l.size(), 4096),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t p = range.begin(); p < range.end(); ++p)
                              target_l[p] = diffusion_source_lightness(
                                  context, Rgb{target_linear[3 * p], target_linear[3 * p + 1],
                                               target_linear[3 * p + 2]});
                      });

    auto diffuse = [&]() {
        const std::vector<uint16_t> pixel_masks =
            expand_cell_masks(cells.masks, w, h, cells.cell_w, cells.cell_h);
        DiffusionResult result = error_diffuse(target, lab_palette, pixel_masks, edge_flags(edges),
                                               kernel, dither.strength, dither.serpentine, true,
                                               near);
        picture.pixels = std::move(result.indices);
        return std::move(result.working);
    };

    std::vector<float> working = diffuse();
    MetricState state = new_metric_state(target, picture, palette, px_w, px_h);
    float best = mean_error(state);
    std::vector<uint16_t> best_masks = cells.masks;
    std::vector<uint8_t> best_pixels = picture.pixels;

    ImproveBuffers buffers;
    for (size_t pass = 0; pass < max_passes; ++pass) {
        DiffusedCellRenderer renderer;
        renderer.context = &context;
        renderer.kernel = kernel;
        renderer.working = working;
        renderer.snapshot = cells.masks;
        renderer.near = near;
        renderer.target_lab = target_lab;
        renderer.target_linear = target_linear;
        renderer.palette = &lab_palette;
        renderer.edges = &edges;
        renderer.width = w;
        renderer.cell_w = cells.cell_w;
        renderer.cell_h = cells.cell_h;
        renderer.strength = dither.strength;
        renderer.serpentine = dither.serpentine;
        renderer.target_l = target_l;
        prepare_sent_errors(renderer);
        if (improve_pass(state, picture, cells, renderer, nullptr, &buffers) == 0) break;

        // The pass priced each cell with its error kept inside it; the
        // neighbours only follow once the whole picture is diffused again,
        // and only then does the metric say whether the pass helped.
        working = diffuse();
        local_errors(state, picture);
        const float m = mean_error(state);
        if (!(best > m)) break;
        best = m;
        best_masks = cells.masks;
        best_pixels = picture.pixels;
    }
    cells.masks = std::move(best_masks);
    picture.pixels = std::move(best_pixels);
    return best;
}

OptimizeResult optimize(const RgbImage& target, Picture& picture, std::span<uint16_t> masks,
                        std::span<const RefineBlock> blocks, const BlockGrid& grid,
                        const Dither& dither, const PaletteRgb& palette, size_t px_w, size_t px_h,
                        const std::optional<EdgeMask>& edges) {
    constexpr size_t max_passes = 3;
    assert(masks.size() == picture.pixels.size());
    PaletteLab lab_palette;
    for (size_t c = 0; c < 16; ++c)
        lab_palette[c] = srgb_to_lab(float(palette[c][0]), float(palette[c][1]), float(palette[c][2]));
    OptimizeResult result{std::vector<uint64_t>(blocks.size(), 0), 0.0f};
    const DitherSetup setup = dither_setup(dither, lab_palette, px_w, px_h);

    if (setup.form != DitherSetup::Form::diffusion) {
        const std::vector<Lab> target_lab = colors_to_lab(target.pixels);
        MetricState state = new_metric_state(target, picture, palette, px_w, px_h);
        const QuantizeBlockEnv env(setup, target, target_lab, lab_palette, edges);
        // The renderer gives a block the same pixels under a candidate in
        // every pass: each is rendered once, and a block that found nothing
        // stays settled until a change reaches it.
        const CachedBlockRenderer renderer(env, blocks);
        SettledBlocks settled(blocks.size(), picture.width, picture.height);
        const BlockSchedule schedule(blocks, grid, state.reach_x, state.reach_y, state.width, state.height);
        for (size_t pass = 0; pass < max_passes; ++pass)
            if (refine_block_pass(state, picture, masks, blocks, result.chosen, grid, renderer,
                                  &settled, &schedule) == 0)
                break;
        result.error = mean_error(state);
        return result;
    }

    const DiffusionKernel kernel =
        diffusion_kernel(static_cast<uint8_t>(dither.method), px_w, px_h);
    const DiffusionContext context = diffusion_context(lab_palette, true);
    auto diffuse = [&]() {
        DiffusionResult d = error_diffuse_masked(target, lab_palette, masks, edge_flags(edges),
                                                 kernel, dither.strength, dither.serpentine, true);
        picture.pixels = std::move(d.indices);
        return std::move(d.working);
    };
    std::vector<float> working = diffuse();
    MetricState state = new_metric_state(target, picture, palette, px_w, px_h);
    float best = mean_error(state);
    std::vector<uint16_t> best_masks(masks.begin(), masks.end());
    std::vector<uint8_t> best_pixels = picture.pixels;
    std::vector<uint64_t> best_chosen = result.chosen;
    const BlockSchedule schedule(blocks, grid, state.reach_x, state.reach_y, state.width, state.height);
    for (size_t pass = 0; pass < max_passes; ++pass) {
        const std::vector<uint16_t> snapshot(masks.begin(), masks.end());
        const DitherBlockEnv renderer(context, kernel, working, snapshot, lab_palette, edges,
                                      target.width, dither.strength, dither.serpentine);
        if (refine_block_pass(state, picture, masks, blocks, result.chosen, grid, renderer, nullptr,
                              &schedule) == 0)
            break;
        working = diffuse();
        local_errors(state, picture);
        const float m = mean_error(state);
        if (!(best > m)) break;
        best = m;
        best_masks.assign(masks.begin(), masks.end());
        best_pixels = picture.pixels;
        best_chosen = result.chosen;
    }
    std::copy(best_masks.begin(), best_masks.end(), masks.begin());
    picture.pixels = std::move(best_pixels);
    result.chosen = std::move(best_chosen);
    result.error = best;
    return result;
}

}  // namespace zentaril
