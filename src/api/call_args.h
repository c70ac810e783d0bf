#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "api/reply.h"
#include "core/result.h"
#include "core/utf8.h"

namespace zentaril_api {

using zentaril::Result;

// The value of a request header as the transport accepts it: present, not
// empty, and made only of printable ASCII and tabs. Anything else reads as
// the empty text, exactly as if the header were missing.
[[nodiscard]] std::string_view header_text(std::optional<std::string_view> value);

// Percent-decoding as a URI component is encoded: "%" and two hexadecimal
// digits spell one byte; every other byte, a lone or short "%" and "+"
// included, is copied unchanged.
[[nodiscard]] std::string percent_decode(std::string_view text);

// Header texts are repaired as UTF-8 with the engine's own repair.
using zentaril::repair_utf8;

// The command's arguments from the raw "x-args" text: percent-decoded,
// repaired as UTF-8 and parsed as one JSON object (blanks around it
// allowed, nesting at most 127 deep). No text at all gives null, and each
// command then names the argument it needs. Anything else that is not one
// whole object (cut short, followed by more, too deep, an array) is refused
// with the sentence the reply carries: a command never runs on arguments
// that were lost on the way, reading what it missed as its defaults.
[[nodiscard]] Result<Json> parse_call_args(std::string_view header);

}  // namespace zentaril_api
