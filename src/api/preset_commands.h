#pragma once
#include <string_view>

#include "api/app.h"
#include "api/reply.h"
#include "core/document/document.h"
#include "core/result.h"
#include "core/settings/stored_records.h"

namespace zentaril_api {

// The preset commands: "save_preset", "apply_preset", "delete_preset",
// "preset_for_new" and "presets_set_aside". Each answers with the document
// state ("apply_preset" and "presets_set_aside" with a "note" in it), or an
// error text; any other name is "unknown command {name}". None of them ever
// holds the document and the presets cache at once.
[[nodiscard]] CommandResult presets_commands(App& app, std::string_view name, const Json& args);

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
