#pragma once
#include <cstdint>
#include <string>

// The count format of the notes lives in its own namespace because the name
// `zentaril::format_count` already is the number of picture formats.
namespace zentaril::note_text {

// n in decimal with a comma after every three digits from the right:
// "1,024", "12,345".
[[nodiscard]] std::string format_count(uint64_t n);

}  // namespace zentaril::note_text
