#include "core/settings/json_writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zentaril {
namespace {

TEST(FloatJsonText, SixtyFourBitNotation) {
    struct Case { double value; const char* text; };
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {0.5, "0.5"},
        {100.0, "100.0"},
        {-2.5, "-2.5"},
        {0.15, "0.15"},
        {double(0.15f), "0.15000000596046448"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.25e16, "1.25e+16"},
        {123456789012345.6, "123456789012345.6"},
        {-1e300, "-1e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(f64_json_text(c.value), c.text);
    }
}

TEST(FloatJsonText, ThirtyTwoBitNotation) {
    struct Case { float value; const char* text; };
    const Case cases[] = {
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {1.0f, "1.0"},
        {0.15f, "0.15"},
        {0.000001f, "0.000001"},
        {0.0000001f, "1e-7"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e+13"},
        {3.4028235e38f, "3.4028235e+38"},
        {-0.1f, "-0.1"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(f32_json_text(c.value), c.text);
    }
}

// Whatever the notation, the text must read back as the very same number.
TEST(FloatJsonText, EveryFiniteValueReadsBackBitForBit) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const double d = std::bit_cast<double>(rng());
        const float f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
        if (std::isfinite(d)) {
            const std::string text = f64_json_text(d);
            double back = 0;
            const auto res = std::from_chars(text.data(), text.data() + text.size(), back);
            ASSERT_EQ(res.ec, std::errc{}) << text;
            ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(d)) << text;
        }
        if (std::isfinite(f)) {
            const std::string text = f32_json_text(f);
            float back = 0;
            const auto res = std::from_chars(text.data(), text.data() + text.size(), back);
            ASSERT_EQ(res.ec, std::errc{}) << text;
            ASSERT_EQ(std::bit_cast<uint32_t>(back), std::bit_cast<uint32_t>(f)) << text;
        }
    }
}

TEST(JsonString, EscapesOnlyWhatJsonNeeds) {
    std::string out;
    append_json_string(out, "q\" b\\ \b\t\n\f\r \x01\x1f \x7f \xc3\xa9 /");
    EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f \x7f \xc3\xa9 /\"");
    out.clear();
    append_json_string(out, std::string_view("a\0b", 3));
    EXPECT_EQ(out, "\"a\\u0000b\"");
}

TEST(JsonTextWriter, PrettyLayout) {
    JsonTextWriter w;
    w.begin_object();
    w.key("a");
    w.uint_value(1);
    w.key("empty_list");
    w.begin_array();
    w.end_array();
    w.key("empty_map");
    w.begin_object();
    w.end_object();
    w.key("list");
    w.begin_array();
    w.int_value(-2);
    w.begin_object();
    w.key("k");
    w.null_value();
    w.end_object();
    w.end_array();
    w.end_object();
    EXPECT_EQ(w.text(),
              "{\n"
              "  \"a\": 1,\n"
              "  \"empty_list\": [],\n"
              "  \"empty_map\": {},\n"
              "  \"list\": [\n"
              "    -2,\n"
              "    {\n"
              "      \"k\": null\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST(JsonTextWriter, CompactLayoutHasNoWhitespace) {
    JsonTextWriter w(JsonTextWriter::Layout::compact);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.f32_value(0.5f);
    w.bool_value(true);
    w.end_array();
    w.key("b");
    w.begin_array();
    w.end_array();
    w.key("c");
    w.string_value("x y");
    w.end_object();
    EXPECT_EQ(w.text(), "{\"a\":[0.5,true],\"b\":[],\"c\":\"x y\"}");
}

TEST(JsonTextWriter, ValueTreeInKeyOrderWithSixtyFourBitFloats) {
    const nlohmann::json value = {{"b", 1.0}, {"a", {1, -1, nullptr}}, {"c", "s"}};
    JsonTextWriter w(JsonTextWriter::Layout::compact);
    w.json_value(value);
    EXPECT_EQ(w.text(), "{\"a\":[1,-1,null],\"b\":1.0,\"c\":\"s\"}");
}

}  // namespace
}  // namespace zentaril
