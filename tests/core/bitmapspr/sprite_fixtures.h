#pragma once
// Settings of a bitmap-with-sprites conversion for the solver's tests.
#include "core/settings/settings.h"

namespace zentaril::testing {

inline Settings sprite_test_settings(Format format, DitherMethod method = DitherMethod::floyd) {
    Settings s;
    s.format = format;
    s.w = 320;
    s.h = 200;
    s.dither.method = method;
    return s;
}

}  // namespace zentaril::testing
