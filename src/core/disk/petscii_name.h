#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zentaril {

// The longest name a 1541 directory entry or disk header holds.
inline constexpr size_t disk_name_length = 16;

// A name as a 1541 directory shows it, in PETSCII (one byte a character,
// held in a std::string), from a name in UTF-8 (broken sequences allowed).
// Letters of either case become the letters a C64 shows after it starts
// ($41-$5A), digits, spaces and the punctuation a LOAD command can quote
// stay, "_" becomes a space, accented Latin letters lose their accents, and
// every other character becomes "-". Spaces at either end are dropped and
// the name is cut to 16 characters. A name with neither a letter nor a
// digit left gives `fallback` (itself PETSCII).
[[nodiscard]] std::string petscii_name(std::string_view utf8, std::string_view fallback = "PICTURE");

// The first of "NAME", "NAME 2", "NAME 3", ... that no name in `taken` is,
// the number's room cut from the name's end so that it stays 16 characters
// at most: two files may not share a name on one disk.
[[nodiscard]] std::string unique_disk_name(std::string_view name, std::span<const std::string> taken);

// The name as text for a message: PETSCII letters, digits and punctuation
// as their ASCII characters.
[[nodiscard]] std::string petscii_text(std::string_view petscii);

}  // namespace zentaril
