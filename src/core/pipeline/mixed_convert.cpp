#include "core/pipeline/mixed_convert.h"

#include <algorithm>
#include <optional>

#include "core/convert/dither/quantize.h"
#include "core/convert/colour/resample.h"
#include "core/convert/target.h"
#include "core/mixed/mixed_blocks.h"

namespace zentaril {
namespace {

// One part converted at its own resolution: `width` x `height` sub-pixels.
PlainConversion convert_part(const ConvertJob& job, const MixedPart& part, size_t width,
                             size_t height, const Rgb& matte, const RenderedSource* source) {
    const Settings& s = job.settings;
    PlainConversion out;
    out.width = width;
    out.height = height;
    if (s.frame.filter == Filter::majority) {
        out.indices = render_majority(job, width, height).indices;
        out.target = palette_target(out.indices, width, height, job.palette);
        return out;
    }
    out.target = apply_tone_and_matte(job, memo_frame(job, source, job.rect, width, height, matte));
    out.edge_mask = edge_mask(out.target, s.edges.protect, s.edges.grow);
    std::vector<uint16_t> masks;
    if (job.allowed != 0xFFFF) masks.assign(out.target.pixel_count(), job.allowed);
    out.indices = quantize(out.target, job.lab, s.dither, masks, out.edge_mask, part.block_w,
                           part.block_h);
    return out;
}

}  // namespace

PlainConversion convert_mixed(const ConvertJob& job, const Rgb& matte, const RenderedSource* source) {
    const Settings& s = job.settings;
    const size_t w = s.w, h = s.h;
    const bool at_48 = s.clock == Clock::mhz48;
    PlainConversion out;
    out.width = w;
    out.height = h;
    out.indices.assign(w * h, 0);
    out.target = RgbImage::filled(w, h);
    const bool edges = s.frame.filter != Filter::majority && s.edges.protect > 0.0f;
    if (edges) out.edge_mask = EdgeMask{std::vector<uint8_t>(w * h, 0), w, h};

    // The frame's vertical span shared evenly among the picture's lines.
    const double line = (job.rect.y1 - job.rect.y0) / double(std::max<size_t>(h, 1));
    for (const MixedPart& part : mixed_parts(h, s.mixed)) {
        const size_t cols = w / part.block_w;
        const size_t rows = (part.count + part.block_h - 1) / part.block_h;
        Rect slice = job.rect;
        slice.y0 = job.rect.y0 + double(part.start) * line;
        slice.y1 = job.rect.y0 + double(part.start + rows * part.block_h) * line;
        const ConvertJob sub{s,           job.source, job.palette, job.alpha, job.source_size,
                             slice,       job.lab,    job.allowed};
        const bool narrow = !part.chunky && at_48;
        std::optional<RgbImage> frame;
        if (narrow && s.frame.filter != Filter::majority) frame = memo_frame(sub, source, slice, w, part.count, matte);
        const PlainConversion piece = narrow ? convert_hires240(sub, w, part.count, frame ? &*frame : nullptr)
                                             : convert_part(sub, part, cols, rows, matte, source);
        for (size_t d = 0; d < part.count; ++d) {
            const size_t y = part.start + d;
            const size_t from_row = (d / part.block_h) * piece.width;
            for (size_t x = 0; x < w; ++x) {
                const size_t from = from_row + std::min(x / part.block_w, piece.width - 1);
                const size_t to = y * w + x;
                out.indices[to] = piece.indices[from];
                std::copy_n(piece.target.pixels.begin() + ptrdiff_t(3 * from), 3,
                            out.target.pixels.begin() + ptrdiff_t(3 * to));
                if (out.edge_mask && piece.edge_mask)
                    out.edge_mask->flags[to] = piece.edge_mask->flags[from];
            }
        }
    }
    return out;
}

}  // namespace zentaril
