#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "api/reply.h"

namespace zentaril_api {

class App;

// The largest mask a selection is loaded at: 1024 x 1024 pixels.
inline constexpr uint64_t loaded_selection_limit = 1024 * 1024;

// The four saved-selection commands, "save_selection", "load_selection",
// "rename_selection" and "delete_selection", chosen again by name. Reads
// "name" first; sizes and pixel shapes the request leaves out are the
// current picture's. Save, rename and delete answer with the document state;
// load answers {"h", "w"} and the mask, one byte 0 or 1 a pixel.
[[nodiscard]] CommandResult selection_commands(App& app, std::string_view name, const Json& args,
                                               std::span<const uint8_t> body);

}  // namespace zentaril_api
