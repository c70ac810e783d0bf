#pragma once
#include <span>

#include "api/app.h"
#include "api/reply.h"

namespace zentaril_api {

// A fixed character set read from a user's file, for the settings' chars.set:
// a character ROM image, a set file (with or without its load address) or a
// picture of glyphs in 8 x 8 cells. The reply is {"glyphs": the set as
// base64, "source": "rom", "set" or "picture", "count": the glyphs it
// holds}; a file that is none of these is refused in a sentence that names
// it. "read_charset" reads "path"; "read_charset_bytes" the body, named by
// "name".
[[nodiscard]] CommandResult read_charset_command(const Json& args);
[[nodiscard]] CommandResult read_charset_bytes_command(const Json& args, std::span<const uint8_t> body);

}  // namespace zentaril_api
