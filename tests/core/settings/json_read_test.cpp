#include "core/settings/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/settings/json_kinds.h"
#include "core/settings/json_value.h"

namespace zentaril {
namespace {

// The whole document read as a value from text: "ok" or the error shown.
std::string text_outcome(std::string_view doc) {
    auto v = parse_json_value(doc);
    return v ? "ok" : v.error().to_string();
}

std::string bytes_outcome(std::string_view doc) {
    auto v = parse_json_value_bytes(
        std::span(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()));
    return v ? "ok" : v.error().to_string();
}

// The same document read over by a record that has no such key, so that the
// whole value is skipped rather than parsed.
struct Empty {};
}  // namespace

template <>
struct JsonRecord<Empty> {
    static constexpr std::string_view name = "Empty";
    static constexpr auto fields() { return std::tuple{}; }
};

namespace {

std::string skipped_outcome(std::string_view doc) {
    const std::string wrapped = std::string("{\"k\":") + std::string(doc) + "}";
    auto v = read_json_text<Empty>(wrapped);
    return v ? "ok" : v.error().message;
}

struct SyntaxCase {
    const char* doc;
    const char* outcome;  // message and position, or "ok"
};

TEST(JsonSyntax, EveryMessageWithItsPosition) {
    const SyntaxCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
        {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul}", "expected ident at line 1 column 4"},
        {"falsy", "expected ident at line 1 column 5"},
        {"x", "expected value at line 1 column 1"},
        {"[}", "expected value at line 1 column 2"},
        {"[,1]", "expected value at line 1 column 2"},
        {"{\"a\":}", "expected value at line 1 column 6"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "invalid number at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "invalid number at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "invalid number at line 1 column 2"},
        {"1e+", "invalid number at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"[1e309]", "number out of range at line 1 column 6"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\U0041\"", "invalid escape at line 1 column 3"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        // Line and column count bytes; a line feed starts the next line.
        {"[\n1,\n2 3]", "expected `,` or `]` at line 3 column 3"},
        {"[1,\n", "EOF while parsing a value at line 2 column 0"},
        {"[\"\xc3\xa9\xc3\xa9\" x]", "expected `,` or `]` at line 1 column 9"},
        // Only space, tab, line feed and carriage return are whitespace.
        {" \t\r\n1 \t\r\n", "ok"},
        {"\f1", "expected value at line 1 column 1"},
        {"1\v", "trailing characters at line 1 column 2"},
        {"\xc2\xa0" "1", "expected value at line 1 column 1"},
        {"1e-400", "ok"},
        {"\"\\ud83d\\ude00 \\/\\b\\f\\n\\r\\t\\\"\\\\\"", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "document: " << c.doc);
        EXPECT_EQ(text_outcome(c.doc), c.outcome);
        EXPECT_EQ(bytes_outcome(c.doc), c.outcome);
    }
}

// A skipped value gets the same syntax checks as one that is read, but its
// strings are only scanned: bad UTF-8 and lone surrogates pass there.
TEST(JsonSyntax, SkippedValuesAreSyntaxChecked) {
    const SyntaxCase cases[] = {
        {"[1,{\"a\":[true,false,null,\"s\",-1.5e3]},{}]", "ok"},
        {"[1,]", "trailing comma"},
        {"{\"a\":1,}", "trailing comma"},
        {"{\"a\" 1}", "expected `:`"},
        {"{a:1}", "key must be a string"},
        {"[1 2]", "expected `,` or `]`"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}`"},
        {"\"\\ud800\"", "ok"},
        {"\"\\udc00\"", "ok"},
        {"\"\\u12g4\"", "invalid escape"},
        {"\"\\q\"", "invalid escape"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"tru}", "expected ident"},
        {"01", "invalid number"},
        {"1e999", "number out of range"},
        {"}", "expected value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "document: " << c.doc);
        EXPECT_EQ(skipped_outcome(c.doc), c.outcome);
    }
    JsonBytesReader bytes(std::string_view("[\"\xff\", {\"\xfe\": 1}]"));
    EXPECT_TRUE(bytes.skip_value());
}

TEST(JsonSyntax, BytesCheckUtf8OfEveryStringRead) {
    const SyntaxCase cases[] = {
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"{\"\xc3\":1}", "invalid unicode code point at line 1 column 4"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},  // a surrogate
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},      // overlong
        {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        {"\"\xf0\x9f\x98\x80 \xc3\xa9\"", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "document: " << c.doc);
        EXPECT_EQ(bytes_outcome(c.doc), c.outcome);
    }
    // Text is taken as UTF-8 already: its strings are not checked again.
    EXPECT_EQ(text_outcome("\"\xff\""), "ok");
}

std::string nested(size_t levels, const char* open, const char* close) {
    std::string s;
    for (size_t i = 0; i < levels; ++i) s += open;
    if (std::string_view(open).back() == ':') s += "0";
    for (size_t i = 0; i < levels; ++i) s += close;
    return s;
}

TEST(JsonSyntax, NestingBudgetAllows127OpenLevels) {
    EXPECT_EQ(text_outcome(nested(127, "[", "]")), "ok");
    EXPECT_EQ(text_outcome(nested(128, "[", "]")), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(text_outcome(nested(127, "{\"a\":", "}")), "ok");
    EXPECT_EQ(text_outcome(nested(128, "{\"a\":", "}")),
              "recursion limit exceeded at line 1 column 636");
    // Levels are given back when a value closes.
    std::string wide = "[";
    for (int i = 0; i < 300; ++i) wide += nested(100, "[", "]") + ",";
    wide += "0]";
    EXPECT_EQ(text_outcome(wide), "ok");
    // Skipped values take levels too.
    EXPECT_EQ(skipped_outcome(nested(126, "[", "]")), "ok");
    EXPECT_EQ(skipped_outcome(nested(127, "[", "]")), "recursion limit exceeded");
    // Far too deep input fails cleanly, without using the stack for it.
    EXPECT_EQ(text_outcome(nested(1'000'000, "[", "]")),
              "recursion limit exceeded at line 1 column 128");
}

TEST(JsonValue, NumbersKeepTheirClass) {
    struct Case {
        const char* doc;
        nlohmann::json::value_t type;
    };
    using T = nlohmann::json::value_t;
    const Case cases[] = {
        {"0", T::number_unsigned},
        {"18446744073709551615", T::number_unsigned},
        {"18446744073709551616", T::number_float},
        {"-1", T::number_integer},
        {"-9223372036854775808", T::number_integer},
        {"-9223372036854775809", T::number_float},
        {"-0", T::number_float},
        {"5.0", T::number_float},
        {"5e0", T::number_float},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        auto v = parse_json_value(c.doc);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->type(), c.type);
    }
    EXPECT_TRUE(std::signbit(parse_json_value("-0")->get<double>()));
    EXPECT_EQ(parse_json_value("-9223372036854775808")->get<int64_t>(), INT64_MIN);
    EXPECT_EQ(parse_json_value("0.1")->get<double>(), 0.1);
    EXPECT_EQ(parse_json_value("2.2250738585072011e-308")->get<double>(), 2.2250738585072011e-308);
    EXPECT_EQ(parse_json_value("4.9e-324")->get<double>(), 4.9e-324);
    EXPECT_EQ(parse_json_value("1.7976931348623157e308")->get<double>(), 1.7976931348623157e308);
    EXPECT_EQ(parse_json_value("123456789012345678901234567890")->get<double>(),
              123456789012345678901234567890.0);
    auto tiny = parse_json_value("-1e-400");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->get<double>(), 0.0);
    EXPECT_TRUE(std::signbit(tiny->get<double>()));
}

TEST(JsonValue, ObjectsKeepOneKeyInByteOrder) {
    auto v = parse_json_value(R"({"b": 1, "a": 2, "\u00e9": 3, "Z": 4, "a": 5})");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->dump(), "{\"Z\":4,\"a\":5,\"b\":1,\"\xc3\xa9\":3}");
    auto s = parse_json_value(R"("\ud83d\ude00\u0000x")");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get<std::string>(), std::string("\xf0\x9f\x98\x80\0x", 6));
}

TEST(JsonReadError, ShowsPositionOnlyWhenThereIsOne) {
    EXPECT_EQ((JsonReadError{"missing field `x`", 0, 0}.to_string()), "missing field `x`");
    EXPECT_EQ((JsonReadError{"trailing comma", 3, 14}.to_string()),
              "trailing comma at line 3 column 14");
}

TEST(Utf8, AcceptsOnlyWellFormedText) {
    struct Case {
        std::string_view bytes;
        bool ok;
    };
    const Case cases[] = {
        {"plain ascii text, longer than a word", true},
        {"\xc3\xa9", true},
        {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},
        {"\xc3", false},
        {"\x80", false},
        {"\xc1\xbf", false},
        {"\xe0\x9f\xbf", false},
        {"\xed\xbf\xbf", false},
        {"\xf0\x8f\xbf\xbf", false},
        {"\xf4\x90\x80\x80", false},
        {"\xf5\x80\x80\x80", false},
        {"abcdefgh\xff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.ok) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace zentaril
