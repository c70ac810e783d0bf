#include "core/convert/dither/diffusion.h"
#include "core/convert/dither/diffusion_reference.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "core/convert/colour/colour_lanes.h"
#include "core/convert/lanes/lanes.h"
#include "core/convert/colour/nearest_colour.h"
#include "core/convert/lanes/parallel_rows.h"
#include "core/convert/dither/threshold.h"

namespace zentaril {
namespace {

constexpr float float_infinity = std::numeric_limits<float>::infinity();

float clamp_into(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

Lab wanted_lab(const DiffusionContext& context, const Rgb& c) {
    return context.linear ? linear_to_lab(c) : Lab{c[0], c[1], c[2]};
}

Rgb to_working(const DiffusionContext& context, const Lab& lab) {
    return context.linear ? lab_to_linear(lab) : Rgb{lab.l, lab.a, lab.b};
}

// The bounds of each distinct mask of one call, computed once. Neighbouring
// pixels nearly always share a mask, so the last one is kept at hand.
class BoundsCache {
public:
    explicit BoundsCache(const PaletteLab& palette) : palette_(palette) {}
    const ColorBounds& get(uint16_t mask) {
        if (has_last_ && mask == last_mask_) return last_;
        auto [it, inserted] = known_.try_emplace(mask);
        if (inserted) it->second = color_bounds(mask, palette_);
        last_mask_ = mask;
        last_ = it->second;
        has_last_ = true;
        return last_;
    }

private:
    const PaletteLab& palette_;
    std::unordered_map<uint16_t, ColorBounds> known_;
    uint16_t last_mask_ = 0;
    ColorBounds last_{};
    bool has_last_ = false;
};

// The bits of the nearest and second-nearest colours of `mask` to `lab`;
// only one bit when the mask has one colour.
uint16_t nearest_two(const Lab& lab, uint16_t mask, const PaletteLab& palette) {
    const uint8_t first = nearest_allowed(lab, mask, palette);
    const auto without = static_cast<uint16_t>(mask & ~(1u << first));
    if (without == 0) return static_cast<uint16_t>(1u << first);
    const uint8_t second = nearest_allowed(lab, without, palette);
    return static_cast<uint16_t>((1u << first) | (1u << second));
}

}  // namespace

ColorBounds color_bounds(uint16_t mask, const PaletteLab& palette) {
    ColorBounds b{float_infinity, -float_infinity, float_infinity, -float_infinity, float_infinity, -float_infinity};
    for (size_t c = 0; c < 16; ++c) {
        if (!(mask & (1u << c))) continue;
        const Lab& p = palette[c];
        b.l_min = std::min(b.l_min, p.l);
        b.l_max = std::max(b.l_max, p.l);
        b.a_min = std::min(b.a_min, p.a);
        b.a_max = std::max(b.a_max, p.a);
        b.b_min = std::min(b.b_min, p.b);
        b.b_max = std::max(b.b_max, p.b);
    }
    return b;
}

DiffusionContext diffusion_context(const PaletteLab& palette, bool linear) {
    DiffusionContext context;
    context.lab_palette = palette;
    context.linear = linear;
    if (linear) {
        context.working_palette = linear_palette(palette);
    } else {
        for (size_t c = 0; c < 16; ++c)
            context.working_palette[c] = Rgb{palette[c].l, palette[c].a, palette[c].b};
    }
    return context;
}

Lab clamp_to_bounds(const ColorBounds& bounds, const Lab& colour) {
    return Lab{clamp_into(colour.l, bounds.l_min, bounds.l_max),
               clamp_into(colour.a, bounds.a_min, bounds.a_max),
               clamp_into(colour.b, bounds.b_min, bounds.b_max)};
}

Lab clamp_relaxed(const ColorBounds& bounds, const Lab& colour) {
    const float y_min = lightness_to_luminance(bounds.l_min);
    const float y_max = lightness_to_luminance(bounds.l_max);
    const float room = y_max - y_min;
    const float y = clamp_into(lightness_to_luminance(colour.l), y_min - room, y_max + room);
    const float a_half = (bounds.a_max - bounds.a_min) / 2.0f;
    const float b_half = (bounds.b_max - bounds.b_min) / 2.0f;
    return Lab{luminance_to_lightness(y),
               clamp_into(colour.a, bounds.a_min - a_half, bounds.a_max + a_half),
               clamp_into(colour.b, bounds.b_min - b_half, bounds.b_max + b_half)};
}

namespace {

// The lightness of a source colour in the working space.
float source_lightness(const DiffusionContext& context, const Rgb& source) {
    return context.linear ? linear_lightness(source[0], source[1], source[2]) : source[0];
}

// The jitter's choice between the nearest colour `best` and the runner-up
// `second` of a pick: the colour on the jittered side of the midpoint
// between them, along the line from the darker to the lighter.
[[gnu::always_inline]] inline uint8_t jittered(const PaletteLab& palette, const Lab& box, int best,
                                               int second, float jitter, const ColorBounds& bounds,
                                               float source_l) {
    const Lab& p = palette[size_t(best)];
    const Lab& q = palette[size_t(second)];
    const bool p_dark = p.l < q.l || (p.l == q.l && best < second);
    const Lab& dark = p_dark ? p : q;
    const Lab& light = p_dark ? q : p;
    const float dl = light.l - dark.l, da = light.a - dark.a, db = light.b - dark.b;
    const float along = (box.l - dark.l) * dl + (box.a - dark.a) * da + (box.b - dark.b) * db;
    const float t = along / std::max(dl * dl + da * da + db * db, 0.000001f);
    const bool take_light = t > 0.5f + jitter;
    const int candidate = take_light == !p_dark ? best : second;
    if (candidate != second) return static_cast<uint8_t>(best);
    // The jitter may swap to the second colour only while the step in
    // luminance stays within four times the room the source leaves on that
    // side; otherwise flat areas would sparkle.
    const float y_box = lightness_to_luminance(box.l);
    const float y_c = lightness_to_luminance(q.l);
    const bool rising = y_box < y_c;
    const float lo = rising ? bounds.l_min : source_l;
    const float hi = rising ? source_l : bounds.l_max;
    const float room = std::max(0.0f, lightness_to_luminance(hi) - lightness_to_luminance(lo));
    return static_cast<uint8_t>(std::abs(y_box - y_c) <= 4.0f * room ? second : best);
}

// The pick with the source's lightness already known, written plainly: one
// colour after another. The plain scan runs it; the fast scan's pick below
// must give the same bits.
DiffusionPick pick_colour_plain(const DiffusionContext& context, const Rgb& wanted,
                          const ColorBounds& bounds, uint16_t mask, const PaletteLab& palette,
                          float jitter, uint16_t pair_mask, float source_l) {
    const Lab want = wanted_lab(context, wanted);
    const Lab box = clamp_to_bounds(bounds, want);
    const Lab relaxed = bounds.l_min <= source_l && source_l <= bounds.l_max
                            ? clamp_relaxed(bounds, want)
                            : box;

    uint8_t chosen = 0;
    if (jitter == 0.0f) {
        chosen = nearest_allowed(box, mask, palette);
    } else {
        int best = -1, second = -1;
        float best_d = float_infinity, second_d = float_infinity;
        for (int c = 0; c < 16; ++c) {
            if (!(mask & (1u << c))) continue;
            const float d = lab_distance(box, palette[c]);
            if (best < 0 || d < best_d) {
                second = best;
                second_d = best_d;
                best = c;
                best_d = d;
            } else if (second < 0 || d < second_d) {
                second = c;
                second_d = d;
            }
        }
        chosen = static_cast<uint8_t>(best < 0 ? 0 : best);
        if (second >= 0 && (pair_mask & (1u << second)))
            chosen = jittered(palette, box, best, second, jitter, bounds, source_l);
    }

    const Rgb box_w = to_working(context, box);
    const Rgb relaxed_w = to_working(context, relaxed);
    const Rgb& pal = context.working_palette[chosen];
    DiffusionPick pick;
    pick.index = chosen;
    for (size_t k = 0; k < 3; ++k) {
        pick.box_error[k] = box_w[k] - pal[k];
        pick.relaxed_error[k] = relaxed_w[k] - pal[k];
    }
    return pick;
}


// The read-only tables of one scan or one pick.
struct PickTables {
    const DiffusionContext& context;
    const PaletteLab& palette;
};

// `pick_colour_plain` for the scan's chain: the space is fixed when it is
// compiled, the two nearest colours of the jitter come from two searches (the
// nearest, then the nearest of the others, which is the colour the plain
// pick's running second place ends on, ties to the lower number as there),
// and the relaxed error is worked out only when `want_relaxed` (a wide-pixel
// kernel never passes it on) and when it differs from the box error. Every
// other operation is the plain pick's, in its order.
template <bool Linear>
DiffusionPick pick_colour_fast(const PickTables& tables, const Rgb& wanted,
                               const ColorBounds& bounds, uint16_t mask, float jitter,
                               uint16_t pair_mask, float source_l, bool want_relaxed) {
    const PaletteLab& palette = tables.palette;
    const Lab want = Linear ? linear_to_lab(wanted) : Lab{wanted[0], wanted[1], wanted[2]};
    const Lab box = clamp_to_bounds(bounds, want);

    uint8_t chosen = nearest_allowed(box, mask, palette);
    if (jitter != 0.0f) {
        const auto without = static_cast<uint16_t>(mask & ~(1u << chosen));
        const int best = chosen;
        const int second = without == 0 ? -1 : nearest_allowed(box, without, palette);
        if (second >= 0 && (pair_mask & (1u << second)))
            chosen = jittered(palette, box, best, second, jitter, bounds, source_l);
    }

    const Rgb box_w = Linear ? lab_to_linear(box) : Rgb{box.l, box.a, box.b};
    const bool relaxed_differs =
        want_relaxed && bounds.l_min <= source_l && source_l <= bounds.l_max;
    Rgb relaxed_w = box_w;
    if (relaxed_differs) {
        const Lab relaxed = clamp_relaxed(bounds, want);
        relaxed_w = Linear ? lab_to_linear(relaxed) : Rgb{relaxed.l, relaxed.a, relaxed.b};
    }
    const Rgb& pal = tables.context.working_palette[chosen];
    DiffusionPick pick;
    pick.index = chosen;
    for (size_t k = 0; k < 3; ++k) {
        pick.box_error[k] = box_w[k] - pal[k];
        pick.relaxed_error[k] = relaxed_w[k] - pal[k];
    }
    return pick;
}

using lanes::F8;
using lanes::F8u;
using lanes::M8;
using lanes::M8u;
using lanes::lab_f8;

// The eight-lane forms of the Lab maths below read and write through
// pointers and are always inlined, so that each build of the pick that
// calls them has its own (see `ZENTARIL_WIDE`). Lane by lane each does the
// one-value function's operations in its order; a lane outside the range
// the lanes handle takes the one-value function.

// `lab_g` of eight floats.
[[gnu::always_inline]] inline void lab_g8(const float* in, float* out) {
    const F8 t = *(const F8u*)in;
    *(F8u*)out = t > 0.206893f ? t * t * t : (t - colour_detail::lab_offset) / 7.787f;
}

// `lab_to_linear` of eight Lab colours, channel by channel.
[[gnu::always_inline]] inline void lab_to_linear8(const float* l, const float* a, const float* b,
                                                  float* out_r, float* out_g, float* out_b) {
    using namespace colour_detail;
    const F8 fy = (*(const F8u*)l + 16.0f) / 116.0f;
    const F8 fx = fy + *(const F8u*)a / 500.0f;
    const F8 fz = fy - *(const F8u*)b / 200.0f;
    float gx[8], gy[8], gz[8];
    *(F8u*)gx = fx;
    *(F8u*)gy = fy;
    *(F8u*)gz = fz;
    lab_g8(gx, gx);
    lab_g8(gy, gy);
    lab_g8(gz, gz);
    const F8 x = white_x * *(const F8u*)gx;
    const F8 y = *(const F8u*)gy;
    const F8 z = white_z * *(const F8u*)gz;
    *(F8u*)out_r = 3.2406254f * x - 1.537208f * y - 0.4986286f * z;
    *(F8u*)out_g = -0.9689307f * x + 1.8757561f * y + 0.0415175f * z;
    *(F8u*)out_b = 0.0557101f * x - 0.2040211f * y + 1.0569959f * z;
}

// `clamp_into` lane by lane.
[[gnu::always_inline]] inline void clamp8(const float* v, const float* lo, const float* hi,
                                          float* out) {
    const F8 x = *(const F8u*)v, l = *(const F8u*)lo, h = *(const F8u*)hi;
    *(F8u*)out = x < l ? l : (x > h ? h : x);
}

// `nearest_allowed` lane by lane: the first colour of the lane's mask at the
// least squared distance from the lane's colour.
[[gnu::always_inline]] inline void nearest8(const float* l, const float* a, const float* b,
                                            const int32_t* mask, const PaletteLab& palette,
                                            int32_t* out) {
    const F8 bl = *(const F8u*)l, ba = *(const F8u*)a, bb = *(const F8u*)b;
    const M8 m = *(const M8u*)mask;
    M8 best = {}, found = {};
    F8 best_d = {};
    // A colour that no lane's mask holds is never taken.
    const int32_t any = mask[0] | mask[1] | mask[2] | mask[3] | mask[4] | mask[5] | mask[6] | mask[7];
    for (int c = 0; c < 16; ++c) {
        if (!(any >> c & 1)) continue;
        const M8 has = ((m >> c) & 1) != 0;
        const F8 dl = bl - palette[size_t(c)].l, da = ba - palette[size_t(c)].a,
                 db = bb - palette[size_t(c)].b;
        const F8 d = dl * dl + da * da + db * db;
        const M8 take = has & (~found | (d < best_d));
        best = take ? M8{} + c : best;
        best_d = take ? d : best_d;
        found |= has;
    }
    *(M8u*)out = best;
}

// The eight picks of `diffusion_pick_lanes` in linear light.
ZENTARIL_WIDE void pick_lanes_linear(const DiffusionContext& context, const PaletteLab& palette,
                                     float jitter, float source_l, bool want_relaxed,
                                     PickLanes& lanes) {
    using namespace colour_detail;
    const F8 r = *(const F8u*)lanes.wanted[0], g = *(const F8u*)lanes.wanted[1],
             b = *(const F8u*)lanes.wanted[2];
    // The wanted colour in Lab.
    float xyz[3][8], f[3][8];
    *(F8u*)xyz[0] = (0.4124f * r + 0.3576f * g + 0.1805f * b) / white_x;
    *(F8u*)xyz[1] = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    *(F8u*)xyz[2] = (0.0193f * r + 0.1192f * g + 0.9505f * b) / white_z;
    lab_f8(xyz[0], f[0]);
    lab_f8(xyz[1], f[1]);
    lab_f8(xyz[2], f[2]);
    float want[3][8];
    {
        const F8 fx = *(const F8u*)f[0], fy = *(const F8u*)f[1], fz = *(const F8u*)f[2];
        *(F8u*)want[0] = 116.0f * fy - 16.0f;
        *(F8u*)want[1] = 500.0f * (fx - fy);
        *(F8u*)want[2] = 200.0f * (fy - fz);
    }
    const auto& bounds = lanes.bounds;
    float box[3][8];
    for (int k = 0; k < 3; ++k) clamp8(want[k], bounds[2 * k], bounds[2 * k + 1], box[k]);

    int32_t mask[8], chosen[8];
    for (int k = 0; k < 8; ++k) mask[k] = lanes.mask[k];
    nearest8(box[0], box[1], box[2], mask, palette, chosen);
    if (jitter != 0.0f) {
        int32_t without[8], second[8];
        for (int k = 0; k < 8; ++k) without[k] = mask[k] & ~(1 << chosen[k]);
        nearest8(box[0], box[1], box[2], without, palette, second);
        for (int k = 0; k < 8; ++k) {
            if (without[k] == 0 || !(lanes.pair_mask[k] & (1u << second[k]))) continue;
            const ColorBounds lane_bounds{bounds[0][k], bounds[1][k], bounds[2][k],
                                          bounds[3][k], bounds[4][k], bounds[5][k]};
            chosen[k] = jittered(palette, Lab{box[0][k], box[1][k], box[2][k]}, chosen[k],
                                 second[k], jitter, lane_bounds, source_l);
        }
    }

    float box_w[3][8];
    lab_to_linear8(box[0], box[1], box[2], box_w[0], box_w[1], box_w[2]);
    float relaxed_w[3][8];
    for (int k = 0; k < 3; ++k) *(F8u*)relaxed_w[k] = *(const F8u*)box_w[k];
    if (want_relaxed) {
        const F8 l_min = *(const F8u*)bounds[0], l_max = *(const F8u*)bounds[1];
        const M8 differs = (l_min <= source_l) & (source_l <= l_max);
        if (differs[0] | differs[1] | differs[2] | differs[3] | differs[4] | differs[5] |
            differs[6] | differs[7]) {
            // `clamp_relaxed` of the wanted colour.
            float y_min[8], y_max[8], y[8];
            *(F8u*)y_min = (l_min + 16.0f) / 116.0f;
            *(F8u*)y_max = (l_max + 16.0f) / 116.0f;
            *(F8u*)y = (*(const F8u*)want[0] + 16.0f) / 116.0f;
            lab_g8(y_min, y_min);
            lab_g8(y_max, y_max);
            lab_g8(y, y);
            const F8 room = *(const F8u*)y_max - *(const F8u*)y_min;
            float lo[8], hi[8], relaxed[3][8];
            *(F8u*)lo = *(const F8u*)y_min - room;
            *(F8u*)hi = *(const F8u*)y_max + room;
            clamp8(y, lo, hi, y);
            lab_f8(y, y);
            *(F8u*)relaxed[0] = 116.0f * *(const F8u*)y - 16.0f;
            for (int k = 1; k < 3; ++k) {
                const F8 c_min = *(const F8u*)bounds[2 * k], c_max = *(const F8u*)bounds[2 * k + 1];
                const F8 half = (c_max - c_min) / 2.0f;
                *(F8u*)lo = c_min - half;
                *(F8u*)hi = c_max + half;
                clamp8(want[k], lo, hi, relaxed[k]);
            }
            float rel_w[3][8];
            lab_to_linear8(relaxed[0], relaxed[1], relaxed[2], rel_w[0], rel_w[1], rel_w[2]);
            for (int k = 0; k < 3; ++k)
                *(F8u*)relaxed_w[k] = differs ? *(const F8u*)rel_w[k] : *(const F8u*)box_w[k];
        }
    }

    for (int k = 0; k < 8; ++k) {
        const Rgb& pal = context.working_palette[size_t(chosen[k])];
        lanes.index[k] = static_cast<uint8_t>(chosen[k]);
        for (int q = 0; q < 3; ++q) {
            lanes.box_error[q][k] = box_w[q][k] - pal[size_t(q)];
            lanes.relaxed_error[q][k] = relaxed_w[q][k] - pal[size_t(q)];
        }
    }
}

ZENTARIL_WIDE void pairs_lanes(const Lab& lab, const uint16_t* masks, const PaletteLab& palette,
                               uint16_t* pairs) {
    float l[8], a[8], b[8];
    *(F8u*)l = F8{} + lab.l;
    *(F8u*)a = F8{} + lab.a;
    *(F8u*)b = F8{} + lab.b;
    int32_t mask[8], first[8], without[8], second[8];
    for (int k = 0; k < 8; ++k) mask[k] = masks[k];
    nearest8(l, a, b, mask, palette, first);
    for (int k = 0; k < 8; ++k) without[k] = mask[k] & ~(1 << first[k]);
    nearest8(l, a, b, without, palette, second);
    for (int k = 0; k < 8; ++k)
        pairs[k] = mask[k] == 0       ? uint16_t{0}
                   : without[k] == 0 ? static_cast<uint16_t>(1u << first[k])
                                     : static_cast<uint16_t>((1u << first[k]) | (1u << second[k]));
}

}  // namespace

void nearest_pairs_lanes(const Lab& lab, const uint16_t* masks, const PaletteLab& palette,
                         uint16_t* pairs) {
    pairs_lanes(lab, masks, palette, pairs);
}

void diffusion_pick_lanes(const DiffusionContext& context, const PaletteLab& palette, float jitter,
                          float source_l, bool want_relaxed, PickLanes& lanes) {
    if (context.linear) {
        pick_lanes_linear(context, palette, jitter, source_l, want_relaxed, lanes);
        return;
    }
    const PickTables tables{context, palette};
    for (size_t k = 0; k < 8; ++k) {
        const ColorBounds bounds{lanes.bounds[0][k], lanes.bounds[1][k], lanes.bounds[2][k],
                                 lanes.bounds[3][k], lanes.bounds[4][k], lanes.bounds[5][k]};
        const DiffusionPick pick = pick_colour_fast<false>(
            tables, Rgb{lanes.wanted[0][k], lanes.wanted[1][k], lanes.wanted[2][k]}, bounds,
            lanes.mask[k], jitter, lanes.pair_mask[k], source_l, want_relaxed);
        lanes.index[k] = pick.index;
        for (size_t q = 0; q < 3; ++q) {
            lanes.box_error[q][k] = pick.box_error[q];
            lanes.relaxed_error[q][k] = pick.relaxed_error[q];
        }
    }
}

DiffusionPick diffusion_pick(const DiffusionContext& context, const Rgb& wanted,
                             const ColorBounds& bounds, uint16_t mask, const PaletteLab& palette,
                             float jitter, uint16_t pair_mask, const Rgb& source) {
    const PickTables tables{context, palette};
    const float source_l = source_lightness(context, source);
    return context.linear
               ? pick_colour_fast<true>(tables, wanted, bounds, mask, jitter, pair_mask, source_l,
                                        true)
               : pick_colour_fast<false>(tables, wanted, bounds, mask, jitter, pair_mask, source_l,
                                         true);
}

float diffusion_source_lightness(const DiffusionContext& context, const Rgb& source) {
    return source_lightness(context, source);
}

DiffusionPick diffusion_pick_lit(const DiffusionContext& context, const Rgb& wanted,
                                 const ColorBounds& bounds, uint16_t mask,
                                 const PaletteLab& palette, float jitter, uint16_t pair_mask,
                                 float source_l, bool want_relaxed) {
    const PickTables tables{context, palette};
    return context.linear ? pick_colour_fast<true>(tables, wanted, bounds, mask, jitter, pair_mask,
                                                   source_l, want_relaxed)
                          : pick_colour_fast<false>(tables, wanted, bounds, mask, jitter,
                                                    pair_mask, source_l, want_relaxed);
}

DiffusionPick diffusion_pick_plain(const DiffusionContext& context, const Rgb& wanted,
                                   const ColorBounds& bounds, uint16_t mask,
                                   const PaletteLab& palette, float jitter, uint16_t pair_mask,
                                   const Rgb& source) {
    return pick_colour_plain(context, wanted, bounds, mask, palette, jitter, pair_mask,
                             source_lightness(context, source));
}

namespace {

std::vector<uint16_t> compute_local_color_bounds(const RgbImage& image, const PaletteLab& palette,
                                                 std::span<const uint8_t> ignore) {
    const size_t w = image.width, h = image.height, n = w * h;
    assert(ignore.empty() || ignore.size() == n);
    std::vector<uint16_t> out(n, 0);
    if (n == 0) return out;
    const std::vector<Lab> lab = colors_to_lab(image.pixels);

    // Six floats a pixel: L min, L max, a min, a max, b min, b max.
    std::vector<float> rows(6 * n);
    for_rows(h, w, [&](size_t y) {
        for (size_t x = 0; x < w; ++x) {
            float r[6] = {float_infinity, -float_infinity, float_infinity, -float_infinity, float_infinity, -float_infinity};
            const size_t x0 = x >= 4 ? x - 4 : 0, x1 = std::min(w - 1, x + 4);
            for (size_t xx = x0; xx <= x1; ++xx) {
                const size_t i = y * w + xx;
                if (!ignore.empty() && ignore[i] == 1) continue;
                const Lab& c = lab[i];
                r[0] = std::min(r[0], c.l);
                r[1] = std::max(r[1], c.l);
                r[2] = std::min(r[2], c.a);
                r[3] = std::max(r[3], c.a);
                r[4] = std::min(r[4], c.b);
                r[5] = std::max(r[5], c.b);
            }
            std::copy(r, r + 6, rows.begin() + static_cast<std::ptrdiff_t>(6 * (y * w + x)));
        }
    });
    for_rows(h, w, [&](size_t y) {
        const size_t y0 = y >= 4 ? y - 4 : 0, y1 = std::min(h - 1, y + 4);
        for (size_t x = 0; x < w; ++x) {
            float r[6] = {float_infinity, -float_infinity, float_infinity, -float_infinity, float_infinity, -float_infinity};
            for (size_t yy = y0; yy <= y1; ++yy) {
                const float* s = rows.data() + 6 * (yy * w + x);
                for (size_t k = 0; k < 6; k += 2) {
                    r[k] = std::min(r[k], s[k]);
                    r[k + 1] = std::max(r[k + 1], s[k + 1]);
                }
            }
            // A range that is not a number fails the test and so counts as
            // busy; a window left empty by the ignore array counts as flat.
            const bool flat = r[1] - r[0] < 1.0f && r[3] - r[2] < 1.0f && r[5] - r[4] < 1.0f;
            if (!flat) continue;
            const size_t i = y * w + x;
            uint16_t mask = 0;
            for (size_t c = 0; c < 16; ++c)
                if (lab_distance(palette[c], lab[i]) <= 5.29f)
                    mask = static_cast<uint16_t>(mask | (1u << c));
            out[i] = mask;
        }
    });
    return out;
}

// A slider step that moves the strength diffuses the same picture again, and
// its flat-area masks cost about a third of what the scan does. The last two
// results are kept with the pixels, palette and ignore bytes they came from, and
// handed out again only when all three come back bit for bit.
class FlatAreaMemo {
public:
    std::vector<uint16_t> get(const RgbImage& image, const PaletteLab& palette,
                              std::span<const uint8_t> ignore) {
        const size_t n = image.pixel_count();
        if (n < min_pixels || n > max_pixels) return compute_local_color_bounds(image, palette, ignore);
        {
            std::lock_guard lock(mutex_);
            for (const Entry& e : entries_)
                if (same(e, image, palette, ignore)) return e.masks;
        }
        std::vector<uint16_t> out = compute_local_color_bounds(image, palette, ignore);
        std::lock_guard lock(mutex_);
        Entry& slot = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        slot.width = image.width;
        slot.pixels.assign(image.pixels.begin(), image.pixels.end());
        slot.palette = palette;
        slot.ignore.assign(ignore.begin(), ignore.end());
        slot.masks = out;
        slot.used = true;
        return out;
    }

private:
    static constexpr size_t min_pixels = 4096;
    static constexpr size_t max_pixels = 512 * 512;
    struct Entry {
        bool used = false;
        size_t width = 0;
        std::vector<float> pixels;
        PaletteLab palette{};
        std::vector<uint8_t> ignore;
        std::vector<uint16_t> masks;
    };
    static bool same(const Entry& e, const RgbImage& image, const PaletteLab& palette,
                     std::span<const uint8_t> ignore) {
        return e.used && e.width == image.width && e.pixels.size() == image.pixels.size() &&
               e.ignore.size() == ignore.size() &&
               std::memcmp(e.palette.data(), palette.data(), sizeof palette) == 0 &&
               std::memcmp(e.pixels.data(), image.pixels.data(),
                           image.pixels.size() * sizeof(float)) == 0 &&
               (ignore.empty() || std::memcmp(e.ignore.data(), ignore.data(), ignore.size()) == 0);
    }
    std::mutex mutex_;
    std::array<Entry, 2> entries_;
    size_t next_ = 0;
};

FlatAreaMemo flat_area_memo;

}  // namespace

std::vector<uint16_t> local_color_bounds(const RgbImage& image, const PaletteLab& palette,
                                         std::span<const uint8_t> ignore) {
    return flat_area_memo.get(image, palette, ignore);
}

DiffusionResult error_diffuse_plain(const RgbImage& image, const PaletteLab& palette,
                                    std::span<const uint16_t> masks,
                                    std::span<const uint8_t> no_diffusion,
                                    const DiffusionKernel& kernel, float strength,
                                    bool serpentine, bool linear,
                                    std::span<const uint16_t> near) {
    const size_t w = image.width, h = image.height, n = w * h;
    assert(masks.empty() || masks.size() == n);
    assert(no_diffusion.empty() || no_diffusion.size() == n);
    assert(near.size() == n);

    const DiffusionContext context = diffusion_context(palette, linear);
    DiffusionResult result{std::vector<uint8_t>(n, 0), std::vector<float>(3 * n)};
    // The source in Lab: the cell step converted the same picture already,
    // and colors_to_lab hands its values out again. The lightness of a
    // linear-light source colour is the L* of its Lab value (the same
    // decoding, luminance and curve), so both forms read it from there. The
    // linear-light form is kept across calls the same way: a slider step
    // that moves the strength diffuses the same picture again.
    const std::vector<Lab> source_lab = colors_to_lab(image.pixels);
    std::vector<float> source = linear ? colors_to_linear(image.pixels) : std::vector<float>(3 * n);
    std::vector<float> source_l(n);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
            const Lab& lab = source_lab[i];
            if (!linear) {
                source[3 * i] = lab.l;
                source[3 * i + 1] = lab.a;
                source[3 * i + 2] = lab.b;
            }
            source_l[i] = lab.l;
        }
    });
    std::vector<float>& work = result.working;
    std::copy(source.begin(), source.end(), work.begin());

    const bool jitter = kernel.jitter > 0.0f;
    const ThresholdMatrix* noise = nullptr;
    // The jitter's pair of nearest colours is found from the source colour in
    // Lab, converted up front above.
    if (jitter) noise = kernel.wide_pixels ? &wide_blue_noise() : &square_blue_noise();
    BoundsCache bounds(palette);
    auto mask_at = [&](size_t i) { return masks.empty() ? uint16_t{0xFFFF} : masks[i]; };
    auto frozen = [&](size_t i) { return !no_diffusion.empty() && no_diffusion[i] != 0; };

    for (size_t y = 0; y < h; ++y) {
        const bool reversed = serpentine && (y % 2 == 1);
        for (size_t i = 0; i < w; ++i) {
            const size_t x = reversed ? w - 1 - i : i;
            const size_t p = y * w + x;
            const uint16_t m0 = mask_at(p);
            uint16_t m = m0;
            const auto narrowed = static_cast<uint16_t>(near[p] & m0);
            if (std::popcount(m0) >= 3 && narrowed != 0) m = narrowed;
            // No colour to show and no error that could be measured: the
            // pixel keeps colour 0 and passes nothing on.
            if (m == 0) continue;

            float u = 0.0f;
            uint16_t pair_mask = 0;
            if (jitter) {
                u = (noise->thresholds[(y % 64) * 64 + (x % 64)] - 0.5f) * kernel.jitter;
                if (u != 0.0f) pair_mask = nearest_two(source_lab[p], m, palette);
            }

            const Rgb wanted{work[3 * p], work[3 * p + 1], work[3 * p + 2]};
            const DiffusionPick pick = pick_colour_plain(context, wanted, bounds.get(m), m,
                                                         palette, u, pair_mask, source_l[p]);
            result.indices[p] = pick.index;

            if (frozen(p)) continue;
            for (const DiffusionTap& tap : kernel.taps) {
                const long nx = static_cast<long>(x) + (reversed ? -tap.dx : tap.dx);
                const size_t ny = y + static_cast<size_t>(tap.dy);
                if (ny >= h || nx < 0 || nx >= static_cast<long>(w)) continue;
                const size_t q = ny * w + static_cast<size_t>(nx);
                if (frozen(q)) continue;
                const Rgb& e =
                    kernel.wide_pixels || mask_at(q) != m0 ? pick.box_error : pick.relaxed_error;
                for (size_t k = 0; k < 3; ++k) work[3 * q + k] += e[k] * strength * tap.weight;
            }
        }
    }
    return result;
}

