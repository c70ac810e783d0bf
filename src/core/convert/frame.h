#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/convert/colour/image.h"
#include "core/settings/settings.h"

namespace zentaril {

// The framing geometry: which part of the (rotated) source the picture
// shows. Two spaces meet here. Rotated source space is the source turned by
// the frame's angle about its centre inside its bounding box, one unit a
// full-resolution source pixel. Frame space is the frame normalised to 0-1
// both ways, x across the full w + band columns (an FLI format's band
// included) and y down the h rows; the frame's `place` lives there.

// The bounding box of a sw x sh picture turned by `degrees`: exact for the
// quarter turns, the ceiling of the turned extent (at least 1) otherwise.
[[nodiscard]] std::pair<uint64_t, uint64_t> rotated_size(uint64_t sw, uint64_t sh, double degrees);

// The width of a hires pixel relative to a raster line's height.
[[nodiscard]] double aspect_factor(Aspect aspect);

// The rectangle of rotated source space that a w x h picture of pixel shape
// px_w x px_h (with an FLI band of `band` pixels at its left) shows under
// the frame settings: a free placement, or fill / fit with zoom and pan, and
// in fill mode a turned source shrunk so that no corner outside it shows.
[[nodiscard]] Rect source_rect(uint64_t source_w, uint64_t source_h, uint64_t w, uint64_t h,
                               uint64_t px_w, uint64_t px_h, uint64_t band,
                               const FrameSettings& frame);

// The placement to store in `next` when the user changed something else
// than the placement (format, size, aspect or angle): the source keeps its
// size on the screen and its centre in the frame. None when `next` keeps its
// own placement.
[[nodiscard]] std::optional<std::array<double, 4>> carry_place(const Settings& previous,
                                                               const Settings& next,
                                                               uint64_t source_w,
                                                               uint64_t source_h);

// The placement of a new source picture that takes the old one's place: the
// height and the horizontal centre stay, the width follows the new
// picture's proportions.
[[nodiscard]] std::array<double, 4> fit_place_aspect(const std::array<double, 4>& place,
                                                     uint64_t old_w, uint64_t old_h,
                                                     uint64_t new_w, uint64_t new_h,
                                                     double rotate);

// The frame as the user interface draws it, all in frame space.
struct FrameGeometry {
    Rect place;  // where the rotated source's bounding box lies now
    Rect fill;   // where it lies in plain fill (zoom 1, centred)
    Rect fit;    // where it lies in plain fit
    uint64_t frame_w = 0;  // w + band
    uint64_t frame_h = 0;
    uint64_t band = 0;
    friend bool operator==(const FrameGeometry&, const FrameGeometry&) = default;
};

[[nodiscard]] FrameGeometry frame_geometry(const Settings& settings, uint64_t source_w,
                                           uint64_t source_h);

// Whether the framed source covers every pixel of the picture at least half
// (the settings are normalised first).
[[nodiscard]] bool frame_overlay(const Settings& settings, uint64_t source_w, uint64_t source_h);

}  // namespace zentaril
