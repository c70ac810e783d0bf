#include "api/charset_file_commands.h"

#include <fmt/format.h>

#include "api/args.h"
#include "api/messages.h"
#include "core/base64.h"
#include "core/fixedset/glyph_set.h"
#include "core/picture/source.h"
#include "core/picture/picture_file.h"
#include "core/utf8.h"

namespace zentaril_api {
namespace {

CommandResult charset_reply(std::string_view name, std::span<const uint8_t> bytes) {
    // A picture file is a sheet of glyphs; any other file is a ROM or a set.
    if (auto picture = zentaril::decode_picture(bytes)) {
        std::vector<uint32_t> keys(size_t(picture->width) * picture->height);
        for (size_t i = 0; i < keys.size(); ++i) {
            const uint8_t* p = &picture->pixels[i * 4];
            keys[i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
        auto glyphs = zentaril::glyphs_of_picture(keys, picture->width, picture->height);
        if (!glyphs) return std::unexpected(fmt::format("{}: {}", name, glyphs.error()));
        return Reply{Json{{"count", glyphs->size() / 8}, {"glyphs", zentaril::base64_encode(*glyphs)},
                          {"source", "picture"}},
                     {}};
    }
    auto glyphs = zentaril::read_charset_file(bytes);
    if (!glyphs) return std::unexpected(fmt::format("{}: {}", name, glyphs.error()));
    const bool rom = glyphs->size() == 4096;
    return Reply{Json{{"count", rom ? 256 : glyphs->size() / 8}, {"glyphs", zentaril::base64_encode(*glyphs)},
                      {"source", rom ? "rom" : "set"}},
                 {}};
}

}  // namespace

CommandResult read_charset_command(const Json& args) {
    auto path = arg_path(args, "read the character set");
    if (!path) return std::unexpected(std::move(path.error()));
    // A set is a few kilobytes; a sheet of glyphs a small picture.
    auto bytes = zentaril::read_regular_file(*path, 16u << 20);
    if (!bytes) return std::unexpected(read_error_message(*path, bytes.error()));
    return charset_reply(zentaril::repair_utf8(path->filename().native()), *bytes);
}

CommandResult read_charset_bytes_command(const Json& args, std::span<const uint8_t> body) {
    auto name = arg_opt_string(args, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    return charset_reply(name->value_or("the character set"), body);
}

}  // namespace zentaril_api
