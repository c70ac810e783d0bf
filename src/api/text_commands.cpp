#include "api/text_commands.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/text/font_list.h"
#include "core/text/text_lines.h"

namespace zentaril_api {
namespace {

constexpr size_t text_character_limit = 400;

// The value of `key` when the arguments are an object holding it.
const Json* member(const Json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    const auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
}

// A JSON integer that fits 64 signed bits; numbers written with a fraction
// (12.0 too) are not integers.
std::optional<int64_t> integer_value(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto number = value->get<uint64_t>();
        if (number > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return int64_t(number);
    }
    if (value->is_number_integer()) return value->get<int64_t>();
    return std::nullopt;
}

int32_t held_integer(const Json& args, const char* key, int32_t fallback, int32_t low,
                     int32_t high) {
    const std::optional<int64_t> value = integer_value(member(args, key));
    return value ? int32_t(std::clamp<int64_t>(*value, low, high)) : fallback;
}

uint32_t pixel_side(const Json* px, size_t index) {
    if (!px || !px->is_array() || px->size() <= index) return 1;
    const std::optional<int64_t> value = integer_value(&(*px)[index]);
    if (!value || *value < 0) return 1;
    return uint32_t(std::clamp<int64_t>(*value, 1, 8));
}

Reply fonts_reply() {
    Json fonts = Json::array();
    for (const zentaril::FontEntry& entry : zentaril::font_list())
        fonts.push_back(Json{{"id", entry.id}, {"name", entry.name}});
    Reply reply;
    reply.json = Json{{"fonts", std::move(fonts)}};
    return reply;
}

}  // namespace

zentaril::TextRequest read_text_request(const Json& args) {
    zentaril::TextRequest request;
    if (const Json* text = member(args, "text"); text && text->is_string())
        request.text = zentaril::first_characters(text->get_ref<const std::string&>(),
                                                  text_character_limit);
    const Json* font = member(args, "font");
    request.font = font && font->is_string() ? font->get<std::string>() : "builtin:3x5";
    request.size = held_integer(args, "size", 8, 4, 200);
    request.spacing = held_integer(args, "spacing", 0, -4, 16);
    const Json* bold = member(args, "bold");
    request.bold = bold && bold->is_boolean() && bold->get<bool>();
    const Json* px = member(args, "px");
    request.pixel_w = pixel_side(px, 0);
    request.pixel_h = pixel_side(px, 1);
    return request;
}

CommandResult fonts_command() { return fonts_reply(); }

CommandResult text_command(const Json& args) {
    auto drawn = zentaril::render_text(read_text_request(args));
    if (!drawn) return std::unexpected(std::move(drawn.error()));
    Reply reply;
    reply.json = Json{{"w", drawn->w}, {"h", drawn->h}};
    reply.bytes = std::move(drawn->coverage);
    return reply;
}

}  // namespace zentaril_api
