#pragma once
#include "api/reply.h"
#include "core/convert/conversion.h"

namespace zentaril_api {

class App;

// The picture the page shows after every change. The JSON tells its size,
// pixel shape, marked cells, the mode's report and usage, background,
// frame placement, place on the screen, palette, colour counts, timing and
// refinement; the bytes are the shown picture, the converted picture under
// the hand edits and the hand-edit layer (one byte a pixel each), then the
// sketch as RGBA when `sketch` is true and the sketch has something to show
// at the picture's size. Converts only when the document's cache is empty,
// and holds the document lock until the reply is complete.
[[nodiscard]] CommandResult render_picture(App& app, bool sketch);

}  // namespace zentaril_api
