#pragma once
#include "api/app.h"
#include "api/reply.h"

namespace zentaril_api {

// The charset logo's glyph edits and snaps. A glyph is 8 numbers 0-255, row
// 0 first, bit 7 the leftmost pixel, a set bit an ink pixel (colour 0).

// Redraws glyphs wherever they are used: "pairs" of [old, new] glyphs, the
// first pair of an old glyph winning; one undoable stroke ("label", by
// default "Edit character"). The state with "pixels", the pixels changed.
[[nodiscard]] CommandResult charset_set_command(App& app, const Json& args);

// Merges the glyphs of "from" into "into" the same way, labelled "Merge
// characters" or "Merge {n} characters". The blank and full glyphs can't be
// merged away.
[[nodiscard]] CommandResult charset_merge_command(App& app, const Json& args);

// One cell snapped to the most similar pattern of the others ("x", "y"
// pixels), or with "all": true every cell whose pattern no other cell uses,
// in turn; the page applies the answer as edits.
[[nodiscard]] CommandResult ecm_snap_command(App& app, const Json& args);

}  // namespace zentaril_api
