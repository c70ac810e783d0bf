#pragma once
#include <cstddef>
#include <optional>

#include "api/reply.h"
#include "core/convert/colour/image.h"
#include "core/settings/enums.h"

namespace zentaril_api {

class App;

// A picture laid out for the chip's screen: the shown picture, widened where
// the format's first columns or pixel shape need it, and how many screen
// pixels each of its pixels covers.
struct SignalPicture {
    zentaril::Picture picture;
    size_t sx = 1;
    size_t sy = 1;
};

// The picture as the screen receives it in `format`: AFLI gains 24 columns of
// light grey on its left and FLI 12 of the background (0 without one), where
// the chip shows the FLI bug; the SuperCPU bitmap is doubled across and
// shifted right by one column, its first column the line's edge colour from
// the mode's report (0 where the report has none).
[[nodiscard]] SignalPicture signal_picture(zentaril::Format format, const zentaril::Picture& shown,
                                           std::optional<uint8_t> background, const Json& report);

// "crt_signal": the simulated video signal of the current picture for the
// CRT view. Arguments "vic" (the chip, "6569" when missing), "options" (the
// signal options) and "border" (0 to 255, low four bits kept); the reply
// describes the signal and carries its samples as red, green, blue binary16.
[[nodiscard]] CommandResult crt_signal_command(App& app, const Json& args);

}  // namespace zentaril_api
