#include "core/crt/signal_options.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

namespace zentaril {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
const float nan_value = std::nanf("");

TEST(ClampSignalOptions, ClampsFiniteNumbersAndDefaultsTheRest) {
    struct Case {
        const char* name;
        float SignalOptions::*field;
        float given;
        float want;
    };
    const Case cases[] = {
        {"phase above", &SignalOptions::phase_error, 45.0f, 30.0f},
        {"phase below", &SignalOptions::phase_error, -45.0f, -30.0f},
        {"phase infinite", &SignalOptions::phase_error, inf, 0.0f},
        {"phase not a number", &SignalOptions::phase_error, nan_value, 0.0f},
        {"saturation below", &SignalOptions::saturation, -0.5f, 0.0f},
        {"saturation infinite", &SignalOptions::saturation, inf, 1.0f},
        {"saturation minus infinity", &SignalOptions::saturation, -inf, 1.0f},
        {"brightness on its bound", &SignalOptions::brightness, 0.3f, 0.3f},
        {"brightness below", &SignalOptions::brightness, -1.0f, -0.3f},
        {"contrast below", &SignalOptions::contrast, 0.2f, 0.5f},
        {"contrast above", &SignalOptions::contrast, 3.0f, 1.5f},
        {"contrast not a number", &SignalOptions::contrast, nan_value, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignalOptions options;
        options.connection = Connection::yc;
        options.delay_line = false;
        options.*c.field = c.given;
        const SignalOptions once = clamp_signal_options(options);
        EXPECT_EQ(once.*c.field, c.want);
        EXPECT_EQ(once.connection, Connection::yc);
        EXPECT_FALSE(once.delay_line);
        EXPECT_EQ(clamp_signal_options(once), once);
    }
}

TEST(SignalOptionsFromJson, ReadsObjectsAndArraysWithTheirDefaults) {
    auto object = signal_options_from_json(
        R"({"contrast": 1.25, "connection": {"rgb": null}, "extra": [1], "delayLine": false,
            "decoder": "comb", "chroma": "iq", "phaseError": -3, "saturation": 2, "brightness": 0.1})");
    ASSERT_TRUE(object) << object.error().message;
    EXPECT_EQ(object->connection, Connection::rgb);
    EXPECT_EQ(object->decoder, Decoder::comb);
    EXPECT_EQ(object->chroma, Chroma::iq);
    EXPECT_FALSE(object->delay_line);
    EXPECT_EQ(object->phase_error, -3.0f);
    EXPECT_EQ(object->saturation, 2.0f);
    EXPECT_EQ(object->brightness, 0.1f);
    EXPECT_EQ(object->contrast, 1.25f);

    auto short_array = signal_options_from_value(nlohmann::json::parse(R"(["yc"])"));
    ASSERT_TRUE(short_array);
    SignalOptions want;
    want.connection = Connection::yc;
    EXPECT_EQ(*short_array, want);
    EXPECT_EQ(*signal_options_from_value(nlohmann::json::array()), SignalOptions{});
    EXPECT_EQ(*signal_options_from_value(nlohmann::json::object()), SignalOptions{});

    // Beyond the 32-bit range a number narrows to infinity, which the clamp
    // then turns into the default.
    auto huge = signal_options_from_value(nlohmann::json::parse(R"({"contrast": 1e39})"));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->contrast, inf);
    EXPECT_EQ(clamp_signal_options(*huge).contrast, 1.0f);
}

TEST(SignalOptionsFromJson, RefusesWhatIsNotAnOptionsRecord) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {R"({"saturation": 0.5, "saturation": 0.7})", "duplicate field `saturation`"},
        {R"({"phaseError": null})", "invalid type: null, expected f32"},
        {R"({"delayLine": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"connection": "svideo"})",
         "unknown variant `svideo`, expected one of `composite`, `yc`, `rgb`"},
        {R"({"decoder": "Comb"})", "unknown variant `Comb`, expected `notch` or `comb`"},
        {R"("composite")", "invalid type: string \"composite\", expected struct SignalOptions"},
        {R"(true)", "invalid type: boolean `true`, expected struct SignalOptions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = signal_options_from_json(c.text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message.substr(0, std::string(c.message).size()), c.message);
    }
    auto nine = signal_options_from_value(
        nlohmann::json::parse(R"(["composite", "notch", "tv", true, 0, 1, 0, 1, 0])"));
    ASSERT_FALSE(nine);
    EXPECT_EQ(nine.error().message, "invalid length 9, expected fewer elements in array");
    auto number = signal_options_from_value(nlohmann::json(3));
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error().message, "invalid type: integer `3`, expected struct SignalOptions");
}

}  // namespace
}  // namespace zentaril
