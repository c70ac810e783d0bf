#include "core/convert/colour/normalize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "core/convert/colour/format_info.h"
#include "core/convert/colour/hex_color.h"

namespace zentaril {

namespace {

// The largest picture height of any format. Band limits of formats other
// than "mixed" are only ever fitted to a height up to this, so a larger
// value means the same and is kept at it; the page's numbers then hold it
// exactly.
constexpr uint64_t max_picture_height = 200;
// The most sprites the bitmap-with-sprites solvers place.
constexpr uint64_t max_auto_sprites = 64;
// The largest charset (plain character mode) and its last code.
constexpr uint64_t max_charset = 256;
constexpr uint64_t max_reserved = 255;

template <typename T>
T clamp_keep_nan(T v, T lo, T hi) {
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
}

// A float field that is not a number takes its default: a NaN tone value
// would turn every pixel NaN (an all-black picture and no error), and the
// stored forms cannot hold it.
void number_or_default(float& v, float fallback) {
    if (std::isnan(v)) v = fallback;
}

// A field without bounds of its own takes its default also when it is
// infinite (a number beyond the float range reads as an infinity).
void finite_or_default(float& v, float fallback) {
    if (!std::isfinite(v)) v = fallback;
}

// The fields that are clamped below keep an infinity, which the clamp turns
// into the bound on its side, as it does any other value past the bound.
void finite_floats(Settings& s) {
    const Settings d{};
    finite_or_default(s.tone.brightness, d.tone.brightness);
    number_or_default(s.tone.contrast, d.tone.contrast);
    number_or_default(s.tone.gamma, d.tone.gamma);
    finite_or_default(s.tone.saturation, d.tone.saturation);
    finite_or_default(s.tone.hue, d.tone.hue);
    finite_or_default(s.tone.sharpen, d.tone.sharpen);
    number_or_default(s.tone.black, d.tone.black);
    number_or_default(s.dither.strength, d.dither.strength);
    number_or_default(s.dither.spread, d.dither.spread);
    number_or_default(s.edges.protect, d.edges.protect);
    number_or_default(s.ecm.cut, d.ecm.cut);
    number_or_default(s.ks.blend, d.ks.blend);
    number_or_default(s.interlace.flicker, d.interlace.flicker);
}

// One axis of a free size: 0 takes the default, then down to a multiple of
// the step, then into [step, max rounded down to the step].
uint64_t free_axis(uint64_t v, uint64_t fallback, uint64_t max, uint64_t step) {
    if (v == 0) v = fallback;
    v -= v % step;
    return std::clamp<uint64_t>(v, step, max - max % step);
}

void picture_size(Settings& s) {
    const FormatInfo& info = format_info(s.format);
    if (info.size.kind == FormatSize::Kind::fixed) {
        s.w = info.w;
        s.h = info.h;
        return;
    }
    s.w = free_axis(s.w, info.w, info.size.max_w, info.size.step_w);
    s.h = free_axis(s.h, info.h, info.size.max_h, info.size.step_h);
}

uint64_t chunky_rows(ChunkySize size) {
    switch (size) {
        case ChunkySize::c2x1: return 1;
        case ChunkySize::c2x2: return 2;
        case ChunkySize::c4x4: return 4;
    }
    return 1;
}

void mixed_band(Settings& s) {
    s.w = s.w > 320 ? 384 : 320;
    const uint64_t h = s.h, r = chunky_rows(s.mixed.chunky);
    const uint64_t given_y0 = s.mixed.y0;
    uint64_t y1 = s.mixed.y1;
    const uint64_t y0 = given_y0 >= h ? h : given_y0 - given_y0 % r;
    if (y1 < std::min(given_y0, h)) y1 = given_y0;
    y1 = y1 >= h ? h : std::max(y1 - y1 % r, y0);
    s.mixed.y0 = y0;
    s.mixed.y1 = y1;
}

Clock clock_of(uint32_t mhz) { return mhz == 48 ? Clock::mhz48 : Clock::mhz64; }

void clock(Settings& s) {
    const auto clocks = format_info(s.format).clocks;
    if (clocks.size() == 1) {
        if (!s.clock_choice) s.clock_choice = s.clock;
        s.clock = clock_of(clocks[0]);
    } else if (clocks.size() > 1) {
        if (s.clock_choice) s.clock = *s.clock_choice;
        s.clock_choice.reset();
        const bool has = std::any_of(clocks.begin(), clocks.end(),
                                     [&](uint32_t mhz) { return clock_of(mhz) == s.clock; });
        if (!has) s.clock = clock_of(clocks[0]);
    }
}

void picture_budget(Settings& s) {
    if (s.format != Format::hires16 && s.format != Format::mixed && s.format != Format::hires240)
        return;
    const uint64_t line = s.format == Format::hires240 ? s.w - s.w / 4 : s.w;
    const uint64_t bytes = std::max<uint64_t>((line + 1) / 2, 1);
    s.h = std::min({s.h, uint64_t(0xB000) / bytes, uint64_t(200)});
}

void frame_numbers(Settings& s) {
    FrameSettings& f = s.frame;
    f.zoom = std::isfinite(f.zoom) ? std::clamp(f.zoom, 0.001, 1000.0) : 1.0;
    for (double& p : f.pan) p = std::isfinite(p) ? std::clamp(p, -1.0, 2.0) : 0.5;
    if (!std::isfinite(f.rotate)) f.rotate = 0.0;
    if (!f.place) return;
    auto& r = *f.place;
    if (!std::all_of(r.begin(), r.end(), [](double v) { return std::isfinite(v); })) {
        f.place.reset();
        return;
    }
    const double W = double(std::max<uint64_t>(s.w + format_info(s.format).band, 1));
    const double H = double(std::max<uint64_t>(s.h, 1));
    r[0] = clamp_keep_nan(r[0], -1000.0, 1000.0 - 1.0 / W);
    r[1] = clamp_keep_nan(r[1], -1000.0, 1000.0 - 1.0 / H);
    r[2] = clamp_keep_nan(r[2], r[0] + 1.0 / W, 1000.0);
    r[3] = clamp_keep_nan(r[3], r[1] + 1.0 / H, 1000.0);
}

void drop_non_colour(std::optional<uint8_t>& colour) {
    if (colour && *colour >= 16) colour.reset();
}

}  // namespace

void assign_pin_ids(std::vector<Pin>& pins) {
    uint64_t next = 1;
    for (const Pin& p : pins) next = std::max<uint64_t>(next, uint64_t(p.id) + 1);
    std::unordered_set<uint32_t> seen;
    // Every id some pin holds, so that an id taken from below never repeats a
    // later pin's own id.
    std::unordered_set<uint32_t> held;
    for (const Pin& p : pins) held.insert(p.id);
    uint32_t lowest_free = 1;
    for (Pin& p : pins) {
        if (p.id == 0 || seen.contains(p.id)) {
            if (next <= std::numeric_limits<uint32_t>::max()) {
                p.id = uint32_t(next++);
            } else {
                while (held.contains(lowest_free) || seen.contains(lowest_free)) ++lowest_free;
                p.id = lowest_free;
            }
        }
        seen.insert(p.id);
    }
}

Settings normalize_settings(const Settings& settings) {
    Settings s = settings;
    finite_floats(s);
    picture_size(s);
    if (s.format == Format::mixed) {
        mixed_band(s);
    } else {
        s.mixed.y0 = std::min(s.mixed.y0, max_picture_height);
        s.mixed.y1 = std::min(s.mixed.y1, max_picture_height);
    }
    clock(s);
    picture_budget(s);
    frame_numbers(s);
    s.frame.matte = format_hex_color(parse_hex_color(s.frame.matte));

    s.tone.contrast = clamp_keep_nan(s.tone.contrast, 0.0f, 10.0f);
    s.tone.gamma = clamp_keep_nan(s.tone.gamma, 0.05f, 10.0f);
    s.dither.strength = clamp_keep_nan(s.dither.strength, 0.0f, 4.0f);
    s.dither.spread = clamp_keep_nan(s.dither.spread, 0.0f, 4.0f);
    s.edges.grow = std::min<uint32_t>(s.edges.grow, 8);
    drop_non_colour(s.cells.bg);
    drop_non_colour(s.cells.reserve);

    for (auto& c : s.chars.colors) drop_non_colour(c);
    s.chars.reserved = std::min(s.chars.reserved, max_reserved);
    s.chars.limit = s.chars.limit == 0 ? 1 : std::min(s.chars.limit, max_charset);
    s.ecm.limit = std::min(s.ecm.limit, max_charset);
    s.ecm.reserved = std::min(s.ecm.reserved, max_reserved);

    s.ks.blend = clamp_keep_nan(s.ks.blend, 0.0f, 1.0f);
    s.interlace.flicker = clamp_keep_nan(s.interlace.flicker, 0.0f, 100.0f);
    s.ecm.cut = clamp_keep_nan(s.ecm.cut, 0.01f, 0.99f);
    s.edges.protect = clamp_keep_nan(s.edges.protect, 0.0f, 1.0f);
    s.tone.black = clamp_keep_nan(s.tone.black, 0.0f, 0.95f);

    drop_non_colour(s.ks.d025);
    drop_non_colour(s.ks.d026);
    if (s.ks.d025 && s.ks.d026 && *s.ks.d025 == *s.ks.d026) s.ks.d026.reset();
    s.ks.auto_ = std::min(s.ks.auto_, max_auto_sprites);
    assign_pin_ids(s.ks.pins);

    drop_non_colour(s.fli.d025);
    drop_non_colour(s.fli.d026);
    return s;
}

}  // namespace zentaril
