#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "api/app.h"
#include "api/init_catalogue.h"
#include "api/reply.h"
#include "api/state.h"
#include "app_calls.h"
#include "document_access.h"

namespace zentaril_api {
namespace {

using calls::ok;
using calls::paint;

using zentaril::Format;
using zentaril::HistoryStep;

std::string text_of(const Json& value) {
    std::string out;
    write_compact_json(value, out);
    return out;
}

// The keys of an object in the order its text lists them.
std::vector<std::string> keys_in_text_order(const Json& value) {
    std::vector<std::string> keys;
    const Json reparsed = Json::parse(text_of(value));
    for (auto it = reparsed.begin(); it != reparsed.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(InitCatalogue, IsTheSameTextEveryTimeWithItsKeysInOrder) {
    App app;
    const Reply first = ok(app, "init", Json{{"ignored", true}});
    paint(app, 0, 1);  // the document plays no part
    const Reply second = ok(app, "init");
    EXPECT_EQ(text_of(first.json), text_of(second.json));
    EXPECT_TRUE(first.bytes.empty());
    EXPECT_EQ(keys_in_text_order(first.json),
              (std::vector<std::string>{"color_names", "defaults", "dithers", "formats",
                                        "palettes", "version"}));
    EXPECT_EQ(keys_in_text_order(first.json["formats"][0]),
              (std::vector<std::string>{"band", "cells", "clocks", "group", "h", "id", "name",
                                        "px", "raced", "size", "summary", "w"}));
}

TEST(InitCatalogue, ListsTheFormatsInCatalogueOrder) {
    const Json catalogue = init_catalogue();
    std::vector<std::string> ids;
    for (const Json& format : catalogue["formats"]) ids.push_back(format["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "hires", "koala", "afli", "fli", "drazlace", "mci", "hiresspr", "koalaspr", "hiresfli",
                       "koalafli", "hireschars", "mcchars", "ecmchars", "ecm", "sprites",
                       "hires16", "hires240", "mixed", "chunky160", "chunky80", "koalascpu"}));
    for (const Json& format : catalogue["formats"]) {
        SCOPED_TRACE(format["id"].get<std::string>());
        const std::string id = format["id"];
        EXPECT_EQ(format["band"] != 0, id == "afli" || id == "fli");
        EXPECT_EQ(format["raced"].get<bool>(), format["group"] == "ultimate");
        EXPECT_EQ(!format["clocks"].empty(), format["group"] == "ultimate");
    }
    EXPECT_EQ(catalogue["formats"][7]["w"], 320);
    EXPECT_EQ(catalogue["formats"][7]["px"], Json::array({1, 1}));
    EXPECT_EQ(catalogue["formats"][17]["size"]["step_w"], 64);
    EXPECT_EQ(catalogue["defaults"]["format"], "koala");
    EXPECT_EQ(catalogue["defaults"]["w"], 160);
    EXPECT_EQ(catalogue["dithers"].size(), 15u);
    EXPECT_EQ(catalogue["color_names"][11], "dark gray");
    EXPECT_EQ(catalogue["palettes"][1]["name"], "Pepto (PAL, 2001)");
}

TEST(State, OfABlankDocument) {
    App app;
    const Reply reply = ok(app, "state");
    EXPECT_TRUE(reply.bytes.empty());
    const Json& s = reply.json;
    EXPECT_EQ(keys_in_text_order(s),
              (std::vector<std::string>{"can_redo", "can_undo", "dirty", "edits", "history",
                                        "history_note", "imported", "path", "presets",
                                        "refine_held", "see_through", "selections", "settings",
                                        "sketch", "source", "source_lost"}));
    for (const char* key : {"source", "imported", "source_lost", "see_through", "path", "history_note"})
        EXPECT_TRUE(s[key].is_null()) << key;
    for (const char* key : {"can_undo", "can_redo", "refine_held", "dirty"})
        EXPECT_EQ(s[key], false) << key;
    EXPECT_EQ(s["edits"], 0);
    EXPECT_EQ(s["sketch"], 0);
    EXPECT_EQ(s["history"], Json::array());
    EXPECT_EQ(s["selections"], Json::array());
    EXPECT_EQ(s["presets"], (Json{{"for_new", nullptr}, {"list", Json::array()}}));
    EXPECT_EQ(s["settings"]["format"], "koala");
}

TEST(State, CountsEditsAndSketchPixelsThatShow) {
    App app;
    {
        auto document = app.lock_document();
        Raw::edits(*document).bytes[3] = 0;
        Raw::edits(*document).bytes[9] = 15;
        Raw::sketch(*document).pixels[0] = 0x00FFFFFFu;  // colour without alpha shows nothing
        Raw::sketch(*document).pixels[1] = 0x01000000u;
    }
    const Json s = ok(app, "state").json;
    EXPECT_EQ(s["edits"], 2);
    EXPECT_EQ(s["sketch"], 1);
}

TEST(State, CountsEditsAgainstAnImportedPicture) {
    App app;
    {
        auto document = app.lock_document();
        auto picture = std::make_shared<zentaril::EditLayer>(zentaril::EditLayer::blank(160, 200));
        std::fill(picture->bytes.begin(), picture->bytes.end(), uint8_t(6));
        Raw::imported(*document) = zentaril::ImportedPicture{document->settings(), "pic.kla", "Koala Painter",
                                                       std::filesystem::path("/tmp/pic.kla"), picture};
        Raw::edits(*document).bytes.assign(Raw::edits(*document).bytes.size(), 6);
        Raw::edits(*document).bytes[5] = 2;
    }
    const Json s = ok(app, "state").json;
    EXPECT_EQ(s["edits"], 1);
    EXPECT_EQ(s["imported"], (Json{{"name", "pic.kla"}, {"path", "/tmp/pic.kla"}, {"read_as", "Koala Painter"}}));
}

TEST(State, ShowsASourceAndWhetherTheMatteShows) {
    App app;
    auto pixels = std::make_shared<zentaril::DecodedPicture>();
    pixels->width = 320;
    pixels->height = 200;
    pixels->pixels.assign(320 * 200 * 4, 255);
    {
        auto document = app.lock_document();
        Raw::source(*document) = zentaril::SourcePicture{"a.png", "/pics/a.png", pixels};
        Raw::source_lost(*document) = zentaril::LostSource{"old.png", {"/old.png"}, std::nullopt};
    }
    Json s = ok(app, "state").json;
    EXPECT_EQ(s["source"], (Json{{"alpha", false}, {"h", 200}, {"name", "a.png"}, {"path", "/pics/a.png"}, {"w", 320}}));
    EXPECT_EQ(s["see_through"], false);
    EXPECT_TRUE(s["source_lost"].is_null());
    {
        auto document = app.lock_document();
        Raw::settings(*document).frame.zoom = 0.5;  // zoomed out: the matte shows round it
    }
    EXPECT_EQ(ok(app, "state").json["see_through"], true);
    {
        auto document = app.lock_document();
        Raw::source(*document).reset();
    }
    s = ok(app, "state").json;
    EXPECT_EQ(s["source_lost"], (Json{{"name", "old.png"}, {"path", "/old.png"}, {"why", nullptr}}));
}

TEST(State, CarriesTheHistoryNoteOnce) {
    App app;
    Raw::history_note(*app.lock_document()) = zentaril::HistoryNote::due;
    EXPECT_EQ(ok(app, "undo").json["history_note"], "The oldest undo steps were let go to save memory.");
    EXPECT_TRUE(ok(app, "state").json["history_note"].is_null());
    EXPECT_EQ(app.lock_document()->history_note(), zentaril::HistoryNote::shown);
}

TEST(HistoryCommands, UndoRedoAndGotoAnswerWithTheState) {
    App app;
    for (uint32_t i = 0; i < 3; ++i) paint(app, i, uint8_t(i + 1));
    Json s = ok(app, "undo").json;
    EXPECT_EQ(s["history"], Json::parse(R"([{"done":true,"label":"Paint"},{"done":true,"label":"Paint"},{"done":false,"label":"Paint"}])"));
    EXPECT_EQ(s["can_redo"], true);
    EXPECT_EQ(s["edits"], 2);
    s = ok(app, "goto", Json{{"done", 0}}).json;
    EXPECT_EQ(s["can_undo"], false);
    EXPECT_EQ(s["edits"], 0);
    s = ok(app, "redo").json;
    EXPECT_EQ(s["edits"], 1);
    s = ok(app, "goto", Json{{"done", 1000}}).json;
    EXPECT_EQ(s["edits"], 3);
    EXPECT_EQ(s["can_redo"], false);
    EXPECT_EQ(ok(app, "redo").json["edits"], 3);  // nothing left to redo
}

}  // namespace
}  // namespace zentaril_api
