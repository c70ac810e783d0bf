#include "api/edit_commands.h"

#include <gtest/gtest.h>

#include "api/app.h"
#include "app_calls.h"
#include "document_access.h"

namespace zentaril_api {
namespace {

using calls::failure;
using calls::ok;

std::vector<std::string> labels(const Reply& state) {
    std::vector<std::string> out;
    for (const Json& entry : state.json["history"]) out.push_back(entry["label"].get<std::string>());
    return out;
}

TEST(SetSettingsCommand, ReadsEverythingBeforeChangingAnything) {
    App app;
    EXPECT_EQ(failure(app, "set_settings", Json::object()),
              "settings: invalid type: null, expected struct Settings");
    EXPECT_EQ(failure(app, "set_settings", {{"settings", Json::object()}, {"merge", 1}}),
              "merge: invalid type: integer `1`, expected a boolean");
    EXPECT_TRUE(app.lock_document()->undo_steps().empty());
}

// A number beyond the float range is past every bound: the clamped fields
// take their bound, the unbounded ones their default.
TEST(SetSettingsCommand, NumbersBeyondTheFloatRangeTakeTheBound) {
    App app;
    const Json settings = {{"format", "hires"},
                           {"tone", {{"contrast", 1e39}, {"gamma", 1e39}, {"black", 1e39}, {"saturation", 1e39}}},
                           {"dither", {{"strength", 1e39}, {"spread", -1e39}}},
                           {"edges", {{"protect", 1e39}}},
                           {"ecm", {{"cut", 1e39}}},
                           {"ks", {{"blend", 1e39}}}};
    const Json got = ok(app, "set_settings", {{"settings", settings}}).json["settings"];
    EXPECT_EQ(got["tone"]["contrast"].get<float>(), 10.0f);
    EXPECT_EQ(got["tone"]["gamma"].get<float>(), 10.0f);
    EXPECT_EQ(got["tone"]["black"].get<float>(), 0.95f);
    EXPECT_EQ(got["tone"]["saturation"].get<float>(), 1.0f);
    EXPECT_EQ(got["dither"]["strength"].get<float>(), 4.0f);
    EXPECT_EQ(got["dither"]["spread"].get<float>(), 0.0f);
    EXPECT_EQ(got["edges"]["protect"].get<float>(), 1.0f);
    EXPECT_EQ(got["ecm"]["cut"].get<float>(), 0.99f);
    EXPECT_EQ(got["ks"]["blend"].get<float>(), 1.0f);
}

TEST(SetSettingsCommand, ResetsLeftOutKeysAndNamesTheStep) {
    App app;
    const Reply state = ok(app, "set_settings", {{"settings", {{"format", "hires"}}}});
    EXPECT_EQ(state.json["settings"]["format"], "hires");
    EXPECT_EQ(state.json["settings"]["w"], 320);
    EXPECT_FALSE(state.json.contains("note"));
    EXPECT_EQ(labels(state), (std::vector<std::string>{"Settings"}));
    auto document = app.lock_document();
    EXPECT_EQ(document->edits().width, 320u);
    EXPECT_EQ(document->sketch().width, 320u);
}

TEST(SetSettingsCommand, MergesAndSettlesUnderItsLabel) {
    App app;
    const Json start = {{"settings", {{"format", "koala"}, {"tone", {{"brightness", 0.25}}}}},
                        {"label", "Brightness"},
                        {"merge", true}};
    (void)ok(app, "set_settings", start);
    Json back = start;
    back["settings"]["tone"]["brightness"] = 0.0;
    // The drag came back where it began: merged, then settled away.
    back["settle"] = true;
    const Reply state = ok(app, "set_settings", back);
    EXPECT_TRUE(labels(state).empty());
    EXPECT_FALSE(state.json["can_undo"].get<bool>());
}

TEST(SetSettingsCommand, TellsWhatFellOutsideTheNewSize) {
    App app;
    (void)ok(app, "set_settings", {{"settings", {{"format", "hires16"}, {"w", 384}}}});
    {
        auto document = app.lock_document();
        Raw::edits(*document).bytes[383] = 1;
    }
    const Reply state = ok(app, "set_settings", {{"settings", {{"format", "hires16"}, {"w", 320}}}});
    EXPECT_EQ(state.json["note"],
              "1 hand-edited pixel fell outside the new size. Undo (Ctrl+Z) brings it back.");
    const Reply undone = ok(app, "undo");
    EXPECT_FALSE(undone.json.contains("note"));
    EXPECT_EQ(app.lock_document()->edits().bytes[383], 1);
}

TEST(SetSheetRolesCommand, PaintedPixelsFollowTheirRole) {
    App app;
    (void)ok(app, "set_settings", {{"settings", {{"format", "sprites"}}}});
    {
        auto document = app.lock_document();
        Raw::edits(*document).bytes[0] = 0;   // painted in $D025
        Raw::edits(*document).bytes[1] = 2;   // painted in the colour $D025 takes
        Raw::edits(*document).bytes[2] = 12;  // the own colour stays
    }
    Json args = {{"settings", {{"format", "sprites"}, {"sprites", {{"colors", {4, 2, 12, 1}}}}}}};
    const Reply state = ok(app, "set_sheet_roles", args);
    EXPECT_EQ(labels(state), (std::vector<std::string>{"Settings", "Sprite colors"}));
    auto document = app.lock_document();
    EXPECT_EQ(document->edits().bytes[0], 2);
    EXPECT_EQ(document->edits().bytes[1], 0);
    EXPECT_EQ(document->edits().bytes[2], 12);
    EXPECT_EQ(document->edits().bytes[3], 255);
}

TEST(RecolorClashesCommand, AnswersWithItsNote) {
    App app;
    (void)ok(app, "set_settings", {{"settings", {{"format", "hires"}}}});
    EXPECT_EQ(ok(app, "recolor_clashes").json["note"], "No cells clash.");
    {
        auto document = app.lock_document();
        for (size_t x = 0; x < 3; ++x) Raw::edits(*document).bytes[x] = 1;
        Raw::edits(*document).bytes[4 * 320 + 4] = 2;
        Raw::edits(*document).bytes[4 * 320 + 5] = 2;
    }
    const Reply state = ok(app, "recolor_clashes");
    EXPECT_EQ(state.json["note"], "2 pixels recolored in 1 cell that clashed (Undo brings them back).");
    EXPECT_EQ(labels(state).back(), "Recolor clashing cells");
    EXPECT_EQ(ok(app, "render").json["clash"], Json::array());
}

// A character picture counts only the cells its encoder repaired: 300
// different clean glyphs put the charset over its limit and outline cells,
// but none of them clashes.
TEST(RecolorClashesCommand, CharacterPicturesCountOnlyRepairedCells) {
    App app;
    (void)ok(app, "set_settings", {{"settings", {{"format", "hireschars"}}}});
    const auto draw = [&](size_t cell, uint32_t bits, uint8_t colour) {
        auto document = app.lock_document();
        zentaril::EditLayer& edits = Raw::edits(*document);
        const size_t across = edits.width / 8;
        const size_t x0 = cell % across * 8, y0 = cell / across * 8;
        for (size_t b = 0; b < 10; ++b)
            if (bits >> b & 1) edits.bytes[(y0 + b / 8) * edits.width + x0 + b % 8] = colour;
    };
    for (size_t cell = 0; cell < 300; ++cell) draw(cell, uint32_t(cell), 1);
    EXPECT_NE(ok(app, "render").json["clash"], Json::array());
    EXPECT_EQ(ok(app, "recolor_clashes").json["note"], "No cells clash.");
    // A third colour in one cell is a clash the encoder repairs.
    draw(301, 0b11, 1);
    draw(301, 0b1100, 2);
    EXPECT_NE(ok(app, "recolor_clashes").json["note"].get<std::string>().find("in 1 cell that clashed"),
              std::string::npos);
}

TEST(RecolorNote, WordsEachCase) {
    EXPECT_EQ(recolor_note(0, 0, true, true), "No sprites clash.");
    EXPECT_EQ(recolor_note(0, 0, false, false), "No cells clash.");
    EXPECT_EQ(recolor_note(12, 0, false, false),
              "12 cells over the limit, but recoloring changes none of their pixels.");
    EXPECT_EQ(recolor_note(1, 3, false, false),
              "3 pixels recolored in 1 cell that clashed (Undo brings them back).");
    EXPECT_EQ(recolor_note(2, 1024, true, true),
              "1,024 pixels in 2 sprites that clashed now hold the colors the C64 showed for them, "
              "as the picture already did (Undo brings them back).");
}

}  // namespace
}  // namespace zentaril_api
