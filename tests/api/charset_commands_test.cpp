#include "api/charset_commands.h"

#include <gtest/gtest.h>

#include "document_access.h"

namespace zentaril_api {
namespace {

// A blank 32 x 16 charset logo: every cell is the full (all-ink) glyph.
void make_logo(App& app) {
    auto document = app.lock_document();
    Raw::settings(*document).format = zentaril::Format::ecm;
    Raw::settings(*document).w = 32;
    Raw::settings(*document).h = 16;
    Raw::edits(*document) = zentaril::EditLayer::blank(32, 16);
    Raw::conversion(*document).reset();
}

Json glyph_json(uint64_t pattern) {
    Json rows = Json::array();
    for (int k = 0; k < 8; ++k) rows.push_back((pattern >> (8 * k)) & 0xFF);
    return rows;
}

constexpr uint64_t full = ~uint64_t(0);
constexpr uint64_t box = 0xFF818181818181FFull;  // a frame of ink, letter inside
constexpr uint64_t bar = 0x000000FFFF000000ull;  // two ink rows, letter around

size_t history_size(const Json& state) { return state.at("history").size(); }
std::string last_label(const Json& state) { return state.at("history").back().at("label"); }

TEST(CharsetSet, RedrawsAGlyphEverywhereAsOneStepAndUndoesExactly) {
    App app;
    make_logo(app);
    const auto before = app.call("state", Json::object(), {});
    ASSERT_TRUE(before.has_value()) << before.error();

    const auto set = app.call("charset_set", Json{{"pairs", Json::array({Json::array({glyph_json(full), glyph_json(box)})})}}, {});
    ASSERT_TRUE(set.has_value()) << set.error();
    // Eight cells, each with the 36 letter pixels inside the frame.
    EXPECT_EQ(set->json.at("pixels"), 8 * 36);
    EXPECT_EQ(history_size(set->json), history_size(before->json) + 1);
    EXPECT_EQ(last_label(set->json), "Edit character");
    {
        auto document = app.lock_document();
        const auto& bytes = document->edits().bytes;
        EXPECT_EQ(bytes[0], 255);              // the frame stays ink, as converted
        EXPECT_EQ(bytes[1 * 32 + 1], 1);       // inside: a letter pixel
    }

    // Drawing the cells back to what the conversion shows clears the edits.
    const auto back = app.call("charset_set",
                               Json{{"pairs", Json::array({Json::array({glyph_json(box), glyph_json(full)})})},
                                    {"label", "Back"}},
                               {});
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->json.at("pixels"), 8 * 36);
    EXPECT_EQ(last_label(back->json), "Back");
    EXPECT_FALSE(app.lock_document()->edits().has_edit());

    ASSERT_TRUE(app.call("undo", Json::object(), {}).has_value());
    ASSERT_TRUE(app.call("undo", Json::object(), {}).has_value());
    EXPECT_FALSE(app.lock_document()->edits().has_edit());
}

TEST(CharsetSet, PairsThatChangeNothingAndTheFirstPairOfAGlyph) {
    App app;
    make_logo(app);
    const size_t steps = history_size(app.call("state", Json::object(), {})->json);
    const auto unused = app.call("charset_set", Json{{"pairs", Json::array({Json::array({glyph_json(box), glyph_json(bar)})})}}, {});
    ASSERT_TRUE(unused.has_value()) << unused.error();
    EXPECT_EQ(unused->json.at("pixels"), 0);
    EXPECT_EQ(history_size(unused->json), steps);

    const auto twice = app.call("charset_set",
                                Json{{"pairs", Json::array({Json::array({glyph_json(full), glyph_json(bar)}),
                                                            Json::array({glyph_json(full), glyph_json(box)})})}},
                                {});
    ASSERT_TRUE(twice.has_value()) << twice.error();
    EXPECT_EQ(twice->json.at("pixels"), 8 * 48);  // bar: 48 letter pixels a cell
}

TEST(CharsetMerge, LabelsAndRefusals) {
    App app;
    make_logo(app);
    const auto none = app.call("charset_merge", Json{{"from", Json::array({glyph_json(bar)})}, {"into", glyph_json(bar)}}, {});
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_EQ(none->json.at("pixels"), 0);

    ASSERT_TRUE(app.call("charset_set", Json{{"pairs", Json::array({Json::array({glyph_json(full), glyph_json(box)})})}}, {}));
    const auto one = app.call("charset_merge", Json{{"from", Json::array({glyph_json(box)})}, {"into", glyph_json(bar)}}, {});
    ASSERT_TRUE(one.has_value()) << one.error();
    EXPECT_EQ(last_label(one->json), "Merge characters");
    EXPECT_EQ(one->json.at("pixels"), 8 * 36);  // box -> bar: 24 frame pixels and 12 inside a cell
    const auto three = app.call(
        "charset_merge",
        Json{{"from", Json::array({glyph_json(box), glyph_json(bar), glyph_json(0x0F)})}, {"into", glyph_json(full)}}, {});
    ASSERT_TRUE(three.has_value()) << three.error();
    EXPECT_EQ(last_label(three->json), "Merge 3 characters");

    const auto blank = app.call("charset_merge", Json{{"from", Json::array({glyph_json(0)})}, {"into", glyph_json(box)}}, {});
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error(), "the blank and full characters are always in the charset: they can't be merged away");

