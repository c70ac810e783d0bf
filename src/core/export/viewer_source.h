#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/convert/conversion.h"
#include "core/prg/program.h"
#include "core/result.h"
#include "core/settings/enums.h"

namespace zentaril {

// The refusal of the third dialect: only the two assemblers the source is
// checked with, byte for byte, are offered.
inline constexpr std::string_view viewer_source_ca65_refusal =
    "The viewer source is for KickAssembler or ACME: the assemblers it is checked with, byte for "
    "byte (64tass and ca65 aren't).";

// The picture's C64 program as one KickAssembler or ACME source that,
// assembled unchanged, builds the same .prg byte for byte: a commented
// header (what it is, how to build it, its memory map, free RAM, entry and
// what it relies on), the constants, then every piece at its own address,
// with checks that fail the build when an edit breaks what the program
// needs. `file` is the path the source is saved as; its name appears in the
// header's build line. The text is plain ASCII.
[[nodiscard]] Result<std::string> export_viewer_source(const Conversion& conversion,
                                                       const Program& program, AsmSyntax syntax,
                                                       const std::optional<std::string>& file);

// A file name as one word of a shell command: bare when it holds only ASCII
// letters, digits and . _ - +; in double quotes when it also holds blanks;
// in single quotes (a quote inside as '\'') when it holds anything else, so
// that nothing in the name can run as a command or be read as a pattern.
[[nodiscard]] std::string shell_word(std::string_view name);

}  // namespace zentaril
