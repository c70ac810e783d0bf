#include "api/stroke_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "api/app.h"
#include "app_calls.h"
#include "document_access.h"

namespace zentaril_api {
namespace {

using zentaril::EditPixel;
using zentaril::SketchPixel;

const char* const changed_size =
    "The picture changed size before this stroke landed, so it wasn't painted. Draw it again.";

std::vector<uint8_t> paint_record(uint32_t index, uint8_t colour) {
    return {uint8_t(index), uint8_t(index >> 8), uint8_t(index >> 16), uint8_t(index >> 24),
            colour};
}

using calls::call;

TEST(StrokeBodies, CutIntoWholeRecords) {
    std::vector<uint8_t> body = paint_record(0x01020304, 7);
    const std::vector<uint8_t> second = paint_record(1000, 255);
    body.insert(body.end(), second.begin(), second.end());
    body.push_back(0xAA);
    body.push_back(0xBB);  // 12 bytes: two records and two left over
    EXPECT_EQ(paint_body_pixels(body),
              (std::vector<EditPixel>{{0x01020304, 7}, {1000, 255}}));
    EXPECT_TRUE(paint_body_pixels(std::vector<uint8_t>(4, 1)).empty());

    const std::vector<uint8_t> sketch = {0x2A, 0, 0, 0, 10, 20, 30, 40,
                                         0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 9};
    EXPECT_EQ(sketch_body_pixels(sketch),
              (std::vector<SketchPixel>{{42, {10, 20, 30, 40}}, {0xFFFFFFFF, {1, 2, 3, 4}}}));
    EXPECT_TRUE(sketch_body_pixels(std::vector<uint8_t>(7, 1)).empty());
}

TEST(PaintCommand, PaintsTheBodyAndAnswersWithTheState) {
    App app;
    // Index 1000 on the 160 x 200 Koala picture is pixel (40, 6).
    std::vector<uint8_t> body = paint_record(1000, 3);
    body.push_back(0);
    body.push_back(0);
    auto reply = call(app, "paint", Json{{"label", "Pen"}, {"size", {160, 200}}}, body);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->json["edits"], 1);
    EXPECT_EQ(reply->json["history"].back()["label"], "Pen");
    EXPECT_EQ(app.lock_document()->edits().bytes[6 * 160 + 40], 3);

    // Bytes 2A 00 00 00 FF erase the hand edit of pixel 42.
    ASSERT_TRUE(call(app, "paint", nullptr, paint_record(42, 9)));
    reply = call(app, "paint", nullptr, {0x2A, 0, 0, 0, 0xFF});
    ASSERT_TRUE(reply);
    EXPECT_EQ(app.lock_document()->edits().bytes[42], 255);
    EXPECT_EQ(reply->json["history"].back()["label"], "Paint");
    EXPECT_EQ(reply->json["history"].size(), 3u);
}

TEST(PaintCommand, RefusesAStrokeForAnotherSizeOrABadArgument) {
    struct Case {
        const char* name;
        const char* command;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"paint for another size", "paint", Json{{"size", {320, 200}}}, changed_size},
        {"sketch for another size", "sketch_paint", Json{{"size", {160, 199}}}, changed_size},
        {"size of one number", "paint", Json{{"size", {160}}},
         "size: invalid length 1, expected a tuple of size 2"},
        {"size as a map", "sketch_paint", Json{{"size", {{"w", 160}}}},
         "size: invalid type: map, expected a tuple of size 2"},
        {"label as a number", "paint", Json{{"label", 5}},
         "label: invalid type: integer `5`, expected a string"},
        {"refined as text", "paint", Json{{"refined", "no"}},
         "refined: invalid type: string \"no\", expected a boolean"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        std::vector<uint8_t> body = paint_record(0, 1);
        body.insert(body.end(), {1, 2, 3});  // a whole sketch record too
        auto reply = call(app, c.command, c.args, body);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.error);
        auto document = app.lock_document();
        EXPECT_TRUE(document->undo_steps().empty());
        EXPECT_FALSE(document->edits().has_edit());
        EXPECT_TRUE(document->sketch().is_empty());
    }
}

TEST(SketchPaintCommand, ShortBodyChangesNothing) {
    App app;
    auto reply = call(app, "sketch_paint", Json{{"size", {160, 200}}}, std::vector<uint8_t>(7, 1));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->json["sketch"], 0);
    EXPECT_EQ(reply->json["dirty"], false);
    reply = call(app, "sketch_paint", nullptr, {5, 0, 0, 0, 1, 2, 3, 255});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->json["sketch"], 1);
    EXPECT_EQ(reply->json["history"].back()["label"], "Sketch");
}

TEST(ClearCommands, RecordOnlyWhatChanges) {
    App app;
    auto reply = call(app, "clear_edits", nullptr);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->json["history"].empty());
    reply = call(app, "sketch_clear", nullptr);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->json["history"].empty());

    ASSERT_TRUE(call(app, "paint", nullptr, paint_record(7, 1)));
    ASSERT_TRUE(call(app, "sketch_paint", nullptr, {7, 0, 0, 0, 1, 2, 3, 4}));
    reply = call(app, "clear_edits", nullptr);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->json["edits"], 0);
    EXPECT_EQ(reply->json["history"].back()["label"], "Clear edits");
    reply = call(app, "sketch_clear", nullptr);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->json["sketch"], 0);
    EXPECT_EQ(reply->json["history"].back()["label"], "Clear sketch");
    reply = call(app, "undo", nullptr);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->json["sketch"], 1);
}

// The refined argument false drops the held best-quality result so that the
// stroke lands on the fast picture; missing, null or true keeps it.
TEST(PaintCommand, RefinedFalseDropsTheRefinedResult) {
    struct Case {
        const char* name;
        Json refined;
        bool kept;
    };
    const Case cases[] = {{"missing", Json(), true},
                          {"true", true, true},
                          {"false", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        {
            auto document = app.lock_document();
            ASSERT_TRUE(document->converted());
            // Stands for a refinement: a result made at best quality while
            // the settings ask for fast.
            Raw::conversion(*document)->settings.quality = zentaril::Quality::best;
        }
        Json args = Json::object();
        if (!c.refined.is_null()) args["refined"] = c.refined;
        ASSERT_TRUE(call(app, "paint", args, paint_record(3, 1)));
        auto document = app.lock_document();
        EXPECT_EQ(Raw::conversion(*document).has_value(), c.kept);
        ASSERT_TRUE(document->painted());
        EXPECT_EQ(document->painted()->quality,
                  c.kept ? zentaril::Quality::best : zentaril::Quality::fast);
    }
}

}  // namespace
}  // namespace zentaril_api
