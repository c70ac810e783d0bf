#include "api/selection_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "api/app.h"
#include "app_calls.h"

namespace zentaril_api {
namespace {

using calls::call;

std::vector<uint8_t> stripes(size_t w, size_t h) {
    std::vector<uint8_t> mask(w * h);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t((i % w) % 3 == 0 ? 7 : 0);
    return mask;
}

TEST(SelectionCommands, SaveTakesTheFormatsPixelAndListsTheSelection) {
    App app;
    auto reply = call(app, "save_selection", Json{{"name", " Sky "}, {"w", 160}, {"h", 200}},
                      stripes(160, 200));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->json["selections"],
              Json::parse(R"([{"h":200,"name":"Sky","px":[2,1],"w":160}])"));
    EXPECT_EQ(reply->json["history"].back()["label"], "Save selection \u201cSky\u201d");
    reply = call(app, "save_selection",
                 Json{{"name", "Hires"}, {"w", 4}, {"h", 1}, {"px", {1, 1}}}, {0, 1, 0, 1});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->json["selections"][1]["px"], Json::parse("[1,1]"));
}

TEST(SelectionCommands, LoadGivesTheMaskAtTheAskedSize) {
    App app;
    const std::vector<uint8_t> mask = stripes(160, 200);
    ASSERT_TRUE(call(app, "save_selection", Json{{"name", "Sky"}, {"w", 160}, {"h", 200}}, mask));

    auto same = call(app, "load_selection", Json{{"name", "sky"}});
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->json, Json::parse(R"({"h":200,"w":160})"));
    std::vector<uint8_t> ones(mask.size());
    for (size_t i = 0; i < mask.size(); ++i) ones[i] = mask[i] != 0;
    EXPECT_EQ(same->bytes, ones);

    auto hires = call(app, "load_selection",
                      Json{{"name", "Sky"}, {"w", 320}, {"h", 200}, {"px", {1, 1}}});
    ASSERT_TRUE(hires) << hires.error();
    ASSERT_EQ(hires->bytes.size(), 64000u);
    for (size_t x = 0; x < 320; ++x) ASSERT_EQ(hires->bytes[320 + x], ones[160 + x / 2]) << x;
    EXPECT_EQ(app.lock_document()->undo_steps().size(), 1u);  // loading records nothing
}

TEST(SelectionCommands, RefusalsAndTheirMessages) {
    struct Case {
        const char* name;
        const char* command;
        Json args;
        size_t body;
        std::string error;
    };
    const Case cases[] = {
        {"no name", "save_selection", Json{{"w", 2}, {"h", 2}}, 4,
         "name: invalid type: null, expected a string"},
        {"no arguments at all", "delete_selection", nullptr, 0,
         "name: invalid type: null, expected a string"},
        {"a negative width", "save_selection", Json{{"name", "A"}, {"w", -1}, {"h", 2}}, 4,
         "w: invalid value: integer `-1`, expected usize"},
        {"a fractional height", "save_selection", Json{{"name", "A"}, {"w", 2}, {"h", 2.5}}, 4,
         "h: invalid type: floating point `2.5`, expected usize"},
        {"no height", "save_selection", Json{{"name", "A"}, {"w", 2}}, 4,
         "h: invalid type: null, expected usize"},
        {"px of three", "save_selection",
         Json{{"name", "A"}, {"w", 2}, {"h", 2}, {"px", {1, 1, 1}}}, 4,
         "px: invalid length 3, expected fewer elements in array"},
        {"an empty name", "save_selection", Json{{"name", "  "}, {"w", 2}, {"h", 2}}, 4,
         "A selection needs a name."},
        {"too wide", "save_selection", Json{{"name", "A"}, {"w", 1025}, {"h", 1}}, 1025,
         "the selection's size 1025 \u00d7 1 isn't a picture's"},
        {"pixel too wide", "save_selection",
         Json{{"name", "A"}, {"w", 2}, {"h", 2}, {"px", {9, 1}}}, 4,
         "the selection's pixels (9 \u00d7 1) aren't a picture's"},
        {"mask one short", "save_selection", Json{{"name", "A"}, {"w", 2}, {"h", 2}}, 3,
         "the selection has 3 pixels, not 2 \u00d7 2"},
        {"load too large", "load_selection", Json{{"name", "Sky"}, {"w", 2048}, {"h", 1024}}, 0,
         "2048 \u00d7 1024 isn't a picture's size"},
        {"load with a product that overflows", "load_selection",
         Json{{"name", "Sky"}, {"w", uint64_t(1) << 40}, {"h", uint64_t(1) << 40}}, 0,
         "1099511627776 \u00d7 1099511627776 isn't a picture's size"},
        {"load with a pixel of no width", "load_selection",
         Json{{"name", "Sky"}, {"px", {0, 1}}}, 0, "160 \u00d7 200 isn't a picture's size"},
        {"load of an unknown name", "load_selection", Json{{"name", "Lake"}}, 0,
         "No selection called Lake."},
        {"rename without to", "rename_selection", Json{{"name", "Sky"}}, 0,
         "to: invalid type: null, expected a string"},
        {"rename to an empty name", "rename_selection", Json{{"name", "Sky"}, {"to", ""}}, 0,
         "A selection needs a name."},
        {"rename of an unknown name", "rename_selection", Json{{"name", "lake"}, {"to", "Pond"}},
         0, "No selection called lake."},
        {"rename onto a taken name", "rename_selection", Json{{"name", "Sky"}, {"to", "sea"}}, 0,
         "There's already a selection called Sea."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        ASSERT_TRUE(call(app, "save_selection", Json{{"name", "Sky"}, {"w", 1}, {"h", 1}}, {1}));
        ASSERT_TRUE(call(app, "save_selection", Json{{"name", "Sea"}, {"w", 1}, {"h", 1}}, {1}));
        auto reply = call(app, c.command, c.args, std::vector<uint8_t>(c.body, 1));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.error);
        EXPECT_EQ(app.lock_document()->undo_steps().size(), 2u);
    }
}

TEST(SelectionCommands, RenameAndDeleteAnswerWithTheState) {
    App app;
    ASSERT_TRUE(call(app, "save_selection", Json{{"name", "Sky"}, {"w", 1}, {"h", 1}}, {1}));
    auto reply = call(app, "rename_selection", Json{{"name", "sky"}, {"to", "  Clouds "}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->json["selections"][0]["name"], "Clouds");
    EXPECT_EQ(reply->json["history"].back()["label"],
              "Rename selection \u201cSky\u201d to \u201cClouds\u201d");

    // No such name: not an error, and nothing is recorded.
    reply = call(app, "delete_selection", Json{{"name", "Sky"}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->json["history"].size(), 2u);
    reply = call(app, "delete_selection", Json{{"name", "CLOUDS"}});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->json["selections"].empty());
    EXPECT_EQ(reply->json["history"].back()["label"], "Delete selection \u201cClouds\u201d");
    reply = call(app, "undo", nullptr);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->json["selections"][0]["name"], "Clouds");
}

}  // namespace
}  // namespace zentaril_api
