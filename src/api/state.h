#pragma once
#include "api/reply.h"

namespace zentaril_api {

class App;

// The document state the page works from, with its keys in byte order:
// can_redo, can_undo, dirty, edits, history, history_note, imported, path,
// presets, refine_held, see_through, selections, settings, sketch, source,
// source_lost. Takes the document lock itself, so the caller must not hold
// it. The one-time history note is written into the first state after it
// became due and never again; nothing else in the document changes.
[[nodiscard]] Reply state_json(App& app);

}  // namespace zentaril_api
