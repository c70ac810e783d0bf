#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/convert/conversion.h"
#include "core/convert/image.h"
#include "core/convert/resample.h"
#include "core/pipeline/cell_memo.h"
#include "core/pipeline/frame_memo.h"
#include "core/picture/source.h"
#include "core/settings/settings.h"

namespace zentaril {

// The source picture rendered once for framing: composited over the matte,
// shrunk by a power of two when it is much larger than the frame needs,
// then mirrored and turned. Every conversion of the same source reads it.
// It carries two caches so that zooming, turning back and forth or changing
// unrelated settings re-render little or nothing.

// A shrunk composite of the source for one factor and matte, neither
// mirrored nor turned. Immutable once made.
struct ShrunkSource {
    SharedImage color;
    uint64_t factor = 1;
    SharedImage alpha;  // the alpha as grey, same size; null without transparency
    Rgb8 matte{};
};

// A mirrored and turned render of a shrunk source.
struct RotatedSource {
    uint64_t shrunk_w = 0, shrunk_h = 0;
    SharedImage alpha;
    SharedImage color;
    double rotate = 0.0;
    uint64_t factor = 1;
    Rgb8 matte{};
    bool flip_h = false, flip_v = false, charset_logo = false;
};

struct RenderedSource {
    // Shrunk composites of one matte colour, at most one a factor.
    std::vector<std::shared_ptr<const ShrunkSource>> shrunk;
    // Renders of one angle, mirror pair, logo flag and matte, at most one a factor.
    std::vector<RotatedSource> rotated;

    // The render key: the angle (compared bit for bit), mirrors, logo flag,
    // matte and factor rendered.
    double rotate = 0.0;
    uint64_t factor = 1;
    Rgb8 matte{};
    bool flip_h = false, flip_v = false;
    bool charset_logo = false;  // the "ecm" charset logo turns over black

    SharedImage color;  // the rendered picture, sRGB 0-255
    SharedImage alpha;  // the alpha rendered the same way; null without transparency
    uint64_t shrunk_w = 0, shrunk_h = 0;  // before mirroring and turning
    uint64_t box_w = 0, box_h = 0;        // rotated size of the full source
    uint64_t source_w = 0, source_h = 0;  // the full-resolution source

    // The last frame resampled from `color`, for the next conversion of the
    // same frame.
    std::shared_ptr<FrameMemo> frames = std::make_shared<FrameMemo>();
    // The parts of the last hires, multicolor or turbo conversion from it
    // that do not follow from the dither strength, for the next step of a
    // slider.
    std::shared_ptr<CellMemo> cells = std::make_shared<CellMemo>();
};

// Renders the source for the (normalised) settings, reusing what the
// previous rendering's caches hold and inheriting them.
[[nodiscard]] RenderedSource render_source(const DecodedPicture& source, const Settings& settings,
                                           std::optional<RenderedSource> previous);

// Whether the rendering still serves the settings (not yet normalised).
[[nodiscard]] bool render_key_matches(const RenderedSource& rendered, const Settings& settings);

// The power-of-two shrink (at least 1) that leaves the frame at least 4 and
// fewer than 8 source pixels a hires pixel and a raster line.
[[nodiscard]] uint64_t prescale_factor(const Settings& settings, uint64_t source_w,
                                       uint64_t source_h);

// The part of the rendered picture the frame shows, in its own pixels.
[[nodiscard]] Rect frame_to_source_rect(const RenderedSource& rendered, const Settings& settings);

// A rectangle of the rendered picture back in rotated source space.
[[nodiscard]] Rect source_to_frame_rect(const RenderedSource& rendered, const Rect& rect);

// `resample_frame(job.source, rect, w, h, job's filter, matte)`, from the
// source's frame memo when `source` (the rendering `job.source` is the
// picture of) is given.
[[nodiscard]] RgbImage memo_frame(const ConvertJob& job, const RenderedSource* source, const Rect& rect,
                                  size_t w, size_t h, const Rgb& matte);

// One byte a target pixel (w x h of the normalised settings): 1 where the
// framed source leaves the pixel uncovered and it shows the matte.
[[nodiscard]] std::vector<uint8_t> preview_target(const RenderedSource& rendered,
                                                  const Settings& settings);

// The row jobs of the shrink. Output row `y` of a picture shrunk by `k`
// from the source: colours averaged in linear light (the matte mixed in
// under transparent pixels), or the plain mean of the alpha bytes.
void shrink_color_rows(const DecodedPicture& source, uint64_t k, const Rgb8& matte, size_t y,
                       RgbImage& out);
// The same with the row job's own memo of the sRGB encoding.
void shrink_color_rows(const DecodedPicture& source, uint64_t k, const Rgb8& matte, size_t y,
                       RgbImage& out, SrgbEncodeMemo& encode);
void shrink_alpha_rows(const DecodedPicture& source, uint64_t k, size_t y, RgbImage& out);
// Output row `y` of a cached picture of factor d reduced by r = k / d, each
// cached pixel weighed by the full-resolution pixels behind it, so that the
// result equals shrinking the source by k directly.
void reshrink_row(const ShrunkSource& cached, uint64_t r, uint64_t source_w, uint64_t source_h,
                  size_t y, RgbImage& color, RgbImage* alpha);

}  // namespace zentaril
