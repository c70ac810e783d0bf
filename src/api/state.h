#pragma once
#include <cstdint>

#include "api/reply.h"
#include "core/document/document.h"

namespace zentaril_api {

class App;

// The hand edits the document holds: where the hand-edit layer differs from
// the imported picture when there is one (over the shorter of the two),
// else every byte that is an edit. The state's "edits" and the recovery
// copy's meta both count so.
[[nodiscard]] uint64_t hand_edit_count(const zentaril::Document& document);

// The document state the page works from, with its keys in byte order:
// can_redo, can_undo, dirty, edits, history, history_note, imported, path,
// presets, refine_held, see_through, selections, settings, sketch, source,
// source_lost. Takes the document lock itself, so the caller must not hold
// it. The one-time history note is written into the first state after it
// became due and never again; nothing else in the document changes.
[[nodiscard]] Reply state_json(App& app);

}  // namespace zentaril_api
