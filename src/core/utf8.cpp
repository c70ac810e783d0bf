#include "core/utf8.h"

namespace zentaril {
namespace {

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

}  // namespace

void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(char(code));
    } else if (code < 0x800) {
        out.push_back(char(0xC0 | (code >> 6)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(char(0xE0 | (code >> 12)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (code >> 18)));
        out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    }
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

char32_t utf8_char_at(std::string_view valid, size_t at, size_t& length) {
    const auto lead = uint8_t(valid[at]);
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (uint8_t(valid[at + k]) & 0x3F);
    return code;
}

std::u32string collect_chars(std::string_view valid) {
    std::u32string out;
    size_t length = 0;
    for (size_t i = 0; i < valid.size(); i += length) out.push_back(utf8_char_at(valid, i, length));
    return out;
}

}  // namespace zentaril
