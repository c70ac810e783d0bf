#include "api/preview_commands.h"

#include <algorithm>

#include "api/args.h"
#include "core/convert/lanes/huge_pages.h"
#include "core/picture/source_preview.h"

namespace zentaril_api {
namespace {

constexpr uint32_t default_preview_max = 1600;
// The longest side a preview is made at, whatever is asked: the side the
// page asks for. A giant picture's preview at its own size would take as
// much memory again as the picture, and its copy in the framed reply once
// more; at this side it takes 16 MiB.
constexpr uint32_t longest_preview_side = 2048;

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

}  // namespace

CommandResult source_preview_command(App& app, const Json& args) {
    auto max_arg = source_preview_args(args);
    if (!max_arg) return std::unexpected(std::move(max_arg.error()));
    const uint32_t max = std::min(max_arg->value_or(default_preview_max), longest_preview_side);

    auto document = app.lock_document();
    if (!document->source()) return std::unexpected(std::string("no source picture"));
    auto preview = zentaril::make_source_preview(*document->source()->pixels, document->settings().frame, max);
    // Beside pictures that take most of the picture memory, the preview's
    // band buffers go back to the system rather than stay with the
    // allocator for the next preview.
    if (document->source_picture_bytes() > zentaril::picture_memory_limit / 2) zentaril::give_back_freed_memory();
    if (!preview) return std::unexpected(preview.error().text());
    Reply reply;
    reply.json = Json{{"full", Json::array({preview->full_w, preview->full_h})}, {"h", preview->h}, {"w", preview->w}};
    reply.bytes = std::move(preview->rgba);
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
