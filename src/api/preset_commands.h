#pragma once
#include <string_view>

#include "api/app.h"
#include "api/reply.h"
#include "core/document/document.h"
#include "core/result.h"
#include "core/settings/stored_records.h"

namespace zentaril_api {

// The preset commands. Each answers with the document state ("apply_preset"
// and "presets_set_aside" with a "note" in it), or an error text. None of
// them ever holds the document and the presets cache at once.
//
// "save_preset" {"name", "groups"}: stores the document's settings of those
// groups under the cleaned name, in place of a preset of the same name.
[[nodiscard]] CommandResult save_preset_command(App& app, const Json& args);
// "apply_preset" {"name"}: puts the preset's groups into the settings as one
// step, as far as the picture can take them.
[[nodiscard]] CommandResult apply_preset_command(App& app, const Json& args);
// What "apply_preset" does once it has found the preset: its groups go into
// the settings as one step, as far as the picture can take them, and the
// reply is the document state with the "note". The caller must hold neither
// the document nor the presets cache.
[[nodiscard]] CommandResult apply_preset_to_document(App& app, const zentaril::Preset& preset);
// "delete_preset" {"name"}: removes the preset of that name.
[[nodiscard]] CommandResult delete_preset_command(App& app, const Json& args);
// "preset_for_new" {"name"}: the preset new pictures start from, or none.
[[nodiscard]] CommandResult preset_for_new_command(App& app, const Json& args);
// "presets_set_aside": moves an unreadable presets.json out of the way.
[[nodiscard]] CommandResult presets_set_aside_command(App& app);

// Stores the preset in presets.json in place of the one of the same name, or
// after the others: the file is read afresh under the cache's lock, changed
// and written, and the cache takes what was written. Fails with "The
// presets can't be changed: {read error}" or "The presets couldn't be
// saved: {system error}".
[[nodiscard]] zentaril::Result<void> save_presets_file(App& app, zentaril::Preset preset);

// The document state's "presets": the cached presets with, for each, its
// groups, the groups this picture can take ("usable") and whether they are
// in effect ("in_use"), and the name for new pictures; or, when presets.json
// can't be read, an empty list, no name and the "error". `settings_value`
// is the document's settings as their JSON object. Takes the presets cache,
// so the caller may hold the document but not the cache.
[[nodiscard]] Json presets_state_json(App& app, const zentaril::Document& document,
                                      const Json& settings_value);

}  // namespace zentaril_api