namespace {

// What the scan needs of each pixel that does not depend on the error it
// receives: the colours it may take after the flat-area narrowing, and with
// jitter its jitter value and its pair of nearest colours.
struct PixelPlan {
    uint16_t mask = 0;
    uint16_t pair_mask = 0;
    float jitter = 0.0f;
};

// The scan itself. Each pixel waits on the error of the one before it, so the
// work that does not (the plan above, the source's lightness) is done for all
// pixels beforehand, in parallel, and the pick that stays in the chain skips
// the relaxed error that a wide-pixel kernel never passes on.
template <bool Linear>
void diffuse_scan(DiffusionResult& result, const std::vector<PixelPlan>& plan,
                  std::span<const float> source_l, const PickTables& tables, size_t w, size_t h,
                  std::span<const uint16_t> masks, std::span<const uint8_t> no_diffusion,
                  const DiffusionKernel& kernel, float strength, bool serpentine) {
    float* work = result.working.data();
    BoundsCache bounds(tables.palette);
    const bool want_relaxed = !kernel.wide_pixels;
    auto mask_at = [&](size_t i) { return masks.empty() ? uint16_t{0xFFFF} : masks[i]; };
    auto frozen = [&](size_t i) { return !no_diffusion.empty() && no_diffusion[i] != 0; };
    const auto wide = static_cast<long>(w);

    for (size_t y = 0; y < h; ++y) {
        const bool reversed = serpentine && (y % 2 == 1);
        for (size_t i = 0; i < w; ++i) {
            const size_t x = reversed ? w - 1 - i : i;
            const size_t p = y * w + x;
            const PixelPlan& pixel = plan[p];
            if (pixel.mask == 0) continue;

            const Rgb wanted{work[3 * p], work[3 * p + 1], work[3 * p + 2]};
            const DiffusionPick pick =
                pick_colour_fast<Linear>(tables, wanted, bounds.get(pixel.mask), pixel.mask,
                                         pixel.jitter, pixel.pair_mask, source_l[p], want_relaxed);
            result.indices[p] = pick.index;

            if (frozen(p)) continue;
            const uint16_t m0 = mask_at(p);
            for (const DiffusionTap& tap : kernel.taps) {
                const long nx = static_cast<long>(x) + (reversed ? -tap.dx : tap.dx);
                const size_t ny = y + static_cast<size_t>(tap.dy);
                if (ny >= h || nx < 0 || nx >= wide) continue;
                const size_t q = ny * w + static_cast<size_t>(nx);
                if (frozen(q)) continue;
                const Rgb& e =
                    kernel.wide_pixels || mask_at(q) != m0 ? pick.box_error : pick.relaxed_error;
                float* to = work + 3 * q;
                for (size_t k = 0; k < 3; ++k) to[k] += e[k] * strength * tap.weight;
            }
        }
    }
}

}  // namespace

