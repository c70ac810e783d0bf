#pragma once
#include <array>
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

// The free cycles a frame the viewer of `conversion` leaves a tune, PAL
// then NTSC, as the export checks a tune against them: those of its
// program without the tune on the model, but for the interlace viewer,
// which polls the beam all frame and calls the play in all but the
// switch's line, and the bitmap + sprites viewers, whose play has the span
// from its call to their next interrupt (measured with `tune` returning at
// once). Fails with the program's or the model's error.
[[nodiscard]] Result<std::array<uint64_t, 2>> music_left(const Conversion& conversion,
                                                         const Picture& picture,
                                                         const ViewerTune& tune);

// Whether the viewer of `format` takes the tune whose play `fit` measured
// beside the time it leaves, as the export checks it: fails with the
// export's sentence (music in that viewer not built yet, the tune over the
// viewer's memory with the formats that fit, or both figures of the time).
[[nodiscard]] Result<void> music_check(Format format, const ViewerTune& tune, const TuneFit& fit);

}  // namespace zentaril
