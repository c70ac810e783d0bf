#include "api/selection_commands.h"

#include <fmt/core.h>

#include "api/app.h"
#include "api/args.h"
#include "api/messages.h"
#include "api/state.h"
#include "core/convert/colour/format_info.h"

namespace zentaril_api {
namespace {

using zentaril::Document;
using PixelSize = std::pair<uint64_t, uint64_t>;

// The pixel size the request gives, or that of the current format.
Result<PixelSize> pixel_size(const Json& args, const Document& document) {
    auto px = arg_opt_pair(args, "px");
    if (!px) return std::unexpected(std::move(px.error()));
    if (*px) return **px;
    const zentaril::FormatInfo& info = zentaril::format_info(document.settings().format);
    return PixelSize{info.px_w, info.px_h};
}

}  // namespace

CommandResult save_selection_command(App& app, const Json& args, std::span<const uint8_t> body) {
    auto name = arg_string(args, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    auto w = arg_usize(args, "w");
    if (!w) return std::unexpected(std::move(w.error()));
    auto h = arg_usize(args, "h");
    if (!h) return std::unexpected(std::move(h.error()));
    {
        auto document = app.lock_document();
        auto px = pixel_size(args, *document);
        if (!px) return std::unexpected(std::move(px.error()));
        auto saved = document->save_selection(*name, *w, *h, px->first, px->second, body);
        if (!saved) return std::unexpected(error_string(std::move(saved.error())));
    }
    return state_json(app);
}

CommandResult load_selection_command(App& app, const Json& args) {
    auto name = arg_string(args, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    auto document = app.lock_document();
    auto w = arg_opt_usize(args, "w");
    if (!w) return std::unexpected(std::move(w.error()));
    auto h = arg_opt_usize(args, "h");
    if (!h) return std::unexpected(std::move(h.error()));
    auto px = pixel_size(args, *document);
    if (!px) return std::unexpected(std::move(px.error()));
    const uint64_t width = w->value_or(document->settings().w);
    const uint64_t height = h->value_or(document->settings().h);
    uint64_t area = 0;
    if (__builtin_mul_overflow(width, height, &area) || area > loaded_selection_limit ||
        px->first == 0 || px->second == 0)
        return std::unexpected(fmt::format("{} \u00d7 {} isn't a picture's size", width, height));
    auto mask = document->load_selection(*name, width, height, px->first, px->second);
    if (!mask) return std::unexpected(fmt::format("No selection called {}.", *name));
    Reply reply;
    reply.json = {{"h", height}, {"w", width}};
    reply.bytes = std::move(*mask);
    return reply;
}

CommandResult rename_selection_command(App& app, const Json& args) {
    auto name = arg_string(args, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    auto to = arg_string(args, "to");
    if (!to) return std::unexpected(std::move(to.error()));
    {
        auto document = app.lock_document();
        auto renamed = document->rename_selection(*name, *to);
        if (!renamed) return std::unexpected(error_string(std::move(renamed.error())));
    }
    return state_json(app);
}

CommandResult delete_selection_command(App& app, const Json& args) {
    auto name = arg_string(args, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    // A name that matches nothing is not an error: nothing is recorded.
    (void)app.lock_document()->delete_selection(*name);
    return state_json(app);
}

}  // namespace zentaril_api
