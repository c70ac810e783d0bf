#pragma once
#include "api/app.h"
#include "api/reply.h"

namespace zentaril_api {

// The commands that change the settings and repair the picture. Each reads
// all its arguments before it takes the document lock, and answers with the
// document state.

// "set_settings": the whole settings record from "settings"; "label"
// (default "Settings"), "merge" and "settle". Adds "note" when the hand
// edits or the sketch were carried to a new size and there is something to
// tell.
[[nodiscard]] CommandResult set_settings_command(App& app, const Json& args);

// "set_sheet_roles": new settings whose sprite-sheet colour roles changed;
// the hand edits follow the roles, in one step labelled "label" (default
// "Sprite colors").
[[nodiscard]] CommandResult set_sheet_roles_command(App& app, const Json& args);

// "recolor_clashes": the hand edits take the colours the C64 shows in the
// clashing cells, as one step "Recolor clashing cells"; "note" tells what
// was done.
[[nodiscard]] CommandResult recolor_clashes_command(App& app);

// The note of a recolouring: cells (or sprites) that clashed and pixels
// changed, worded for a format with or without a mode solution.
[[nodiscard]] std::string recolor_note(uint64_t cells, uint64_t pixels, bool sprites,
                                       bool mode_solution);

}  // namespace zentaril_api
