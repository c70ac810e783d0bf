#pragma once
#include "core/convert/conversion.h"
#include "core/convert/colour/image.h"
#include "core/music/tune_play.h"
#include "core/prg/program.h"
#include "core/result.h"

namespace zentaril {

// The ready-to-run C64 program of a plain bitmap ("hires", "koala") or of a
// raced turbo format, from the painted picture. Fails when the picture is
// not the conversion's size; every viewer error is passed on. A tune goes
// into the hires and koala viewers as it stands, its time unchecked.
[[nodiscard]] Result<Program> bitmap_family_program(const Conversion& conversion,
                                                    const Picture& picture,
                                                    const ViewerTune* tune = nullptr);

// The C64 program of any format: the bitmap family's own, or the mode's
// viewer; "this format has no program" when there is neither. With a
// tune, the viewer plays it once the tune fits the viewer's memory and its
// play the time the viewer leaves (`fit`, when given, gets the figures);
// the formats whose viewers don't play music yet say so.
[[nodiscard]] Result<Program> build_format_program(const Conversion& conversion,
                                                   const Picture& picture,
                                                   const ViewerTune* tune = nullptr,
                                                   TuneFit* fit = nullptr);

// The formats whose viewers play a tune, by id.
[[nodiscard]] std::vector<Format> music_formats();

}  // namespace zentaril
