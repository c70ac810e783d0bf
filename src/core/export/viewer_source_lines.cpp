#include "core/export/viewer_source_lines.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace zentaril {
namespace {

constexpr ViewerDialect kickass_dialect{
    "KickAssembler",
    "//",
    ".cpu _6502",
    ".cpu _6502NoIllegals   // documented opcodes only: a 65816 runs the others as other "
    "instructions",
    ".byte",
    ".fill",
    ".abs",
    ".zp",
    ".errorif",
    true};

constexpr ViewerDialect acme_dialect{
    "ACME",
    ";",
    "    !cpu 6510",
    "    !cpu 6502   ; documented opcodes only: a 65816 runs the others as other instructions",
    "!byte",
    "!fill",
    "+2",
    "+1",
    "!if ... !error",
    false};

constexpr size_t comment_columns = 110;

bool has_text(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c != ' '; });
}

// The next code point of UTF-8 text at `i`, moving `i` past it; a byte that
// starts no valid sequence is one character of its own, U+FFFD.
char32_t next_code_point(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80) return b0;
    size_t need = 0;
    char32_t c = 0, min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1, c = b0 & 0x1F, min = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF) need = 2, c = b0 & 0x0F, min = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4) need = 3, c = b0 & 0x07, min = 0x10000;
    else return 0xFFFD;
    size_t j = i;
    for (size_t k = 0; k < need; ++k, ++j) {
        if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) return 0xFFFD;
        c = c << 6 | (static_cast<unsigned char>(s[j]) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
    i = j;
    return c;
}

}  // namespace

const ViewerDialect& viewer_dialect(AsmSyntax syntax) {
    return syntax == AsmSyntax::kickass ? kickass_dialect : acme_dialect;
}

void viewer_source_comment(std::string& out, AsmSyntax syntax, std::string_view lead,
                           std::string_view text) {
    const std::string_view prefix = viewer_dialect(syntax).comment;
    auto emit = [&](const std::string& line) {
        out += lead;
        out += prefix;
        if (!line.empty()) out += ' ';
        out += line;
        out += '\n';
    };
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        const std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const size_t white = std::min(line.find_first_not_of(" \t"), line.size());
        const std::string indent(white, ' ');
        const std::string_view rest = line.substr(white);
        const std::string continuation = rest.starts_with("- ") ? indent + "  " : indent;

        std::string current = indent;
        size_t w = 0;
        while (true) {
            const size_t blank = rest.find(' ', w);
            const std::string_view word =
                rest.substr(w, blank == std::string_view::npos ? std::string_view::npos : blank - w);
            if (has_text(current) && lead.size() + current.size() + word.size() > comment_columns) {
                emit(current);
                current = continuation;
            }
            if (has_text(current)) current += ' ';
            current += word;
            if (blank == std::string_view::npos) break;
            w = blank + 1;
        }
        emit(current);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

std::string viewer_source_check(AsmSyntax syntax, std::string_view condition,
                                std::string_view message) {
    std::string m(message);
    for (char& c : m) {
        if (c == '"') c = '\'';
        if (c == '\n') c = ' ';
    }
    if (viewer_dialect(syntax).kickass) return fmt::format(".errorif {}, \"{}\"", condition, m);
    return fmt::format("!if {} {{ !error \"{}\" }}", condition, m);
}

void viewer_source_bytes(std::string& out, AsmSyntax syntax, std::span<const uint8_t> bytes,
                         size_t per_line) {
    const ViewerDialect& d = viewer_dialect(syntax);
    if (bytes.size() > 7 && std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) {
        out += fmt::format("    {} {}, 0\n", d.fill, bytes.size());
        return;
    }
    size_t n = per_line;
    if (n == 0) n = 16;
    else if (n > 20) n = n % 2 == 0 && n < 42 ? n / 2 : 16;
    for (size_t at = 0; at < bytes.size(); at += n) {
        out += "    ";
        out += d.data;
        out += ' ';
        const size_t end = std::min(bytes.size(), at + n);
        for (size_t i = at; i < end; ++i) {
            if (i != at) out += ',';
            out += fmt::format("${:02x}", bytes[i]);
        }
        out += '\n';
    }
}

std::string viewer_source_operand(const LabelMap& labels, const Operand& o, bool wide) {
    using K = Operand::Kind;
    switch (o.kind) {
        case K::None: return {};
        case K::Num:
            return wide ? fmt::format("${:04x}", uint64_t(o.number) & 0xFFFF)
                        : fmt::format("${:02x}", uint64_t(o.number) & 0xFF);
        case K::Label: return std::string(source_label(labels, o.name));
        case K::Lo: return fmt::format("<{}", source_label(labels, o.name));
        case K::Hi: return fmt::format(">{}", source_label(labels, o.name));
        case K::Off:
            if (o.number == 0) return std::string(source_label(labels, o.name));
            if (o.number > 0) return fmt::format("{}+{}", source_label(labels, o.name), o.number);
            return fmt::format("{}-{}", source_label(labels, o.name),
                               0 - static_cast<uint64_t>(o.number));
    }
    return {};
}

std::string_view ascii_fold_char(char32_t c) {
    static const std::array<std::string, 128> ascii = [] {
        std::array<std::string, 128> a;
        for (size_t i = 0; i < a.size(); ++i) a[i] = std::string(1, char(i));
        return a;
    }();
    if (c < 0x80) return ascii[c];
    switch (c) {
        case 0x00B7:
        case 0x2013:
        case 0x2014: return "-";
        case 0x00D7: return "x";
        case 0x2018:
        case 0x2019: return "'";
        case 0x201C:
        case 0x201D: return "\"";
        case 0x2026: return "...";
        case 0x25B8: return ">";
        default: return "?";
    }
}

std::string ascii_fold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(char(b));
            ++i;
            continue;
        }
        out += ascii_fold_char(next_code_point(text, i));
    }
    return out;
}

}  // namespace zentaril