DiffusionResult error_diffuse(const RgbImage& image, const PaletteLab& palette,
                              std::span<const uint16_t> masks,
                              std::span<const uint8_t> no_diffusion, const DiffusionKernel& kernel,
                              float strength, bool serpentine, bool linear,
                              std::span<const uint16_t> near) {
    const size_t w = image.width, h = image.height, n = w * h;
    assert(masks.empty() || masks.size() == n);
    assert(no_diffusion.empty() || no_diffusion.size() == n);
    assert(near.size() == n);

    const DiffusionContext context = diffusion_context(palette, linear);
    DiffusionResult result{std::vector<uint8_t>(n, 0), std::vector<float>(3 * n)};
    // The source in Lab and in linear light, with the lightness of each
    // pixel, as the plain scan reads them.
    const std::vector<Lab> source_lab = colors_to_lab(image.pixels);
    std::vector<float> source = linear ? colors_to_linear(image.pixels) : std::vector<float>(3 * n);
    std::vector<float> source_l(n);
    std::vector<PixelPlan> plan(n);
    const bool jitter = kernel.jitter > 0.0f;
    const ThresholdMatrix* noise = nullptr;
    if (jitter) noise = kernel.wide_pixels ? &wide_blue_noise() : &square_blue_noise();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t p = r.begin(); p != r.end(); ++p) {
            const Lab& lab = source_lab[p];
            if (!linear) {
                source[3 * p] = lab.l;
                source[3 * p + 1] = lab.a;
                source[3 * p + 2] = lab.b;
            }
            source_l[p] = lab.l;
            const uint16_t m0 = masks.empty() ? uint16_t{0xFFFF} : masks[p];
            uint16_t m = m0;
            const auto narrowed = static_cast<uint16_t>(near[p] & m0);
            if (std::popcount(m0) >= 3 && narrowed != 0) m = narrowed;
            PixelPlan& pixel = plan[p];
            pixel.mask = m;
            if (jitter && m != 0) {
                const size_t x = p % w, y = p / w;
                pixel.jitter = (noise->thresholds[(y % 64) * 64 + (x % 64)] - 0.5f) * kernel.jitter;
                if (pixel.jitter != 0.0f) pixel.pair_mask = nearest_two(lab, m, palette);
            }
        }
    });
    std::copy(source.begin(), source.end(), result.working.begin());

    const PickTables tables{context, palette};
    if (linear)
        diffuse_scan<true>(result, plan, source_l, tables, w, h, masks, no_diffusion, kernel,
                           strength, serpentine);
    else
        diffuse_scan<false>(result, plan, source_l, tables, w, h, masks, no_diffusion, kernel,
                            strength, serpentine);
    return result;
}

DiffusionResult error_diffuse_masked(const RgbImage& image, const PaletteLab& palette,
                                     std::span<const uint16_t> masks,
                                     std::span<const uint8_t> no_diffusion,
                                     const DiffusionKernel& kernel, float strength,
                                     bool serpentine, bool linear) {
    const bool wide_masks =
        masks.empty() ||
        std::any_of(masks.begin(), masks.end(), [](uint16_t m) { return std::popcount(m) >= 3; });
    const std::vector<uint16_t> near = wide_masks
                                           ? local_color_bounds(image, palette, {})
                                           : std::vector<uint16_t>(image.pixel_count(), 0);
    return error_diffuse(image, palette, masks, no_diffusion, kernel, strength, serpentine, linear,
                         near);
}

}  // namespace zentaril
