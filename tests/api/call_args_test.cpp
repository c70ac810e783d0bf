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

TEST(ParseCallArgs, ReadsOneJsonObject) {
    EXPECT_EQ(parse_call_args("%7B%22done%22%3A2%7D"), Json({{"done", 2}}));
    EXPECT_EQ((*parse_call_args("%7B%22a%22%3A%22x%2By%22%7D"))["a"], "x+y");
    EXPECT_EQ((*parse_call_args("{\"a\":\"x+y\"}"))["a"], "x+y");
    EXPECT_EQ(parse_call_args(" \t{}\r\n "), Json::object());
    // No text at all is no arguments: each command names what it needs.
    ASSERT_TRUE(parse_call_args(""));
    EXPECT_TRUE(parse_call_args("")->is_null());
    // A byte that is not UTF-8 arrives as U+FFFD inside the string.
    EXPECT_EQ((*parse_call_args("%7B%22a%22%3A%22%FF%22%7D"))["a"], "\xEF\xBF\xBD");
}

TEST(ParseCallArgs, RefusesWhatIsNotOneWholeObject) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        // Cut short on the way: the command must not run on its defaults.
        {"%7B%22id%22%3A%2212",
         "The command's arguments aren't one whole JSON object (EOF while parsing a string at line 1 column 9), "
         "so nothing was done."},
        {"{\"a\":", nullptr},
        {"{} x", nullptr},
        {"{'a':1}", nullptr},
        {"1e400", nullptr},
        {"[1,2]", "The command's arguments aren't a JSON object (they are an array), so nothing was done."},
        {"7", "The command's arguments aren't a JSON object (they are a number), so nothing was done."},
        {"null", "The command's arguments aren't a JSON object (they are null), so nothing was done."},
        {"%22text%22", "The command's arguments aren't a JSON object (they are a string), so nothing was done."},
    };
    for (const Case& c : cases) {
        const auto args = parse_call_args(c.text);
        ASSERT_FALSE(args) << c.text;
        if (c.error) {
            EXPECT_EQ(args.error(), c.error) << c.text;
        }
        EXPECT_TRUE(args.error().ends_with(", so nothing was done.")) << c.text << ": " << args.error();
    }
}

TEST(ParseCallArgs, NestsAtMost127Deep) {
    const auto nested = [](int depth) {
        return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
    };
    const auto in_object = [&](int depth) { return "{\"a\":" + nested(depth) + "}"; };
    ASSERT_TRUE(parse_call_args(in_object(126)));
    EXPECT_TRUE(parse_call_args(in_object(126))->is_object());
    EXPECT_FALSE(parse_call_args(in_object(127)));
    EXPECT_FALSE(parse_call_args(nested(100000)));
    // Brackets inside strings are text, not nesting.
    const std::string deep_text = "{\"a\":\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"}";
    ASSERT_TRUE(parse_call_args(deep_text));
    EXPECT_TRUE(parse_call_args(deep_text)->is_object());
}

}  // namespace
}  // namespace zentaril_api