    struct Case {
        const char* name;
        Json args;
        const char* error;
    };
    Json short_glyph = glyph_json(box);
    short_glyph.erase(7);
    Json big = glyph_json(box);
    big[3] = 300;
    const Case cases[] = {
        {"seven rows", Json{{"pairs", Json::array({Json::array({short_glyph, glyph_json(box)})})}},
         "pairs: invalid length 7, expected an array of length 8"},
        {"a row above 255", Json{{"pairs", Json::array({Json::array({big, glyph_json(box)})})}},
         "pairs: invalid value: integer `300`, expected u8"},
        {"three glyphs a pair", Json{{"pairs", Json::array({Json::array({glyph_json(box), glyph_json(box), glyph_json(box)})})}},
         "pairs: invalid length 3, expected an array of length 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = app.call("charset_set", c.args, {});
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error(), c.error);
    }
    const auto not_array = app.call("charset_merge", Json{{"from", 3}, {"into", glyph_json(box)}}, {});
    ASSERT_FALSE(not_array.has_value());
    EXPECT_TRUE(not_array.error().starts_with("from: invalid type: integer `3`")) << not_array.error();

    App koala;
    const auto other = koala.call("charset_set", Json{{"pairs", Json::array()}}, {});
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), "characters are edited in a charset logo");
}

TEST(EcmSnap, OneCellAllCellsAndTheirArguments) {
    App app;
    make_logo(app);
    const auto outside = app.call("ecm_snap", Json{{"x", 40}, {"y", 0}}, {});
    ASSERT_TRUE(outside.has_value()) << outside.error();
    EXPECT_TRUE(outside->json.is_null());
    const auto none = app.call("ecm_snap", Json{{"all", true}}, {});
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_EQ(none->json, (Json{{"cells", 0}, {"changes", Json::array()}, {"pixels", 0}}));
    const auto refused = app.call("ecm_snap", Json{{"all", false}}, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("x: ")) << refused.error();

    // One letter pixel makes its cell a lone pattern: snapping brings it back
    // to the full glyph every other cell uses.
    {
        auto document = app.lock_document();
        Raw::edits(*document).bytes[3 * 32 + 10] = 1;
    }
    const auto cell = app.call("ecm_snap", Json{{"x", 10}, {"y", 3}}, {});
    ASSERT_TRUE(cell.has_value()) << cell.error();
    EXPECT_EQ(cell->json.at("cx"), 1);
    EXPECT_EQ(cell->json.at("cy"), 0);
    EXPECT_EQ(cell->json.at("changed"), 1);
    EXPECT_EQ(cell->json.at("like"), 7);
    EXPECT_EQ(cell->json.at("px"), Json(std::vector<int>(64, 0)));
    const auto all = app.call("ecm_snap", Json{{"all", true}}, {});
    ASSERT_TRUE(all.has_value()) << all.error();
    EXPECT_EQ(all->json, (Json{{"cells", 1}, {"changes", Json::array({Json::array({3 * 32 + 10, 0})})}, {"pixels", 1}}));
}

}  // namespace
}  // namespace zentaril_api
