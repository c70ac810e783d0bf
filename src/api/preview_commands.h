#pragma once
#include "api/app.h"
#include "api/reply.h"

namespace zentaril_api {

// The read-only pictures of the conversion's source side that the page's
// compare view and Frame panel show. None of them changes the document.

// The whole source over the matte colour, turned and mirrored as the frame
// says, shrunk to at most "max" (1600 when absent) on its longer side:
// {full: [W, H], h, w} and w x h RGBA bytes.
[[nodiscard]] CommandResult source_preview_command(App& app, const Json& args);

// The conversion's prepared target, the framed and toned source as the
// conversion aimed at it: {h, w} and w x h RGBA bytes.
[[nodiscard]] CommandResult framed_preview_command(App& app);

// One byte a picture pixel, 1 where the framed source leaves it uncovered:
// {count, h, w} and the mask.
[[nodiscard]] CommandResult transparent_mask_command(App& app);

}  // namespace zentaril_api
