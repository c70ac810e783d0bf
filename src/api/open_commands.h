#pragma once
// The commands that bring a picture in or take it out: a new blank
// document, opening a picture file or pasted bytes, a new source for the
// open document, removing the source, and freezing the conversion into the
// hand edits.
#include <cstdint>
#include <span>

#include "api/reply.h"

namespace zentaril_api {

class App;

// "new": a blank document of the format given as "format".
[[nodiscard]] CommandResult new_document_command(App& app, const Json& args);
// "open_file": the picture file at "path", as a new document or, with
// "keep", as the open document's new source; "glyphs" is the character set
// the user gave (base64), which draws a PETSCII editor's file.
[[nodiscard]] CommandResult open_file_command(App& app, const Json& args);
// "open_file_bytes": the same for the request body, named "name" ("pasted").
[[nodiscard]] CommandResult open_file_bytes_command(App& app, const Json& args,
                                                    std::span<const uint8_t> body);
// "open_source", "open_source_bytes": the picture becomes the source of the
// open document, one undoable step.
[[nodiscard]] CommandResult open_source_command(App& app, const Json& args);
[[nodiscard]] CommandResult open_source_bytes_command(App& app, const Json& args,
                                                      std::span<const uint8_t> body);
// "remove_source": takes the source out; with "freeze" the conversion is
// frozen into the hand edits first, and both make one step.
[[nodiscard]] CommandResult remove_source_command(App& app, const Json& args);
// "bake": freezes the conversion into the hand edits, with a note of what
// was pinned in the settings.
[[nodiscard]] CommandResult bake_command(App& app);

}  // namespace zentaril_api
