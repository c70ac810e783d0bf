#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zentaril {

// A text as lines of Unicode characters, split at every line feed. Nothing
// else is removed: a carriage return before a line feed stays a character
// of its line, and a text ending in a line feed has an empty last line.
// Bytes that are not UTF-8 read as U+FFFD. There is always at least one line.
[[nodiscard]] std::vector<std::u32string> split_text_lines(std::string_view text);

// The text cut after its first `limit` Unicode characters (or whole when it
// is shorter); broken UTF-8 is repaired first, so the cut never splits a
// character.
[[nodiscard]] std::string first_characters(std::string_view text, size_t limit);

}  // namespace zentaril
