#include "core/disk/petscii_name.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/utf8.h"

namespace zentaril {
namespace {

constexpr char replacement = '-';

// Punctuation a directory name keeps: none of it is a wildcard ("*", "?"),
// a separator of a DOS command (",", ":", "=", "\""), or a character that
// names something else at a name's start ("$" the directory, "#" a buffer,
// "@" a replacing save).
constexpr std::string_view kept_punctuation = " !%&'()+-./;<>[]";

// A Latin-1 letter without its accent; empty when the character is none.
std::string_view unaccented(char32_t c) {
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c -= 0x20;
    if (c >= 0xC0 && c <= 0xC5) return "A";
    if (c == 0xC6) return "AE";
    if (c == 0xC7) return "C";
    if (c >= 0xC8 && c <= 0xCB) return "E";
    if (c >= 0xCC && c <= 0xCF) return "I";
    if (c == 0xD0) return "D";
    if (c == 0xD1) return "N";
    if ((c >= 0xD2 && c <= 0xD6) || c == 0xD8) return "O";
    if (c >= 0xD9 && c <= 0xDC) return "U";
    if (c == 0xDD || c == 0xFF || c == 0x178) return "Y";
    if (c == 0xDE) return "TH";
    if (c == 0xDF) return "SS";
    if (c == 0x152 || c == 0x153) return "OE";
    return {};
}

// The PETSCII of one character, empty for none.
std::string petscii_of(char32_t c) {
    if (c >= U'a' && c <= U'z') return std::string(1, char(c - U'a' + 'A'));
    if ((c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) return std::string(1, char(c));
    if (c < 0x80 && kept_punctuation.find(char(c)) != std::string_view::npos) return std::string(1, char(c));
    if (c == U'_') return " ";
    // The pound sign and the two arrows have keys and places of their own.
    if (c == 0xA3) return "\x5C";
    if (c == U'^' || c == 0x2191) return "\x5E";
    if (c == 0x2190) return "\x5F";
    if (const std::string_view plain = unaccented(c); !plain.empty()) return std::string(plain);
    return std::string(1, replacement);
}

bool letter_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void trim_spaces(std::string& name) {
    while (!name.empty() && name.back() == ' ') name.pop_back();
    const size_t first = name.find_first_not_of(' ');
    name.erase(0, first == std::string::npos ? name.size() : first);
}

}  // namespace

std::string petscii_name(std::string_view utf8, std::string_view fallback) {
    std::string name;
    for (const char32_t c : collect_chars(repair_utf8(utf8))) {
        const std::string petscii = petscii_of(c);
        // A run of characters that all became "-" shows as one.
        if (petscii.size() == 1 && petscii[0] == replacement && !name.empty() && name.back() == replacement)
            continue;
        name += petscii;
        if (name.size() > 4 * disk_name_length) break;
    }
    trim_spaces(name);
    if (name.size() > disk_name_length) name.resize(disk_name_length);
    trim_spaces(name);
    if (std::none_of(name.begin(), name.end(), letter_or_digit)) return std::string(fallback);
    return name;
}

std::string unique_disk_name(std::string_view name, std::span<const std::string> taken) {
    const auto is_taken = [&](const std::string& candidate) {
        return std::find(taken.begin(), taken.end(), candidate) != taken.end();
    };
    std::string first(name.substr(0, disk_name_length));
    if (!is_taken(first)) return first;
    // One more than the names taken always finds a free one.
    for (size_t n = 2;; ++n) {
        const std::string suffix = " " + std::to_string(n);
        std::string candidate = first.substr(0, disk_name_length - suffix.size());
        while (!candidate.empty() && candidate.back() == ' ') candidate.pop_back();
        candidate += suffix;
        if (!is_taken(candidate)) return candidate;
    }
}

std::string petscii_text(std::string_view petscii) {
    std::string out;
    for (const char c : petscii) {
        const auto b = uint8_t(c);
        if (b == 0x5C) out += "£";
        else if (b == 0x5E) out += "↑";
        else if (b == 0x5F) out += "←";
        else if (b >= 0x20 && b < 0x5B) out += c;
        else if (b == 0x5B || b == 0x5D) out += c;
        else out += '?';
    }
    return out;
}

}  // namespace zentaril
