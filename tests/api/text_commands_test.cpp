#include "api/text_commands.h"

#include <gtest/gtest.h>

#include "api/app.h"
#include "api/call.h"
#include "app_calls.h"
#include "core/text/font_list.h"

namespace zentaril_api {
namespace {

using calls::call;

TEST(TextRequestArguments, TakeDefaultsAndBounds) {
    struct Case {
        const char* args;
        int32_t size, spacing;
        uint32_t pixel_w, pixel_h;
        bool bold;
    };
    const Case cases[] = {
        {"null", 8, 0, 1, 1, false},
        {"[1, 2]", 8, 0, 1, 1, false},
        {R"({"size": 2})", 4, 0, 1, 1, false},
        {R"({"size": 500})", 200, 0, 1, 1, false},
        {R"({"size": -3})", 4, 0, 1, 1, false},
        {R"({"size": 12.0})", 8, 0, 1, 1, false},
        {R"({"size": "12"})", 8, 0, 1, 1, false},
        {R"({"size": 18446744073709551615})", 8, 0, 1, 1, false},
        {R"({"size": -9223372036854775808})", 4, 0, 1, 1, false},
        {R"({"spacing": 40})", 8, 16, 1, 1, false},
        {R"({"spacing": -9})", 8, -4, 1, 1, false},
        {R"({"px": [2]})", 8, 0, 2, 1, false},
        {R"({"px": [0, 9]})", 8, 0, 1, 8, false},
        {R"({"px": [2.0, 1]})", 8, 0, 1, 1, false},
        {R"({"px": [-2, 3, 7]})", 8, 0, 1, 3, false},
        {R"({"px": 2})", 8, 0, 1, 1, false},
        {R"({"bold": true})", 8, 0, 1, 1, true},
        {R"({"bold": 1})", 8, 0, 1, 1, false},
        {R"({"bold": "true"})", 8, 0, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const zentaril::TextRequest r = read_text_request(Json::parse(c.args));
        EXPECT_EQ(r.size, c.size);
        EXPECT_EQ(r.spacing, c.spacing);
        EXPECT_EQ(r.pixel_w, c.pixel_w);
        EXPECT_EQ(r.pixel_h, c.pixel_h);
        EXPECT_EQ(r.bold, c.bold);
        EXPECT_EQ(r.font, "builtin:3x5");
        EXPECT_EQ(r.text, "");
    }
    EXPECT_EQ(read_text_request(Json{{"font", nullptr}}).font, "builtin:3x5");
    EXPECT_EQ(read_text_request(Json{{"font", 7}}).font, "builtin:3x5");
    EXPECT_EQ(read_text_request(Json{{"font", "builtin:8x8"}}).font, "builtin:8x8");
    EXPECT_EQ(read_text_request(Json{{"text", 5}}).text, "");
}

TEST(TextRequestArguments, KeepTheFirst400Characters) {
    std::string text;
    for (int i = 0; i < 250; ++i) text += "\xC3\xA9\n";  // 500 characters, 750 bytes
    const zentaril::TextRequest r = read_text_request(Json{{"text", text}});
    EXPECT_EQ(r.text, text.substr(0, 600));
}

TEST(TextCommand, RepliesWithSizeAndCoverage) {
    App app;
    auto empty = call(app, "text", nullptr);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->json, (Json{{"h", 1}, {"w", 1}}));
    EXPECT_EQ(empty->bytes, std::vector<uint8_t>{0});

    auto a = call(app, "text", Json{{"text", "A"}, {"size", 2}});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->json, (Json{{"h", 5}, {"w", 3}}));
    EXPECT_EQ(a->bytes, (std::vector<uint8_t>{0, 255, 0,      // .#.
                                              255, 0, 255,    // #.#
                                              255, 255, 255,  // ###
                                              255, 0, 255,    // #.#
                                              255, 0, 255}));
    auto missing = call(app, "text", Json{{"text", "A"}, {"font", "Comic"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no such font: Comic");
}

TEST(FontsCommand, ListsTheFontsInOrder) {
    App app;
    auto first = call(app, "fonts", Json{{"ignored", true}});
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->bytes.empty());
    const Json& fonts = first->json.at("fonts");
    const std::vector<zentaril::FontEntry>& list = zentaril::font_list();
    ASSERT_EQ(fonts.size(), list.size());
    EXPECT_EQ(fonts[0], (Json{{"id", "builtin:8x8"}, {"name", "8 \u00d7 8 C64 style (built in)"}}));
    EXPECT_EQ(fonts[1], (Json{{"id", "builtin:3x5"}, {"name", "3 \u00d7 5 pixels (built in)"}}));
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(fonts[i].at("id"), list[i].id);
    auto second = call(app, "fonts", nullptr);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->json, first->json);
}

// The page receives the reply framed: the JSON text's length, the text,
// then the coverage bytes; an error comes as {"error": text} alone.
TEST(TextCommand, ReplyFraming) {
    App app;
    auto framed_call = [&](const std::string& name, const std::string& args) {
        CallRequest request;
        request.invoked = "call";
        request.header = [=](std::string_view header) -> std::optional<std::string_view> {
            if (header == "x-cmd") return std::string_view(name);
            if (header == "x-args") return std::string_view(args);
            return std::nullopt;
        };
        request.body = std::span<const uint8_t>();
        return call_command(app, request);
    };
    const auto framed = framed_call("text", R"({"text":"|","font":"builtin:8x8","size":8})");
    ASSERT_TRUE(framed);
    const std::string json = R"({"h":8,"w":2})";
    std::string expected = {char(json.size()), 0, 0, 0};
    expected += json;
    expected += std::string(16, char(255));  // the bar: two columns, eight rows
    EXPECT_EQ(*framed, expected);
    const auto error = framed_call("text", R"({"text":"x","font":"nope"})");
    ASSERT_TRUE(error);
    const std::string error_json = R"({"error":"no such font: nope"})";
    EXPECT_EQ(*error, std::string({char(error_json.size()), 0, 0, 0}) + error_json);
}

}  // namespace
}  // namespace zentaril_api
