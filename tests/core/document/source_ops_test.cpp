#include "core/document/source_ops.h"

#include <gtest/gtest.h>

#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "core/document/document.h"
#include "document_access.h"
#include "document_fixtures.h"

namespace zentaril {
namespace {

using testing::test_pixels;
using testing::test_source;

TEST(JoinNoteItems, ListsWithCommasAndAnd) {
    const std::vector<std::string> none, one{"a"}, two{"a", "b"}, three{"a", "b", "c"};
    EXPECT_EQ(join_note_items(none), "");
    EXPECT_EQ(join_note_items(one), "a");
    EXPECT_EQ(join_note_items(two), "a and b");
    EXPECT_EQ(join_note_items(three), "a, b and c");
    EXPECT_EQ(colour_with_name(6), "6 blue");
    EXPECT_EQ(colour_with_name(11), "11 dark gray");
}

TEST(ReplaceSource, RefitsAFreePlacementToAPictureOfAnotherShape) {
    struct Case {
        const char* name;
        double rotate;
        uint32_t new_w, new_h;
        std::array<double, 4> place;
        bool refitted;
    };
    const Case cases[] = {
        // (300 / 400) / (400 / 300) = 0.5625 of the width, about the centre.
        {"portrait for landscape", 0, 300, 400, {0.21875, 0, 0.78125, 1}, true},
        // A quarter turn swaps both shapes, which gives the inverse factor.
        {"turned a quarter", 90, 300, 400, {-0.38888888888888884, 0, 1.3888888888888888, 1}, true},
        {"same shape", 0, 800, 600, {0, 0, 1, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc(Format::koala);
        Raw::source(doc) = test_source(400, 300);
        Raw::settings(doc).frame.rotate = c.rotate;
        Raw::settings(doc).frame.place = std::array<double, 4>{0, 0, 1, 1};
        Raw::settings(doc) = normalize_settings(Raw::settings(doc));
        const std::array<double, 4> before = *doc.settings().frame.place;
        EXPECT_EQ(doc.replace_source(test_source(c.new_w, c.new_h), "Open source"), c.refitted);
        ASSERT_TRUE(doc.settings().frame.place);
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR((*doc.settings().frame.place)[i], c.place[i], 1e-12);
        ASSERT_EQ(doc.undo_steps().size(), 1u);
        EXPECT_EQ(doc.undo_steps().back().label, "Open source");
        EXPECT_EQ(doc.undo_steps().back().settings.has_value(), c.refitted);
        ASSERT_TRUE(doc.undo());
        EXPECT_EQ(*doc.settings().frame.place, before);
        EXPECT_EQ(doc.source()->pixels->width, 400u);
    }
}

TEST(ReplaceSource, WithoutAPlacementRecordsTheSourceAndThePaintedRecordOnly) {
    Document doc(Format::koala);
    Raw::source(doc) = test_source(40, 30);
    ASSERT_TRUE(doc.set_painted(PaintedRecord{doc.settings(), Quality::fast}));
    ASSERT_TRUE(doc.converted());
    EXPECT_FALSE(doc.replace_source(test_source(30, 40), "Replace source"));
    const HistoryStep& step = doc.undo_steps().back();
    EXPECT_FALSE(step.settings);
    ASSERT_TRUE(step.source);
    ASSERT_TRUE(step.painted);
    EXPECT_FALSE(doc.painted());
    EXPECT_FALSE(Raw::conversion(doc));
    EXPECT_FALSE(Raw::rendered_source(doc));
    ASSERT_TRUE(doc.undo());
    EXPECT_TRUE(doc.painted());
    EXPECT_EQ(doc.source()->pixels->width, 40u);
}

TEST(ReplaceSource, RemovingForgetsALostSourceAndUndoBringsItBack) {
    Document doc(Format::koala);
    Raw::source_lost(doc) = LostSource{"gone.png", {"/x/gone.png"}, std::nullopt};
    EXPECT_FALSE(doc.replace_source(std::nullopt, "Remove source"));
    EXPECT_FALSE(doc.source_lost());
    EXPECT_EQ(doc.undo_steps().size(), 1u);  // recorded although there was no source
    ASSERT_TRUE(doc.undo());
    ASSERT_TRUE(doc.source_lost());
    EXPECT_EQ(doc.source_lost()->name, "gone.png");
    ASSERT_TRUE(doc.redo());
    EXPECT_FALSE(doc.source_lost());
}

// A picture opened again is found in the history and held once.
TEST(ReplaceSource, SharesAPictureTheHistoryHoldsAlready) {
    Document doc(Format::koala);
    const SourcePicture first = test_source(20, 10, 1);
    doc.replace_source(first, "Open source");
    doc.replace_source(test_source(20, 10, 2), "Open source");
    doc.replace_source(test_source(20, 10, 1), "Open source");  // a fresh copy of the first
    EXPECT_EQ(doc.source()->pixels, first.pixels);
}

TEST(Freeze, PinsTheKoalaBackgroundAndCopiesTheShownPicture) {
    Document doc(Format::koala);
    Raw::source(doc) = test_source(64, 48);
    const Settings before = doc.settings();
    auto note = doc.freeze();
    ASSERT_TRUE(note) << note.error();
    ASSERT_TRUE(doc.settings().cells.bg);
    const uint8_t bg = *doc.settings().cells.bg;
    ASSERT_TRUE(*note);
    EXPECT_EQ(**note, "Frozen: the background at " + colour_with_name(bg) +
                          ", so later settings leave the picture as it is.");
    EXPECT_FALSE(doc.edits().bytes.empty());
    EXPECT_TRUE(std::none_of(doc.edits().bytes.begin(), doc.edits().bytes.end(),
                             [](uint8_t b) { return b == EditLayer::no_edit; }));
    ASSERT_EQ(doc.undo_steps().size(), 1u);
    EXPECT_EQ(doc.undo_steps().back().label, "Freeze conversion into edits");
    ASSERT_TRUE(doc.painted());
    EXPECT_EQ(doc.painted()->settings, doc.settings());

    // The shown picture stays what it was under the pinned settings.
    auto shown = doc.edited_picture();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->picture.pixels, doc.edits().bytes);

    // Nothing is left to freeze a second time.
    auto again = doc.freeze();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(doc.undo_steps().size(), 1u);

    // One undo takes back the settings and the edits together.
    ASSERT_TRUE(doc.undo());
    EXPECT_EQ(doc.settings(), before);
    EXPECT_FALSE(doc.edits().has_edit());
    EXPECT_FALSE(doc.painted());
}

TEST(Freeze, OfAHiresPictureRecordsThePixelsWithoutANote) {
    Document doc(Format::hires);
    Raw::source(doc) = test_source(64, 48);
    auto note = doc.freeze();
    ASSERT_TRUE(note) << note.error();
    EXPECT_FALSE(*note);
    ASSERT_EQ(doc.undo_steps().size(), 1u);
    EXPECT_FALSE(doc.undo_steps().back().settings);
    EXPECT_EQ(doc.undo_steps().back().edit_changes.size(), 320u * 200u);
}

}  // namespace
}  // namespace zentaril

namespace zentaril {
namespace {

OpenedPicture koala_file(const PaletteRgb& palette) {
    OpenedPicture opened;
    opened.width = 160;
    opened.height = 200;
    opened.pixels.resize(160 * 200);
    for (size_t i = 0; i < opened.pixels.size(); ++i) opened.pixels[i] = uint8_t(i * 5 % 16);
    opened.read_as = "Koala Painter";
    opened.format = Format::koala;
    opened.palette = palette;
    opened.background = 6;
    return opened;
}

TEST(FromC64Picture, TakesTheFilesSettingsAndPixelsAsHandEdits) {
    const OpenedPicture opened = koala_file(pepto_palette());
    Document doc = Document::from_c64_picture(opened);
    EXPECT_EQ(doc.settings().format, Format::koala);
    EXPECT_EQ(doc.settings().w, 160u);
    EXPECT_EQ(doc.settings().h, 200u);
    EXPECT_EQ(doc.settings().palette, "pepto");
    EXPECT_FALSE(doc.settings().custom_palette);
    EXPECT_EQ(doc.settings().cells.bg, 6);
    EXPECT_EQ(doc.edits().bytes, opened.pixels);
    ASSERT_TRUE(doc.imported());
    EXPECT_EQ(*doc.imported()->picture, doc.edits());
    EXPECT_EQ(doc.imported()->read_as, "Koala Painter");
    EXPECT_EQ(doc.imported()->settings, doc.settings());
    EXPECT_FALSE(doc.dirty() || doc.source() || !doc.undo_steps().empty());
    EXPECT_EQ(doc.sketch().pixels.size(), 32000u);

    EXPECT_EQ(Document::from_c64_picture(koala_file(colodore_palette())).settings().palette, "colodore");
    PaletteRgb own = pepto_palette();
    own[3] = Rgb8{1, 2, 3};
    const Document custom = Document::from_c64_picture(koala_file(own));
    EXPECT_EQ(custom.settings().palette, "custom");
    ASSERT_TRUE(custom.settings().custom_palette);
    EXPECT_EQ(custom.settings().custom_palette->rgb, own);

    // A picture of another size than the settings can hold gives no edits.
    OpenedPicture odd = koala_file(pepto_palette());
    odd.width = 10;
    odd.height = 10;
    odd.pixels.assign(100, 1);
    EXPECT_FALSE(Document::from_c64_picture(odd).edits().has_edit());
}

}  // namespace
}  // namespace zentaril
