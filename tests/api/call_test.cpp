#include "api/call.h"

#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "api/commands.h"
#include "data_home.h"
#include "document_access.h"

namespace zentaril_api {
namespace {

struct Framed {
    Json json;
    std::string bytes;
};

Framed unframe(const std::string& framed) {
    EXPECT_GE(framed.size(), 4u);
    const uint32_t n = static_cast<uint8_t>(framed[0]) | static_cast<uint8_t>(framed[1]) << 8 |
                       static_cast<uint8_t>(framed[2]) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(framed[3])) << 24;
    EXPECT_LE(4 + size_t(n), framed.size());
    return {Json::parse(framed.substr(4, n)), framed.substr(4 + n)};
}

std::optional<std::string> send(App& app, std::map<std::string, std::string> headers,
                                std::string_view invoked = "call") {
    CallRequest request;
    request.invoked = invoked;
    request.header = [headers](std::string_view name) -> std::optional<std::string_view> {
        const auto found = headers.find(std::string(name));
        if (found == headers.end()) return std::nullopt;
        return std::string_view(found->second);
    };
    static const uint8_t body[] = {1, 2, 3};
    request.body = std::span<const uint8_t>(body);
    return call_command(app, request);
}

std::string header_error(App& app, std::map<std::string, std::string> headers) {
    const auto framed = send(app, std::move(headers));
    if (!framed) return "(declined)";
    const Framed reply = unframe(*framed);
    EXPECT_TRUE(reply.bytes.empty());
    return reply.json.value("error", std::string("(no error)"));
}

TEST(CallCommand, DeclinesEveryOtherShellCommandName) {
    App app;
    for (const char* name : {"Call", "CALL", "cal", "calls", "", " call"})
        EXPECT_FALSE(send(app, {{"x-cmd", "state"}}, name)) << name;
    EXPECT_TRUE(send(app, {{"x-cmd", "state"}}, "call"));
}

TEST(CallCommand, NamesThatAreNotCommandsAreUnknown) {
    App app;
    EXPECT_EQ(header_error(app, {}), "unknown command ");
    EXPECT_EQ(header_error(app, {{"x-cmd", ""}}), "unknown command ");
    EXPECT_EQ(header_error(app, {{"x-cmd", "und\xC3\xB6"}}), "unknown command ");
    EXPECT_EQ(header_error(app, {{"x-cmd", "Undo"}}), "unknown command Undo");
    EXPECT_EQ(header_error(app, {{"x-cmd", "undo "}}), "unknown command undo ");
    EXPECT_EQ(header_error(app, {{"x-cmd", "presets_set_aside_"}}), "unknown command presets_set_aside_");
    EXPECT_EQ(header_error(app, {{"x-cmd", "no"}}), "unknown command no");
}

TEST(CallCommand, ReplyIsExactlyLengthPlusJsonWithoutBytes) {
    App app;
    const auto framed = send(app, {{"x-cmd", "bogus"}});
    ASSERT_TRUE(framed);
    const std::string text = R"({"error":"unknown command bogus"})";
    EXPECT_EQ(framed->size(), 4 + text.size());
    EXPECT_EQ(framed->substr(4), text);
}

TEST(CallCommand, ArgumentsThatAreNotOneObjectRunNothing) {
    App app;
    // Cut short on the way: without the closing brace the picture would
    // otherwise be replaced by a new one of the default format's reading.
    const std::string cut = header_error(app, {{"x-cmd", "new"}, {"x-args", "%7B%22format%22%3A%22hires%22"}});
    EXPECT_TRUE(cut.starts_with("The command's arguments aren't one whole JSON object (")) << cut;
    EXPECT_EQ(header_error(app, {{"x-cmd", "new"}, {"x-args", "[\"hires\"]"}}),
              "The command's arguments aren't a JSON object (they are an array), so nothing was done.");
    EXPECT_EQ(header_error(app, {{"x-cmd", "new"}, {"x-args", "{\"format\":\"hir\xC3\xA9s\"}"}}),
              "The command's arguments hold bytes other than printable ASCII, so nothing was done.");
    EXPECT_EQ(app.lock_document()->settings().format, zentaril::Format::koala);
    // No arguments at all, and an empty text, are no arguments.
    EXPECT_EQ(header_error(app, {{"x-cmd", "state"}}), "(no error)");
    EXPECT_EQ(header_error(app, {{"x-cmd", "state"}, {"x-args", ""}}), "(no error)");
    EXPECT_EQ(header_error(app, {{"x-cmd", "new"}, {"x-args", "%7B%22format%22%3A%22hires%22%7D"}}), "(no error)");
    EXPECT_EQ(app.lock_document()->settings().format, zentaril::Format::hires);
}

TEST(AppCall, EveryCommandNotYetBuiltSaysSo) {
    // Every command runs, the presets and recovery ones too: they work in a
    // data folder of the test's own.
    zentaril::testing::DataHome home;
    App app;
    // What the built commands answer a blank picture with no arguments.
    const std::map<std::string, std::string> refusals{
        {"run_ultimate", "set your C64 Ultimate's address in Preferences first"},
        {"source_preview", "no source picture"},
        {"transparent_mask", "There is no source picture."},
        {"sheet_roles", "not a sprite sheet"},
        {"bitmap_only", "not a Multicolor or Hires + sprites picture"},
        {"tune_sound", "Give the tune as the call's body or its \"path\"."},
    };
    for (const CommandRow& row : command_table()) {
        const std::string name(row.name);
        // Where VICE is installed this one would start it.
        if (name == "run_vice") continue;
        const CommandResult result = app_call_shim(app, name, nullptr, {});
        if (result) continue;
        if (const auto known = refusals.find(name); known != refusals.end()) {
            EXPECT_EQ(result.error(), known->second);
            continue;
        }
        // Besides argument errors ("key: reason"), an empty body is no picture.
        EXPECT_TRUE(result.error() == "the " + name + " command is not built yet" ||
                    result.error().find(':') != std::string::npos ||
                    result.error().find("isn't a picture Zentaril can read") != std::string::npos)
            << name << ": " << result.error();
    }
}

TEST(ContainFailures, TurnsAnExceptionIntoAnErrorAndFreesTheLocks) {
    App app;
    const CommandResult failed = contain_failures("render", [&]() -> CommandResult {
        auto document = app.lock_document();
        Raw::dirty(*document) = true;
        throw std::runtime_error("boom");
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "internal error in render: boom");
    // The lock was released as the failure unwound; the change stays.
    EXPECT_TRUE(app.lock_document()->dirty());

    const CommandResult odd = contain_failures("paint", []() -> CommandResult { throw 42; });
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), "internal error in paint: a panic");

