#include "core/crt/signal_options.h"

#include <algorithm>
#include <cmath>

#include "core/settings/json_kinds.h"

namespace zentaril {

template <>
struct JsonRecord<SignalOptions> {
    static constexpr std::string_view name = "SignalOptions";
    static constexpr auto fields() {
        using R = SignalOptions;
        return std::tuple{json_field("connection", &R::connection),
                          json_field("decoder", &R::decoder),
                          json_field("chroma", &R::chroma),
                          json_field("delayLine", &R::delay_line),
                          json_field("phaseError", &R::phase_error),
                          json_field("saturation", &R::saturation),
                          json_field("brightness", &R::brightness),
                          json_field("contrast", &R::contrast)};
    }
};

namespace {

float clamp_or_default(float value, float low, float high, float fallback) {
    if (!std::isfinite(value)) return fallback;
    return std::clamp(value, low, high);
}

}  // namespace

SignalOptions clamp_signal_options(SignalOptions options) {
    options.phase_error = clamp_or_default(options.phase_error, -30.0f, 30.0f, 0.0f);
    options.saturation = clamp_or_default(options.saturation, 0.0f, 2.0f, 1.0f);
    options.brightness = clamp_or_default(options.brightness, -0.3f, 0.3f, 0.0f);
    options.contrast = clamp_or_default(options.contrast, 0.5f, 1.5f, 1.0f);
    return options;
}

JsonResult<SignalOptions> signal_options_from_value(const nlohmann::json& value) {
    return read_json_value<SignalOptions>(value);
}

JsonResult<SignalOptions> signal_options_from_json(std::string_view text) {
    return read_json_text<SignalOptions>(text);
}

}  // namespace zentaril
