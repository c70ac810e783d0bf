#include "core/naming/user_names.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdint>
#include <optional>

#include "core/naming/lower_case_table.h"
#include "core/utf8.h"

namespace zentaril {
namespace {

// One decoded UTF-8 sequence: its code point and byte length.
struct Decoded {
    uint32_t code;
    size_t length;
};

// The valid UTF-8 sequence at `at`, or nothing for a stray byte (a lone
// continuation byte, an overlong form, a surrogate, a cut-off sequence).
std::optional<Decoded> decode_at(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return uint8_t(text[at + i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) return Decoded{lead, 1};
    size_t length = 0;
    uint32_t code = 0;
    uint32_t lowest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, lowest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - at < length) return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return Decoded{code, length};
}

// The code point that ends just before `end`, if the bytes there are one.
std::optional<Decoded> decode_before(std::string_view text, size_t end) {
    for (size_t length = 1; length <= 4 && length <= end; ++length) {
        auto decoded = decode_at(text, end - length);
        if (decoded && decoded->length == length) return decoded;
    }
    return std::nullopt;
}

// The characters with the Unicode White_Space property.
bool is_white_space(uint32_t code) {
    if (code >= 0x09 && code <= 0x0D) return true;
    if (code >= 0x2000 && code <= 0x200A) return true;
    switch (code) {
        case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000: return true;
        default: return false;
    }
}

uint32_t lower_code(uint32_t code) {
    if (code < 0x80) return code >= 'A' && code <= 'Z' ? code + 32 : code;
    auto run = std::upper_bound(lower_case_runs.begin(), lower_case_runs.end(), code,
                                [](uint32_t c, const LowerCaseRun& r) { return c < r.first; });
    if (run == lower_case_runs.begin()) return code;
    --run;
    if (code > run->last || (code - run->first) % run->step != 0) return code;
    return uint32_t(int64_t(code) + run->delta);
}

template <size_t N>
bool in_ranges(const std::array<CodeRange, N>& ranges, uint32_t code) {
    auto range = std::upper_bound(ranges.begin(), ranges.end(), code,
                                  [](uint32_t c, const CodeRange& r) { return c < r.first; });
    return range != ranges.begin() && code <= std::prev(range)->last;
}

// Whether the first character that is not case-ignorable, walking from
// `at` forwards (or backwards from just before it), is a cased letter.
bool cased_after(std::string_view text, size_t at) {
    while (at < text.size()) {
        auto decoded = decode_at(text, at);
        if (!decoded) return false;
        if (!in_ranges(case_ignorable_ranges, decoded->code))
            return in_ranges(cased_ranges, decoded->code);
        at += decoded->length;
    }
    return false;
}

bool cased_before(std::string_view text, size_t end) {
    while (end > 0) {
        auto decoded = decode_before(text, end);
        if (!decoded) return false;
        if (!in_ranges(case_ignorable_ranges, decoded->code))
            return in_ranges(cased_ranges, decoded->code);
        end -= decoded->length;
    }
    return false;
}

}  // namespace

std::string_view trim_white_space_end(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        auto decoded = decode_before(text, end);
        if (!decoded || !is_white_space(decoded->code)) break;
        end -= decoded->length;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        auto decoded = decode_at(text, start);
        if (!decoded || !is_white_space(decoded->code)) break;
        start += decoded->length;
    }
    return trim_white_space_end(text.substr(start));
}

std::string lower_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        auto decoded = decode_at(text, at);
        if (!decoded) {
            out.push_back(text[at]);
            at += 1;
            continue;
        }
        // Capital I with dot above is the one letter whose lower case is two
        // characters: a small i and the combining dot.
        if (decoded->code == 0x130) {
            out += "i\xCC\x87";
        } else if (decoded->code == 0x3A3) {
            // Capital sigma ends a word as the final form: after a cased
            // letter and with none following, looking through the marks and
            // other case-ignorable characters in between.
            const bool final = cased_before(text, at) && !cased_after(text, at + decoded->length);
            out += final ? "\xCF\x82" : "\xCF\x83";
        } else {
            append_utf8(out, lower_code(decoded->code));
        }
        at += decoded->length;
    }
    return out;
}

bool names_equal_ignore_case(std::string_view a, std::string_view b) {
    return lower_case(trim_white_space(a)) == lower_case(trim_white_space(b));
}

}  // namespace zentaril
