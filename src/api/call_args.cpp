#include "api/call_args.h"

#include <cstdint>

#include <fmt/core.h>

#include "core/settings/json_value.h"

namespace zentaril_api {
namespace {

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view kind_of(const Json& value) {
    if (value.is_array()) return "an array";
    if (value.is_string()) return "a string";
    if (value.is_number()) return "a number";
    if (value.is_boolean()) return "true or false";
    return "null";
}

}  // namespace

std::string_view header_text(std::optional<std::string_view> value) {
    if (!value || value->empty()) return {};
    for (const char c : *value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != 0x09 && (byte < 0x20 || byte > 0x7E)) return {};
    }
    return *value;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit(static_cast<unsigned char>(text[i + 1]));
            const int low = hex_digit(static_cast<unsigned char>(text[i + 2]));
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 3;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

Result<Json> parse_call_args(std::string_view header) {
    if (header.empty()) return Json(nullptr);
    // The checked reader limits nesting, so that a few kilobytes of brackets
    // from outside cannot exhaust the stack of whatever walks the value.
    auto value = zentaril::parse_json_value(repair_utf8(percent_decode(header)));
    if (!value)
        return std::unexpected(fmt::format("The command's arguments aren't one whole JSON object ({}), so nothing "
                                           "was done.",
                                           value.error().to_string()));
    if (!value->is_object())
        return std::unexpected(fmt::format("The command's arguments aren't a JSON object (they are {}), so nothing "
                                           "was done.",
                                           kind_of(*value)));
    return std::move(*value);
}

}  // namespace zentaril_api
