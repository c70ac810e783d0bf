#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "core/settings/enums.h"
#include "core/settings/json_read.h"

namespace zentaril {

// The user's settings of the simulated connection and television set, in
// the order of their JSON array form.
struct SignalOptions {
    Connection connection = Connection::composite;
    Decoder decoder = Decoder::notch;
    Chroma chroma = Chroma::tv;
    bool delay_line = true;    // "delayLine": PAL chroma averaged with the line above
    float phase_error = 0.0f;  // "phaseError": degrees, -30 to 30
    float saturation = 1.0f;   // 0 to 2
    float brightness = 0.0f;   // added to luma, -0.3 to 0.3
    float contrast = 1.0f;     // 0.5 to 1.5

    bool operator==(const SignalOptions&) const = default;
};

// The options with the four numbers in range: a finite number is clamped to
// its range, bounds included; a number that is not finite takes its default
// rather than a bound, since it says nothing about which end was meant.
[[nodiscard]] SignalOptions clamp_signal_options(SignalOptions options);

// The options from a JSON object (camelCase keys in any order, unknown keys
// skipped, a key twice refused, missing keys at their defaults) or array (the
// fields in order, a short array leaving the rest at their defaults). The
// numbers are not clamped here.
[[nodiscard]] JsonResult<SignalOptions> signal_options_from_value(const nlohmann::json& value);
[[nodiscard]] JsonResult<SignalOptions> signal_options_from_json(std::string_view text);

}  // namespace zentaril
