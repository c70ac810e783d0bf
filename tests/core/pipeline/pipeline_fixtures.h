#pragma once
// Builders for the conversion tests: a format's default settings at its own
// size, and a decoded picture rendered for them.
#include <optional>

#include "core/convert/colour/normalize.h"
#include "core/picture/source.h"
#include "core/pipeline/render_source.h"
#include "core/settings/settings.h"

namespace zentaril::testing {

inline Settings settings_for(Format format) {
    Settings s = default_settings();
    s.format = format;
    s.w = 0;
    s.h = 0;
    return normalize_settings(s);
}

inline Settings settings_for(Format format, DitherMethod method) {
    Settings s = default_settings();
    s.format = format;
    s.w = 0;
    s.h = 0;
    s.dither.method = method;
    return normalize_settings(s);
}

inline RenderedSource rendered(const DecodedPicture& pic, const Settings& s) {
    return render_source(pic, normalize_settings(s), std::nullopt);
}

}  // namespace zentaril::testing
