#pragma once
#include <cstdint>
#include <optional>

#include "api/app.h"
#include "api/reply.h"
#include "core/bitmapspr/koala_sprites_solution.h"

namespace zentaril_api {

// "bitmap_only": the open bitmap-with-sprites picture, hand edits and all,
// with every sprite hidden: {"w", "h"} and one colour number a pixel.
[[nodiscard]] CommandResult bitmap_only_command(App& app);

// "ks_check" {"x", "y", optional "k"}: whether a sprite may be pinned at a
// position of the open bitmap-with-sprites picture.
[[nodiscard]] CommandResult ks_check_command(App& app, const Json& args);

// What "ks_check" answers for a solution. Without k, (x, y) is the centre
// of a new sprite; with k, the top left of placed sprite k moved there. The
// pinned sprites (and sprite k) are planned with the candidate: {"ok": true,
// "x", "y", "bumped": how many unpinned sprites it would push away} or
// {"ok": false, "x", "y", "why"}; {"ok": false, "why"} when sprite k is gone.
[[nodiscard]] Json ks_check_reply(const zentaril::KoalaSpritesResult& solution,
                                  std::optional<uint64_t> k, int32_t x, int32_t y);

}  // namespace zentaril_api
