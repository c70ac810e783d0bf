#include "core/text/text_lines.h"

#include "core/utf8.h"

namespace zentaril {
namespace {

// The characters of text that is valid UTF-8 (repair_utf8 makes it so).
template <typename Visit>
void for_each_character(std::string_view valid, Visit&& visit) {
    size_t length = 0;
    for (size_t i = 0; i < valid.size(); i += length) {
        const char32_t code = utf8_char_at(valid, i, length);
        if (!visit(code, i, length)) return;
    }
}

}  // namespace

std::vector<std::u32string> split_text_lines(std::string_view text) {
    const std::string valid = repair_utf8(text);
    std::vector<std::u32string> lines(1);
    for_each_character(valid, [&](char32_t code, size_t, size_t) {
        if (code == U'\n')
            lines.emplace_back();
        else
            lines.back().push_back(code);
        return true;
    });
    return lines;
}

std::string first_characters(std::string_view text, size_t limit) {
    std::string valid = repair_utf8(text);
    size_t count = 0;
    size_t end = valid.size();
    for_each_character(valid, [&](char32_t, size_t at, size_t) {
        if (count == limit) {
            end = at;
            return false;
        }
        ++count;
        return true;
    });
    valid.resize(end);
    return valid;
}

}  // namespace zentaril
