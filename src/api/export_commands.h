#pragma once
#include <cstdint>
#include <span>

#include "api/app.h"
#include "api/reply.h"

namespace zentaril_api {

// "export_targets": what the current picture can be exported as, the
// conversion with the hand edits laid over it, under the key "targets". The
// document stays locked until the reply is built.
[[nodiscard]] CommandResult export_targets_command(App& app);

// "export": one export file of the picture as the mode shows it with the hand
// edits over it. Arguments: "target" (required), "opts", "path", "stem" and
// "name_only". With "path" the file is written there (replaced whole, never
// left half written) and the reply is {name, path, size, clash}; without it
// the file is the reply's bytes and the reply {name, size, clash}; with
// "name_only" true only {name, clash}. The document stays locked until the
// reply is complete, the file write included, so the picture cannot change
// under the export. The program targets play the tune of the options'
// "sid" file, or of the call's body when it has one ("song" its song).
[[nodiscard]] CommandResult export_command(App& app, const Json& args,
                                           std::span<const uint8_t> body);

// "tune_sound": a SID tune as the SID sounds it, for hearing a song before
// it goes into a viewer. The tune is the request's body, or the file at
// "path" when the body is empty; "song" (from 1, default the tune's start
// song) and "seconds" (1 to 60, default 20). The reply's bytes are a WAV
// file (16-bit mono PCM, 44,100 Hz), its JSON {name, author, released,
// songs, start_song, song, clock, speed}, "speed" being "vbi" or "cia".
[[nodiscard]] CommandResult tune_sound_command(App& app, const Json& args,
                                               std::span<const uint8_t> body);

// "viewer_tune": the tune the Export dialog chose for the viewer, which the
// render's raster report ("usage"'s "tune") then sets beside the viewer's
// free time: the request's body (a SID file) with "song" (from 1, default
// the tune's start song), or an empty body for none. Its play is measured
// here, once. The reply: {"tune": null} or {"tune": {"pal", "ntsc"}}, each
// {worst, mean, init, period, calls}; a file the viewers can't play is
// refused with the export's sentence.
[[nodiscard]] CommandResult viewer_tune_command(App& app, const Json& args,
                                                std::span<const uint8_t> body);

// The render reply's "usage"."tune" of the chosen tune in the viewer of
// `conversion` showing `picture`: {"pal", "ntsc"} each {worst, mean,
// period, left} ("left" the viewer's free cycles a frame, 0 where it plays
// no music), "interrupt" the handler's own cycles, "fits" and "why" (the
// export's refusal, or null).
[[nodiscard]] Json chosen_tune_usage(const ChosenTune& chosen,
                                     const zentaril::Conversion& conversion,
                                     const zentaril::Picture& picture);

}  // namespace zentaril_api
