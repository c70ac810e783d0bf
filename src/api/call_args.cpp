#include "api/call_args.h"

#include <cstdint>

#include "core/settings/json_value.h"

namespace zentaril_api {
namespace {

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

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

std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++i;
            continue;
        }
        // The length of the sequence and the range its second byte must lie
        // in: the narrow ranges shut out overlong forms, surrogates and
        // values above U+10FFFF.
        size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
        else if (b0 == 0xE0) { need = 2; lo = 0xA0; }
        else if (b0 >= 0xE1 && b0 <= 0xEC) need = 2;
        else if (b0 == 0xED) { need = 2; hi = 0x9F; }
        else if (b0 >= 0xEE && b0 <= 0xEF) need = 2;
        else if (b0 == 0xF0) { need = 3; lo = 0x90; }
        else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
        else if (b0 == 0xF4) { need = 3; hi = 0x8F; }
        if (need == 0) {
            append_replacement(out);
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j <= need; ++j) {
            if (i + j >= n) break;
            const auto b = static_cast<unsigned char>(bytes[i + j]);
            const unsigned char low = j == 1 ? lo : 0x80;
            const unsigned char high = j == 1 ? hi : 0xBF;
            if (b < low || b > high) break;
        }
        if (j > need) {
            out.append(bytes.substr(i, need + 1));
            i += need + 1;
        } else {
            // The bytes read so far form one broken sequence; the byte that
            // broke it is looked at again as the start of the next.
            append_replacement(out);
            i += j;
        }
    }
    return out;
}

Json parse_call_args(std::string_view header) {
    // The checked reader limits nesting, so that a few kilobytes of brackets
    // from outside cannot exhaust the stack of whatever walks the value.
    auto value = zentaril::parse_json_value(repair_utf8(percent_decode(header)));
    if (!value) return nullptr;
    return std::move(*value);
}

}  // namespace zentaril_api
