#include "api/call_args.h"

#include <gtest/gtest.h>

namespace zentaril_api {
namespace {

TEST(HeaderText, AcceptsOnlyPrintableAsciiAndTabs) {
    EXPECT_EQ(header_text(std::nullopt), "");
    EXPECT_EQ(header_text(std::string_view("")), "");
    EXPECT_EQ(header_text(std::string_view("undo")), "undo");
    EXPECT_EQ(header_text(std::string_view("a\tb ~")), "a\tb ~");
    // One byte outside the range spoils the whole header.
    EXPECT_EQ(header_text(std::string_view("und\xC3\xB6")), "");
    EXPECT_EQ(header_text(std::string_view("undo\x7F")), "");
    EXPECT_EQ(header_text(std::string_view("un\ndo")), "");
}

TEST(PercentDecode, DecodesOnlyPercentAndTwoHexDigits) {
    struct Case { const char* in; std::string out; };
    const Case cases[] = {
        {"%7B%22done%22%3A2%7D", "{\"done\":2}"},
        {"x%2By", "x+y"},
        {"x+y", "x+y"},           // a plus sign is never a blank
        {"%", "%"},               // at the end
        {"%4", "%4"},             // one byte after it
        {"a%zz", "a%zz"},         // not hexadecimal
        {"%4g1", "%4g1"},
        {"%%41", "%A"},           // the first is copied, the second decodes
        {"%e9%C3%a9", "\xE9\xC3\xA9"},
        {"%00", std::string(1, '\0')},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(RepairUtf8, ReplacesEachMaximalBrokenSubpart) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case { std::string in; std::string out; };
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xFF", r},
        {"a\x80" "b", "a" + r + "b"},
        {"\xC0\xAF", r + r},                         // overlong form
        {"\xE0\x80\xAF", r + r + r},                 // overlong, second byte out of range
        {"\xED\xA0\x80", r + r + r},                 // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},         // above U+10FFFF
        {"\xE2\x82", r},                             // cut short at the end
        {"\xE2\x82" "A", r + "A"},                   // cut short before a letter
        {"\xF0\x9F\x98" "\xF0\x9F\x98\x80", r + "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(repair_utf8(c.in), c.out);
}

TEST(ParseCallArgs, ReadsOneJsonValueOrGivesNull) {
    EXPECT_EQ(parse_call_args("%7B%22done%22%3A2%7D"), Json({{"done", 2}}));
    EXPECT_EQ(parse_call_args("%7B%22a%22%3A%22x%2By%22%7D")["a"], "x+y");
    EXPECT_EQ(parse_call_args("{\"a\":\"x+y\"}")["a"], "x+y");
    EXPECT_EQ(parse_call_args(" \t{}\r\n "), Json::object());
    EXPECT_EQ(parse_call_args("[1,2]"), Json::array({1, 2}));
    EXPECT_EQ(parse_call_args("7"), Json(7));
    EXPECT_TRUE(parse_call_args("").is_null());
    EXPECT_TRUE(parse_call_args("{} x").is_null());
    EXPECT_TRUE(parse_call_args("{\"a\":").is_null());
    EXPECT_TRUE(parse_call_args("{'a':1}").is_null());
    EXPECT_TRUE(parse_call_args("1e400").is_null());
    // A byte that is not UTF-8 arrives as U+FFFD inside the string.
    EXPECT_EQ(parse_call_args("%7B%22a%22%3A%22%FF%22%7D")["a"], "\xEF\xBF\xBD");
}

TEST(ParseCallArgs, NestsAtMost127Deep) {
    const auto nested = [](int depth) {
        return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
    };
    EXPECT_TRUE(parse_call_args(nested(127)).is_array());
    EXPECT_TRUE(parse_call_args(nested(128)).is_null());
    EXPECT_TRUE(parse_call_args("{\"a\":" + nested(126) + "}").is_object());
    EXPECT_TRUE(parse_call_args("{\"a\":" + nested(127) + "}").is_null());
    EXPECT_TRUE(parse_call_args(nested(100000)).is_null());
    // Brackets inside strings are text, not nesting.
    const std::string deep_text = "[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]";
    EXPECT_TRUE(parse_call_args(deep_text).is_array());
}

}  // namespace
}  // namespace zentaril_api
