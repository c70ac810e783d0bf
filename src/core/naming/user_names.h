#pragma once
#include <string>
#include <string_view>

namespace zentaril {

// Names the user gives (saved selections, presets) are stored as typed,
// trimmed, and compared trimmed and lower-cased, so that "Sky" and " sky "
// are one name.

// The text without Unicode white space at either end. Bytes that are not
// UTF-8 are kept as they are.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
[[nodiscard]] std::string_view trim_white_space_end(std::string_view text);

// The text with every letter in its full Unicode lower case, a capital
// sigma at the end of a word becoming the final small sigma. A byte that
// does not start a valid UTF-8 sequence is copied unchanged.
[[nodiscard]] std::string lower_case(std::string_view text);

// True when the two names are equal after both are trimmed of white space
// and lower-cased, compared byte for byte.
[[nodiscard]] bool names_equal_ignore_case(std::string_view a, std::string_view b);

}  // namespace zentaril
