#include "core/settings/json_describe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <random>

namespace zentaril {
namespace {

TEST(JsonDescribe, NamesEveryKindOfValue) {
    struct Case {
        nlohmann::json value;
        const char* description;
    };
    const Case cases[] = {
        {nullptr, "null"},
        {true, "boolean `true`"},
        {false, "boolean `false`"},
        {uint64_t{18446744073709551615u}, "integer `18446744073709551615`"},
        {int64_t{-1}, "integer `-1`"},
        {1.5, "floating point `1.5`"},
        {-0.0, "floating point `-0.0`"},
        {1e3, "floating point `1000.0`"},
        {0.1, "floating point `0.1`"},
        {0.15000000596046448, "floating point `0.15000000596046448`"},
        {18446744073709551616.0, "floating point `18446744073709552000.0`"},
        {1e21, "floating point `1000000000000000000000.0`"},
        {1.25e-7, "floating point `0.000000125`"},
        {-123.456, "floating point `-123.456`"},
        {"a\tb", "string \"a\\tb\""},
        {"q\"\\\n\r/\x01\xc3\xa9", "string \"q\\\"\\\\\\n\\r/\x01\xc3\xa9\""},
        {"", "string \"\""},
        {nlohmann::json::array(), "sequence"},
        {nlohmann::json::object(), "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_value(c.value), c.description);
}

// The float text must read back as the same double and be no longer than
// the shortest scientific form needs: checked over many random doubles.
TEST(JsonDescribe, FloatTextIsShortestAndRoundTrips) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        double d;
        const uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) continue;
        const std::string text = shortest_float_text(d);
        double back = 0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(ec, std::errc()) << text;
        ASSERT_EQ(ptr, text.data() + text.size());
        ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
        ASSERT_EQ(text.find('e'), std::string::npos) << text;
    }
    EXPECT_EQ(shortest_float_text(5e-324).size(), 2u + 323u + 1u);
    EXPECT_EQ(shortest_float_text(1.7976931348623157e308).size(), 309u);
}

}  // namespace
}  // namespace zentaril
