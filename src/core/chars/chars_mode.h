#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/chars/char_encoding.h"
#include "core/chars/chars_solver.h"
#include "core/result.h"

namespace zentaril {

// The operations of a character picture as the export and the view see it.
// Each encodes the picture it is given afresh (the solved picture with the
// hand edits over it), so edits that break the mode's rules are shown and
// counted, never refused.

// The mode's report: the cells, the solver's changed cells, the repaired
// cells ("clashes"), the fallback colour, the glyph count against the
// charset's room and limit, the lone cells, the shared colours and the
// warnings (the solver's notes, then at most one message on the charset).
[[nodiscard]] nlohmann::json chars_report(const CharsMode& mode, const CharsetLimits& limits,
                                          const CharCells& cells,
                                          std::span<const std::pair<size_t, size_t>> changed,
                                          size_t overflow, std::span<const std::string> notes);

// Whether the picture can be written as a CharPad project: its charset fits
// and every character keeps one colour.
[[nodiscard]] bool can_write_charpad(const CharsSolution& solution, const Picture& picture);

// The CharPad project of the picture, or why it can't be written.
[[nodiscard]] Result<std::vector<uint8_t>> check_charpad_single_color(const CharsSolution& solution,
                                                                      const Picture& picture);

// The PRINT stream (.seq) of a picture drawn from a fixed set, each cell
// first drawn as the set's nearest glyph; fails for a picture of a
// generated set, or one whose screen ends on a quote.
[[nodiscard]] Result<std::vector<uint8_t>> fixed_set_print_stream(const CharsSolution& solution,
                                                                  const Picture& picture);

// The PETSCII editor's JSON file of a picture drawn from the ROM's own set
// in hires characters, named `name`, each cell first drawn as the set's
// nearest glyph; fails in a sentence for a generated set, a set that isn't
// a ROM's, or multicolor and ECM characters.
[[nodiscard]] Result<std::vector<uint8_t>> fixed_set_petscii_json(const CharsSolution& solution,
                                                                  const Picture& picture,
                                                                  std::string_view name, uint8_t border);

// The picture as the C64 shows it: the cells that break the mode's rules are
// drawn as their repaired encoding; every other cell is already what the
// C64 shows and keeps its pixels.
[[nodiscard]] Picture render_chars_as_shown(const CharsSolution& solution, const Picture& picture);

}  // namespace zentaril
