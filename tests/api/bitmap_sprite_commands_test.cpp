#include "api/bitmap_sprite_commands.h"

#include <gtest/gtest.h>

#include <memory>

#include "api/app.h"
#include "app_calls.h"
#include "core/convert/colour/palette.h"
#include "document_access.h"

namespace zentaril_api {
namespace {

using calls::failure;
using calls::ok;
using zentaril::PlacedSprite;

PlacedSprite pinned(int32_t x, int32_t y, size_t pin) { return {x, y, true, 3, pin}; }
PlacedSprite unpinned(int32_t x, int32_t y) { return {x, y, false, 5, std::nullopt}; }

zentaril::KoalaSpritesResult result_of(std::vector<PlacedSprite> sprites, std::vector<uint32_t> ids = {}) {
    zentaril::KoalaSpritesResult r;
    r.picture = zentaril::Picture::filled(320, 200, 0);
    r.sprites = std::move(sprites);
    r.pin_ids = std::move(ids);
    r.palette_lab = zentaril::palette_to_lab(zentaril::colodore_palette());
    r.d025 = 1;
    r.d026 = 2;
    return r;
}

TEST(KsCheckReply, ClampsTheCandidate) {
    const auto empty = result_of({});
    EXPECT_EQ(ks_check_reply(empty, std::nullopt, 5, 3), (Json{{"ok", true}, {"x", 0}, {"y", 0}, {"bumped", 0}}));
    EXPECT_EQ(ks_check_reply(empty, std::nullopt, 320, 300),
              (Json{{"ok", true}, {"x", 296}, {"y", 179}, {"bumped", 0}}));
    const auto one = result_of({unpinned(100, 100)});
    EXPECT_EQ(ks_check_reply(one, 0, 17, 9)["x"], 16);
    EXPECT_EQ(ks_check_reply(one, 0, 17, 9)["y"], 9);
    EXPECT_EQ(ks_check_reply(one, 1, 17, 9),
              (Json{{"ok", false}, {"why", "that sprite isn't there any more (the picture converted again)"}}));
}

TEST(KsCheckReply, PinnedSpritesMayNotBeOverlapped) {
    // The pin of index 1 has the id 12; the pin of index 4 has none listed.
    const auto r = result_of({pinned(100, 100, 1), unpinned(200, 20), pinned(40, 150, 4)}, {7, 12});
    struct Case {
        int32_t x, y;
        const char* why;  // null: fine
    };
    const char* overlap12 = "it would overlap pinned sprite 12 (sprites don't overlap: each pixel belongs to one)";
    for (const Case c : {Case{122, 100, overlap12}, Case{124, 100, nullptr}, Case{100, 120, overlap12},
                         Case{100, 121, nullptr}, Case{76, 80, nullptr}, Case{78, 80, overlap12},
                         Case{50, 160, "it would overlap pinned sprite 5 (sprites don't overlap: each pixel belongs to one)"}}) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        // Given as a centre: the position is 12 and 10 less.
        const Json reply = ks_check_reply(r, std::nullopt, c.x + 12, c.y + 10);
        EXPECT_EQ(reply["x"], c.x);
        EXPECT_EQ(reply["y"], c.y);
        EXPECT_EQ(reply["ok"], c.why == nullptr);
        if (c.why) {
            EXPECT_EQ(reply["why"], c.why);
        }
    }
    // A pinned sprite moved a little is not in its own way.
    EXPECT_EQ(ks_check_reply(r, 0, 104, 102)["ok"], true);
}

TEST(KsCheckReply, CountsTheUnpinnedSpritesItWouldPushAway) {
    const auto r = result_of({unpinned(100, 100), unpinned(130, 100), pinned(0, 0, 0), unpinned(250, 170)});
    EXPECT_EQ(ks_check_reply(r, std::nullopt, 127, 120), (Json{{"ok", true}, {"x", 114}, {"y", 110}, {"bumped", 2}}));
    // Moving unpinned sprite 0 by a few pixels bumps itself.
    EXPECT_EQ(ks_check_reply(r, 0, 104, 100)["bumped"], 1);
    EXPECT_EQ(ks_check_reply(r, 3, 0, 100)["bumped"], 0);
}

TEST(KsCheckReply, TellsThePlannersMessage) {
    std::vector<PlacedSprite> row;
    for (size_t i = 0; i < 8; ++i) row.push_back(pinned(24 * int32_t(i), 0, i));
    const auto r = result_of(row);
    EXPECT_EQ(ks_check_reply(r, std::nullopt, 212, 30),
              (Json{{"ok", false}, {"x", 200}, {"y", 20}, {"why", "more than 8 sprites on a line"}}));
    EXPECT_EQ(ks_check_reply(r, std::nullopt, 212, 33)["ok"], true);
}

// An application whose document holds a converted bitmap-with-sprites
// picture: the solver that makes one plugs in later, so the tests put its
// solution into the document's cache themselves.
void hold_solution(App& app, zentaril::KoalaSpritesResult r, bool multicolor) {
    (void)ok(app, "set_settings", {{"settings", {{"format", multicolor ? "koalaspr" : "hiresspr"}}}});
    auto document = app.lock_document();
    r.multicolor = multicolor;
    r.hires = !multicolor;
    zentaril::Conversion c;
    c.settings = Raw::settings(*document);
    c.picture = r.picture;
    c.solution = std::make_shared<const zentaril::KoalaSpritesSolution>(std::move(r));
    Raw::conversion(*document) = std::move(c);
}

TEST(ElementCommands, BitmapOnlyAndKsCheckNeedABitmapWithSprites) {
    App app;
    (void)ok(app, "set_settings", {{"settings", {{"format", "koala"}}}});
    EXPECT_EQ(failure(app, "bitmap_only", Json::object()), "not a Multicolor or Hires + sprites picture");
    EXPECT_EQ(failure(app, "ks_check", {{"x", 1}, {"y", 2}}), "not a Multicolor or Hires + sprites picture");
    EXPECT_EQ(failure(app, "ks_check", {{"y", 2}}).substr(0, 3), "x: ");
    EXPECT_EQ(failure(app, "ks_check", {{"x", 1}, {"y", 2}, {"k", -1}}).substr(0, 3), "k: ");

    zentaril::KoalaSpritesResult r = result_of({pinned(100, 100, 0)}, {4});
    for (size_t y = 100; y < 121; ++y)
        for (size_t x = 100; x < 124; ++x) r.picture.pixels[y * 320 + x] = 3;
    hold_solution(app, r, true);
    const Reply checked = ok(app, "ks_check", {{"x", 130}, {"y", 120}});
    EXPECT_EQ(checked.json["why"], "it would overlap pinned sprite 4 (sprites don't overlap: each pixel belongs to one)");
    EXPECT_EQ(ok(app, "ks_check", {{"x", 100}, {"y", 101}, {"k", 0}}).json["ok"], true);

    // The sprite's pixels are its own colour: without it the bitmap shows
    // the background; a hand edit outside it stays.
    {
        auto document = app.lock_document();
        Raw::edits(*document) = zentaril::EditLayer::blank(320, 200);
        Raw::edits(*document).bytes[4] = 9;
    }
    const Reply layer = ok(app, "bitmap_only", Json::object());
    EXPECT_EQ(layer.json, (Json{{"w", 320}, {"h", 200}}));
    ASSERT_EQ(layer.bytes.size(), 64000u);
    EXPECT_EQ(layer.bytes[110 * 320 + 110], 0);
    EXPECT_EQ(layer.bytes[4], 9);  // the pair takes its left half's colour
    EXPECT_EQ(layer.bytes[5], 9);
    EXPECT_EQ(layer.bytes[6], 0);
}

}  // namespace
}  // namespace zentaril_api
