#include "core/hires240/hires240_convert.h"

#include <algorithm>

#include "core/convert/colour/hex_color.h"
#include "core/convert/dither/quantize.h"
#include "core/convert/colour/resample.h"
#include "core/convert/target.h"
#include "core/hires240/hires240_layout.h"

namespace zentaril {
namespace {

bool is_bayer(DitherMethod method) {
    return method == DitherMethod::bayer2 || method == DitherMethod::bayer4 ||
           method == DitherMethod::bayer8;
}

}  // namespace

RgbImage palette_target(std::span<const uint8_t> indices, size_t width, size_t height,
                        const PaletteRgb& palette) {
    RgbImage image = RgbImage::filled(width, height);
    for (size_t i = 0; i < std::min(indices.size(), width * height); ++i)
        for (size_t c = 0; c < 3; ++c) image.pixels[3 * i + c] = float(palette[indices[i] & 15][c]);
    return image;
}

PlainConversion convert_hires240(const ConvertJob& job, size_t width, size_t height, const RgbImage* frame) {
    const Settings& s = job.settings;
    PlainConversion out;
    out.width = width;
    out.height = height;
    if (s.frame.filter == Filter::majority) {
        Picture voted{render_majority(job, width, height).indices, width, height};
        pair_hires240_columns(voted, 0, height);
        out.target = palette_target(voted.pixels, width, height, job.palette);
        out.indices = std::move(voted.pixels);
        return out;
    }

    const Rgb8 m = parse_hex_color(s.frame.matte);
    const Rgb matte{float(m[0]), float(m[1]), float(m[2])};
    const RgbImage full = apply_tone_and_matte(
        job, frame ? *frame : resample_frame(job.source, job.rect, width, height, s.frame.filter, matte));
    const RgbImage narrow = narrow_hires240_target(full);
    const std::optional<EdgeMask> edges = edge_mask(narrow, s.edges.protect, s.edges.grow);
    std::vector<uint16_t> masks;
    if (job.allowed != 0xFFFF) masks.assign(narrow.pixel_count(), job.allowed);
    // A narrow pixel is on average 4/3 hires pixels wide, the shape (4, 3)
    // the wide-pixel patterns and kernels are chosen for; the Bayer
    // matrices are laid over the narrow pixels square.
    const bool square = is_bayer(s.dither.method);
    const std::vector<uint8_t> indices =
        quantize(narrow, job.lab, s.dither, masks, edges, square ? 1 : 4, square ? 1 : 3);

    out.indices = hires240_columns(indices, width, height);
    out.target = RgbImage{hires240_spread<float>(narrow.pixels, 3, width, height), width, height};
    if (edges)
        out.edge_mask = EdgeMask{hires240_spread<uint8_t>(edges->flags, 1, width, height), width, height};
    return out;
}

}  // namespace zentaril
