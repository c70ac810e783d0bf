#include "api/preview_commands.h"

#include <algorithm>
#include <cmath>

#include "api/args.h"
#include "core/convert/hex_color.h"
#include "core/convert/resample.h"
#include "core/convert/rotate.h"
#include "core/picture/source.h"

namespace zentaril_api {
namespace {

constexpr uint32_t default_preview_max = 1600;

// Four bytes a pixel, each channel clamped to 0-255 and cut to its whole
// part, alpha always 255.
std::vector<uint8_t> rgba_bytes(const zentaril::RgbImage& image) {
    std::vector<uint8_t> bytes(image.pixel_count() * 4);
    const float* in = image.pixels.data();
    uint8_t* out = bytes.data();
    for (size_t i = 0, n = image.pixel_count(); i < n; ++i, in += 3, out += 4) {
        for (int c = 0; c < 3; ++c) out[c] = uint8_t(std::clamp(in[c], 0.0f, 255.0f));
        out[3] = 255;
    }
    return bytes;
}

// A shrunk side: the nearest whole number, halves away from zero, at least 1.
size_t scaled_side(size_t side, double scale) {
    return std::max<size_t>(1, size_t(std::llround(double(side) * scale)));
}

}  // namespace

CommandResult source_preview_command(App& app, const Json& args) {
    auto max_arg = source_preview_args(args);
    if (!max_arg) return std::unexpected(std::move(max_arg.error()));
    const uint32_t max = max_arg->value_or(default_preview_max);

    auto document = app.lock_document();
    if (!document->source()) return std::unexpected(std::string("no source picture"));
    const zentaril::FrameSettings& frame = document->settings().frame;
    const zentaril::Rgb8 matte = zentaril::parse_hex_color(frame.matte);
    const zentaril::Rgb fill{float(matte[0]), float(matte[1]), float(matte[2])};
    const zentaril::RgbImage flat = zentaril::composite_over_background(*document->source()->pixels, matte);
    zentaril::RgbImage turned = zentaril::rotate_image(flat, frame.rotate, frame.flip_h, frame.flip_v, fill);
    const size_t full_w = turned.width;
    const size_t full_h = turned.height;

    const double scale = std::min(1.0, double(max) / double(std::max(full_w, full_h)));
    if (scale < 1.0) {
        const size_t w = scaled_side(full_w, scale);
        const size_t h = scaled_side(full_h, scale);
        turned = zentaril::resample(turned, zentaril::Rect{0.0, 0.0, double(full_w), double(full_h)}, w, h,
                                    zentaril::Filter::lanczos, fill, false);
    }
    Reply reply;
    reply.json = Json{{"full", Json::array({full_w, full_h})}, {"h", turned.height}, {"w", turned.width}};
    reply.bytes = rgba_bytes(turned);
    return reply;
}

CommandResult framed_preview_command(App& app) {
    auto document = app.lock_document();
    auto conversion = document->converted();
    if (!conversion) return std::unexpected(std::move(conversion.error()));
    const zentaril::RgbImage& target = (*conversion)->target;
    Reply reply;
    reply.json = Json{{"h", target.height}, {"w", target.width}};
    reply.bytes = rgba_bytes(target);
    return reply;
}

CommandResult transparent_mask_command(App& app) {
    auto document = app.lock_document();
    const size_t w = document->settings().w;
    const size_t h = document->settings().h;
    auto mask = document->framed_source();
    if (!mask) return std::unexpected(std::string("There is no source picture."));
    const auto count = size_t(std::count_if(mask->begin(), mask->end(), [](uint8_t b) { return b != 0; }));
    Reply reply;
    reply.json = Json{{"count", count}, {"h", h}, {"w", w}};
    reply.bytes = std::move(*mask);
    return reply;
}

}  // namespace zentaril_api