    const CommandResult fine = contain_failures("state", [] { return CommandResult(Reply{}); });
    EXPECT_TRUE(fine);
}

}  // namespace
}  // namespace zentaril_api

namespace zentaril_api {
namespace {

TEST(AppCall, RefineAnswersWhetherItRefinedAndWhetherItIsHeld) {
    App app;
    const CommandResult result = app.call("refine", nullptr, {});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->json, (Json{{"held", false}, {"refined", false}}));  // no source yet
    EXPECT_TRUE(result->bytes.empty());
}

TEST(AppCall, ReadsArgumentsBeforeAnyWork) {
    App app;
    const auto error = [&](std::string_view name, const Json& args) {
        const CommandResult result = app.call(name, args, {});
        return result ? std::string("(ok)") : result.error();
    };
    EXPECT_EQ(error("goto", nullptr), "done: invalid type: null, expected usize");
    EXPECT_EQ(error("new", nullptr).rfind("format: invalid type: null, expected ", 0), 0u);
    EXPECT_EQ(error("new", Json{{"format", "koalas"}}).rfind("format: unknown variant `koalas`, expected one of `hires`", 0), 0u)
        << error("new", Json{{"format", "koalas"}});
    EXPECT_EQ(error("new", Json{{"format", "hires"}}), "(ok)");
    EXPECT_EQ(error("goto", Json{{"done", 2.0}}), "done: invalid type: floating point `2.0`, expected usize");
    EXPECT_EQ(error("goto", Json{{"done", -1}}), "done: invalid value: integer `-1`, expected usize");
    EXPECT_EQ(error("goto", Json{{"done", 2}}), "(ok)");
    EXPECT_EQ(error("open_project", Json::array({"a"})), "path: invalid type: null, expected path string");
    EXPECT_EQ(error("open_file", Json{{"path", "a.png"}, {"keep", "yes"}}),
              "keep: invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(error("open_file", Json{{"keep", 1}}), "path: invalid type: null, expected path string");
    EXPECT_EQ(error("source_preview", Json{{"max", 4294967296ull}}),
              "max: invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(error("render", Json{{"sketch", nullptr}}), "(ok)");
    EXPECT_EQ(error("render", Json{{"sketch", 1}}), "sketch: invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(error("ultimate_info", Json::object()), "host: invalid type: null, expected a string");
    EXPECT_EQ(error("run_vice", Json{{"ntsc", true}, {"vice", 3}}),
              "vice: invalid type: integer `3`, expected path string");
}

}  // namespace
}  // namespace zentaril_api
