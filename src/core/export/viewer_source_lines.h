#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/export/viewer_source_labels.h"
#include "core/prg/assembler.h"
#include "core/settings/enums.h"

namespace zentaril {

// How the two assemblers of the viewer source spell what the source needs.
struct ViewerDialect {
    std::string_view name;            // in the header: "KickAssembler", "ACME"
    std::string_view comment;         // "//", ";"
    std::string_view cpu;             // the CPU line when every opcode may be used
    std::string_view cpu_documented;  // the CPU line of code limited to documented opcodes
    std::string_view data;            // ".byte", "!byte"
    std::string_view fill;            // ".fill", "!fill"
    std::string_view force_abs;       // appended to a mnemonic: ".abs", "+2"
    std::string_view force_zp;        // ".zp", "+1"
    std::string_view check_keyword;   // named in the header: ".errorif", "!if ... !error"
    bool kickass;
};

// The dialect of a syntax; ca65 has none and counts as ACME here (the export
// refuses it before any line is made).
[[nodiscard]] const ViewerDialect& viewer_dialect(AsmSyntax syntax);

// Appends `text` as comment lines, each "lead", the comment prefix, a blank
// and the line, wrapped before a word that would pass 110 columns (the lead
// and the line counted). A line's leading white space is kept as blanks; a
// "- " list item continues two blanks further in.
void viewer_source_comment(std::string& out, AsmSyntax syntax, std::string_view lead,
                           std::string_view text);

// One assembly-time check that fails the build with `message` when
// `condition` holds; no indentation, no line end. Double quotes in the
// message become "'" and line ends blanks.
[[nodiscard]] std::string viewer_source_check(AsmSyntax syntax, std::string_view condition,
                                              std::string_view message);

// Appends data lines: one fill line for more than 7 bytes that are all 0,
// else `per_line` bytes a line (0 and above 20 fold back to 16, or to half
// for an even count below 42).
void viewer_source_bytes(std::string& out, AsmSyntax syntax, std::span<const uint8_t> bytes,
                         size_t per_line);

// The operand's expression text, its labels through `labels`; a number is
// written with four hexadecimal digits when `wide`, else two.
[[nodiscard]] std::string viewer_source_operand(const LabelMap& labels, const Operand& operand,
                                                bool wide);

// The text of one character (a Unicode code point) in plain ASCII.
[[nodiscard]] std::string_view ascii_fold_char(char32_t c);

// The UTF-8 text in plain ASCII: typographic dashes, quotes, the
// multiplication sign and the ellipsis as their ASCII forms, every other
// character that is not ASCII (and every byte that is no valid UTF-8) as "?".
[[nodiscard]] std::string ascii_fold(std::string_view text);

}  // namespace zentaril
