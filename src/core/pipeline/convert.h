#pragma once
#include <array>
#include <cstddef>

#include "core/convert/conversion.h"
#include "core/convert/colour/format_info.h"
#include "core/convert/colour/image.h"
#include "core/pipeline/render_source.h"
#include "core/result.h"
#include "core/settings/settings.h"

namespace zentaril {

// The single entry of the conversion core: the picture of `settings` made
// from the document's rendered source, or from a frame of plain matte
// colour when no source picture is open. The settings are normalised first
// and the result carries the normalised copy. Hires, multicolor and the
// one-colour-per-pixel turbo formats are converted here; every other format
// goes to its own solver, whose error text comes back unchanged. Neither
// the settings nor the source are changed.
[[nodiscard]] Result<Conversion> convert(const Settings& settings, const RenderedSource* source);

// The parts of a conversion that a mode's own solver decides (formats 2 to
// 12 and 18): the solution is kept shared, the picture is its picture, the
// background its background, the target is prepared afresh at the settings'
// size, and there is no edge mask. `convert` adds the settings, palette and
// frame.
[[nodiscard]] Conversion conversion_from_solution(const ConvertJob& job, SharedSolution solution);

// The frame rectangle of the blank source (`source_w` x `source_h`, the
// picture's size in hires pixels and lines) under the normalised settings.
[[nodiscard]] Rect blank_source_rect(const Settings& settings, const FormatInfo& info,
                                     size_t source_w, size_t source_h);

}  // namespace zentaril
