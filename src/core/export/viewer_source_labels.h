#pragma once
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/prg/program.h"

namespace zentaril {

// Hashing for the label tables, looked up with string_views.
struct LabelHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using LabelMap = std::unordered_map<std::string, std::string, LabelHash, std::equal_to<>>;
using LabelSet = std::unordered_set<std::string, LabelHash, std::equal_to<>>;

// The words no source label may be, compared in lower case: the 70 mnemonics
// of the opcode table, then the register names, the other spellings of
// undocumented opcodes that some assemblers know, and the names either
// dialect keeps for itself (true, pi, BasicUpstart, the BASIC line's label).
[[nodiscard]] const LabelSet& reserved_source_words();

// The text with the ASCII letters A-Z in lower case; labels are compared so.
[[nodiscard]] std::string ascii_lower(std::string_view s);

// A name of the program made into a label both assemblers take: every
// character but an ASCII letter or digit becomes "_", a leading digit gets
// "_" in front, a reserved word gets "_" after it, and a label already in
// `used` (compared in lower case) gets "_2", "_3" ... after the base. The
// label's lower-case form joins `used`.
[[nodiscard]] std::string sanitize_label(const LabelSet& reserved, LabelSet& used,
                                         std::string_view name);

// The source label of every name of a program, decided once for the whole
// program before any text is written.
struct SourceLabels {
    // A code label's or a constant's name to its source label.
    LabelMap code_labels;
    // A data block's name to its source label.
    LabelMap data_labels;
    // The code labels that stand at the address of the data block of the
    // same name: the source defines them once, on the data block.
    LabelSet merged;
};

// The labels of the blocks in program order. Data blocks come first, so a
// data block keeps its own name whenever it is a valid label; then every
// label and constant of the code blocks, the first item of a name deciding.
[[nodiscard]] SourceLabels assign_source_labels(std::span<const Block> blocks);

// The name's source label in `labels`, or the name itself when it has none.
[[nodiscard]] std::string_view source_label(const LabelMap& labels, std::string_view name);

}  // namespace zentaril
