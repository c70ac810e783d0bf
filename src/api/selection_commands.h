#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "api/reply.h"

namespace zentaril_api {

class App;

// The largest mask a selection is loaded at: 1024 x 1024 pixels.
inline constexpr uint64_t loaded_selection_limit = 1024 * 1024;

// The four saved-selection commands. Each reads "name" first; sizes and
// pixel shapes the request leaves out are the current picture's.
//
// "save_selection" {"name", "w", "h", "px"?} with the mask as the body, one
// byte a pixel: adds the selection or replaces the one of that name; the state.
[[nodiscard]] CommandResult save_selection_command(App& app, const Json& args,
                                                   std::span<const uint8_t> body);
// "load_selection" {"name", "w"?, "h"?, "px"?}: {"h", "w"} and the mask laid
// out for that picture, one byte 0 or 1 a pixel.
[[nodiscard]] CommandResult load_selection_command(App& app, const Json& args);
// "rename_selection" {"name", "to"}: the state.
[[nodiscard]] CommandResult rename_selection_command(App& app, const Json& args);
// "delete_selection" {"name"}: the state; a name that matches nothing
// records nothing.
[[nodiscard]] CommandResult delete_selection_command(App& app, const Json& args);

}  // namespace zentaril_api
