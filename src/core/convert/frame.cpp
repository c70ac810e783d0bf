#include "core/convert/frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/convert/colour/format_info.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/rotate.h"
#include "core/convert/target.h"

namespace zentaril {
namespace {

uint64_t saturating_size(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

// The rectangle of rotated source space turned into frame space: where the
// source's bounding box lies when `r` is what the visible picture shows.
Rect to_frame_space(const Rect& r, uint64_t w, uint64_t h, uint64_t band, double box_w,
                    double box_h) {
    const double sx = double(w) / (r.x1 - r.x0);
    const double sy = double(h) / (r.y1 - r.y0);
    const double fw = double(w + band);
    return Rect{(double(band) - r.x0 * sx) / fw, (0.0 - r.y0 * sy) / double(h),
                (double(band) + (box_w - r.x0) * sx) / fw, ((box_h - r.y0) * sy) / double(h)};
}

bool nearly_equal(double p, double n) {
    return std::abs(p - n) <= std::max(std::abs(p), 1.0) * 1e-12;
}

}  // namespace

std::pair<uint64_t, uint64_t> rotated_size(uint64_t sw, uint64_t sh, double degrees) {
    const double a = normalized_angle(degrees);
    if (a == 0.0 || std::abs(a - 180.0) < 1e-9) return {sw, sh};
    if (std::abs(a - 90.0) < 1e-9 || std::abs(a - 270.0) < 1e-9) return {sh, sw};
    const double t = a * std::numbers::pi / 180.0;
    const double s = std::abs(std::sin(t)), c = std::abs(std::cos(t));
    const double w = std::ceil(s * double(sh) + c * double(sw));
    const double h = std::ceil(c * double(sh) + s * double(sw));
    return {std::max<uint64_t>(1, saturating_size(w)), std::max<uint64_t>(1, saturating_size(h))};
}

double aspect_factor(Aspect aspect) {
    switch (aspect) {
        case Aspect::pal: return 0.9365;
        case Aspect::ntsc: return 0.75;
        case Aspect::square: break;
    }
    return 1.0;
}

Rect source_rect(uint64_t source_w, uint64_t source_h, uint64_t w, uint64_t h, uint64_t px_w,
                 uint64_t px_h, uint64_t band, const FrameSettings& frame) {
    const auto [bw, bh] = rotated_size(source_w, source_h, frame.rotate);
    const double box_w = double(bw), box_h = double(bh);
    const double a = normalized_angle(frame.rotate);

    if (frame.place) {
        const auto& p = *frame.place;
        const double fx = double(w + band), fy = double(h);
        const double p0x = p[0] * fx, p0y = p[1] * fy, p1x = p[2] * fx, p1y = p[3] * fy;
        const double sx = box_w / (p1x - p0x), sy = box_h / (p1y - p0y);
        return Rect{(double(band) - p0x) * sx, (0.0 - p0y) * sy, (double(w + band) - p0x) * sx,
                    (double(h) - p0y) * sy};
    }

    const double ratio = aspect_factor(frame.aspect) * double(px_w * w) / double(px_h * h);
    const double r = box_w / box_h;
    const bool fit = frame.mode == FrameMode::fit;
    double fw, fh;
    if ((r > ratio) == fit) {
        fw = box_w;
        fh = box_w / ratio;
    } else {
        fw = ratio * box_h;
        fh = box_h;
    }
    const double size_x = fw / frame.zoom, size_y = fh / frame.zoom;
    const double ox = frame.pan[0] * (box_w - size_x), oy = frame.pan[1] * (box_h - size_y);
    const Rect plain{ox, oy, ox + size_x, oy + size_y};
    if (fit) return plain;

    // A turned source leaves its bounding box's corners empty; fill mode
    // shrinks the window until it shows none of them, and lets the pan move
    // it along the turned source's own axes within the room that is left.
    const double k = std::round(a / 90.0);
    const double d = (a - 90.0 * k) * std::numbers::pi / 180.0;
    if (!std::isfinite(d) || std::abs(d) < 1e-9 || !(frame.zoom > 0.0) ||
        !std::isfinite(frame.zoom))
        return plain;
    const bool odd = std::fmod(std::abs(k), 2.0) == 1.0;
    const double wq = double(odd ? source_h : source_w), hq = double(odd ? source_w : source_h);
    const double hw = fw / 2.0, hh = fh / 2.0;
    const double cd = std::abs(std::cos(d)), sd = std::abs(std::sin(d));
    const double t = std::min({1.0, (wq / 2.0) / (cd * hw + sd * hh), (hq / 2.0) / (sd * hw + cd * hh)});
    const double hw2 = t * hw / frame.zoom, hh2 = t * hh / frame.zoom;
    const double slack_x = std::max(0.0, wq / 2.0 - (cd * hw2 + sd * hh2));
    const double slack_y = std::max(0.0, hq / 2.0 - (sd * hw2 + cd * hh2));
    auto pan_unit = [](double pan) {
        const double p = std::max(0.0, pan);
        return p > 1.0 ? 1.0 : 2.0 * p - 1.0;
    };
    const double kx = pan_unit(frame.pan[0]), ky = pan_unit(frame.pan[1]);
    const double cx = box_w / 2.0 + kx * slack_x * std::cos(d) - ky * slack_y * std::sin(d);
    const double cy = box_h / 2.0 + kx * slack_x * std::sin(d) + ky * slack_y * std::cos(d);
    return Rect{cx - hw2, cy - hh2, cx + hw2, cy + hh2};
}

std::optional<std::array<double, 4>> carry_place(const Settings& previous, const Settings& next,
                                                 uint64_t source_w, uint64_t source_h) {
    if (!previous.frame.place || !next.frame.place) return std::nullopt;
    const auto& p = *previous.frame.place;
    const auto& n = *next.frame.place;
    for (size_t i = 0; i < 4; ++i)
        if (!nearly_equal(p[i], n[i])) return std::nullopt;

    struct Display {
        double dw, dh, box_w, box_h;
    };
    auto display = [&](const Settings& s) {
        const FormatInfo& info = format_info(s.format);
        const auto [bw, bh] = rotated_size(source_w, source_h, s.frame.rotate);
        return Display{double(info.px_w) * double(s.w + info.band) * aspect_factor(s.frame.aspect),
                       double(info.px_h) * double(s.h), double(bw), double(bh)};
    };
    const Display a = display(previous), b = display(next);
    if (a.dw == b.dw && a.dh == b.dh && a.box_w == b.box_w && a.box_h == b.box_h)
        return std::nullopt;
    const double cx = (p[0] + p[2]) / 2.0, cy = (p[1] + p[3]) / 2.0;
    const double half_w = (p[2] - p[0]) * a.dw / a.box_w * b.box_w / b.dw / 2.0;
    const double half_h = (p[3] - p[1]) * a.dh / a.box_h * b.box_h / b.dh / 2.0;
    return std::array<double, 4>{cx - half_w, cy - half_h, cx + half_w, cy + half_h};
}

std::array<double, 4> fit_place_aspect(const std::array<double, 4>& place, uint64_t old_w,
                                       uint64_t old_h, uint64_t new_w, uint64_t new_h,
                                       double rotate) {
    const auto [wo, ho] = rotated_size(old_w, old_h, rotate);
    const auto [wn, hn] = rotated_size(new_w, new_h, rotate);
    const double f = (double(wn) / double(hn)) / (double(wo) / double(ho));
    const double cx = (place[0] + place[2]) / 2.0;
    const double half = (place[2] - place[0]) / 2.0 * f;
    return {cx - half, place[1], cx + half, place[3]};
}

FrameGeometry frame_geometry(const Settings& settings, uint64_t source_w, uint64_t source_h) {
    const FormatInfo& info = format_info(settings.format);
    const auto [bw, bh] = rotated_size(source_w, source_h, settings.frame.rotate);
    auto placed = [&](const FrameSettings& frame) {
        const Rect r = source_rect(source_w, source_h, settings.w, settings.h, info.px_w,
                                   info.px_h, info.band, frame);
        return to_frame_space(r, settings.w, settings.h, info.band, double(bw), double(bh));
    };
    FrameGeometry g;
    if (settings.frame.place) {
        const auto& p = *settings.frame.place;
        g.place = Rect{p[0], p[1], p[2], p[3]};
    } else {
        g.place = placed(settings.frame);
    }
    FrameSettings plain = settings.frame;
    plain.zoom = 1.0;
    plain.pan = {0.5, 0.5};
    plain.place.reset();
    plain.mode = FrameMode::fill;
    g.fill = placed(plain);
    plain.mode = FrameMode::fit;
    g.fit = placed(plain);
    g.frame_w = settings.w + info.band;
    g.frame_h = settings.h;
    g.band = info.band;
    return g;
}

bool frame_overlay(const Settings& settings, uint64_t source_w, uint64_t source_h) {
    const Settings s = normalize_settings(settings);
    const FormatInfo& info = format_info(s.format);
    const Rect r = source_rect(source_w, source_h, s.w, s.h, info.px_w, info.px_h, info.band, s.frame);
    const auto [bw, bh] = rotated_size(source_w, source_h, s.frame.rotate);
    const std::vector<float> coverage = frame_coverage(
        bw, bh, nullptr, source_w, source_h, r, s.frame.rotate, s.w, s.h, s.frame.filter);
    // A NaN (a degenerate frame) counts as uncovered.
    return std::all_of(coverage.begin(), coverage.end(), [](float c) { return c >= 0.5f; });
}

}  // namespace zentaril
