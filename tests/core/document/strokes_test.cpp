#include "core/document/strokes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/document/document.h"
#include "document_access.h"
#include "document_fixtures.h"

namespace zentaril {
namespace {

std::vector<EditPixel> edit_stroke(std::initializer_list<EditPixel> pixels) { return pixels; }

SketchPixel sketch_pixel(uint32_t index, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return {index, {r, g, b, a}};
}

// The layer value of a sketch colour, in the layer's memory order.
uint32_t rgba_value(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint32_t value = 0;
    const uint8_t bytes[4] = {r, g, b, a};
    std::memcpy(&value, bytes, 4);
    return value;
}

using testing::test_source;

TEST(Paint, StoresColoursAndErasesOnRealPictures) {
    struct Case {
        const char* name;
        Format format;
        std::vector<EditPixel> stroke;
        std::vector<std::pair<uint32_t, uint8_t>> stored;  // index, byte after the stroke
        size_t changes;
    };
    const Case cases[] = {
        {"koala: one colour", Format::koala, {{1000, 7}}, {{1000, 7}}, 1},
        {"koala: colour 0x1F keeps its low four bits", Format::koala, {{3, 0x1F}}, {{3, 15}}, 1},
        {"koala: the last pixel", Format::koala, {{31999, 2}}, {{31999, 2}}, 1},
        {"koala: one past the last pixel is skipped, the rest applies", Format::koala,
         {{32000, 1}, {4, 9}}, {{4, 9}}, 1},
        {"koala: 255 on an unedited pixel changes nothing", Format::koala, {{8, 255}}, {{8, 255}}, 0},
        {"koala: painted then erased in one stroke", Format::koala, {{8, 3}, {8, 255}},
         {{8, 255}}, 2},
        {"hires: red then blue on one pixel", Format::hires, {{5, 2}, {5, 6}}, {{5, 6}}, 2},
        {"hires: the same colour twice is one change", Format::hires, {{64000 - 1, 1}, {63999, 1}},
         {{63999, 1}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc(c.format);
        doc.paint("Paint", c.stroke);
        for (auto [index, byte] : c.stored) EXPECT_EQ(doc.edits().bytes[index], byte);
        if (c.changes == 0) {
            EXPECT_TRUE(doc.undo_steps().empty());
            EXPECT_FALSE(doc.dirty());
            EXPECT_EQ(doc.revision(), 0u);
            EXPECT_FALSE(doc.painted());
            continue;
        }
        ASSERT_EQ(doc.undo_steps().size(), 1u);
        EXPECT_EQ(doc.undo_steps().back().label, "Paint");
        EXPECT_EQ(doc.undo_steps().back().edit_changes.size(), c.changes);
        EXPECT_TRUE(doc.dirty());
        EXPECT_EQ(doc.revision(), 1u);
        // Undo gives every pixel back its value from before the stroke.
        EXPECT_TRUE(doc.undo());
        EXPECT_EQ(doc.edits(), EditLayer::blank(doc.settings().w, doc.settings().h));
    }
}

TEST(Paint, ErasingAnEditShowsTheConversionAgain) {
    Document doc(Format::koala);
    doc.paint("Paint", edit_stroke({{42, 5}}));
    doc.paint("Erase", edit_stroke({{42, 255}}));
    EXPECT_EQ(doc.edits().bytes[42], 255);
    ASSERT_EQ(doc.undo_steps().size(), 2u);
    EXPECT_EQ(doc.undo_steps().back().edit_changes,
              (std::vector<EditChange>{{42, 5, 255}}));
}

// Undo and redo over a long random run must give back every layer exactly
// as it was after each step, even where strokes cross each other.
TEST(Paint, UndoAndRedoRestoreEveryLayerByteForByte) {
    Document doc(Format::hires);
    std::mt19937 random(12);
    std::vector<EditLayer> edits{doc.edits()};
    std::vector<SketchLayer> sketches{doc.sketch()};
    for (int step = 0; step < 60; ++step) {
        if (random() % 3 == 0) {
            std::vector<SketchPixel> stroke;
            for (int i = 0; i < 50; ++i)
                stroke.push_back(sketch_pixel(uint32_t(random() % 700), uint8_t(random()),
                                              uint8_t(random()), uint8_t(random()),
                                              uint8_t(random() % 3 * 127)));
            doc.paint_sketch("Sketch", stroke);
        } else if (random() % 10 == 0) {
            doc.clear_sketch("Clear sketch");
        } else {
            std::vector<EditPixel> stroke;
            for (int i = 0; i < 80; ++i)
                stroke.push_back({uint32_t(random() % 700), uint8_t(random() % 17 == 16 ? 255 : random())});
            doc.paint("Paint", stroke);
        }
        if (doc.undo_steps().size() == edits.size()) {
            edits.push_back(doc.edits());
            sketches.push_back(doc.sketch());
        }
        ASSERT_EQ(doc.undo_steps().size() + 1, edits.size());
    }
    for (size_t n = edits.size() - 1; n-- > 0;) {
        ASSERT_TRUE(doc.undo());
        ASSERT_EQ(doc.edits(), edits[n]) << "after undoing to " << n;
        ASSERT_EQ(doc.sketch(), sketches[n]) << "after undoing to " << n;
    }
    for (size_t n = 1; n < edits.size(); ++n) {
        ASSERT_TRUE(doc.redo());
        ASSERT_EQ(doc.edits(), edits[n]) << "after redoing to " << n;
        ASSERT_EQ(doc.sketch(), sketches[n]) << "after redoing to " << n;
    }
}

TEST(Paint, AStrokeOnTheRefinedPicturePinsIt) {
    Document doc(Format::koala);
    Raw::source(doc) = test_source();
    auto refined = doc.refine();
    ASSERT_TRUE(refined) << refined.error();
    ASSERT_TRUE(*refined);

    doc.paint("Paint", edit_stroke({{10, 1}}));
    ASSERT_TRUE(doc.undo_steps().back().painted);
    EXPECT_FALSE(doc.undo_steps().back().painted->before);
    ASSERT_TRUE(doc.painted());
    EXPECT_EQ(doc.painted()->quality, Quality::best);
    EXPECT_EQ(doc.painted()->settings, doc.settings());

    // The same settings again: the record stays, so no painted change.
    doc.paint("Paint", edit_stroke({{11, 1}}));
    EXPECT_FALSE(doc.undo_steps().back().painted);
    // With the cache emptied, the pin in force still decides.
    Raw::conversion(doc).reset();
    doc.paint("Paint", edit_stroke({{12, 1}}));
    EXPECT_FALSE(doc.undo_steps().back().painted);
    EXPECT_EQ(doc.painted()->quality, Quality::best);
}

TEST(Paint, AStrokeOnTheFastPictureRecordsFastQuality) {
    Document doc(Format::chunky80);
    ASSERT_TRUE(doc.converted());
    doc.paint("Paint", edit_stroke({{0, 4}}));
    ASSERT_TRUE(doc.painted());
    EXPECT_EQ(doc.painted()->quality, Quality::fast);
    // Without a cached conversion and without a pin of best quality, fast.
    Document fresh(Format::koala);
    fresh.paint("Paint", edit_stroke({{0, 4}}));
    ASSERT_TRUE(fresh.painted());
    EXPECT_EQ(fresh.painted()->quality, Quality::fast);
    EXPECT_FALSE(Raw::conversion(fresh));  // a stroke converts nothing
}

TEST(PaintSketch, StoresColoursAndEmptiesOnAlphaZero) {
    Document doc(Format::koala);
    // Alpha 0 on an empty pixel: nothing to record.
    doc.paint_sketch("Sketch", std::vector{sketch_pixel(7, 10, 20, 30, 0)});
    EXPECT_TRUE(doc.undo_steps().empty());
    EXPECT_FALSE(doc.dirty());

    doc.paint_sketch("Sketch", std::vector{sketch_pixel(7, 10, 20, 30, 200),
                                           sketch_pixel(32000, 1, 1, 1, 255)});
    EXPECT_EQ(doc.sketch().pixels[7], rgba_value(10, 20, 30, 200));
    ASSERT_EQ(doc.undo_steps().size(), 1u);
    EXPECT_EQ(doc.undo_steps().back().sketch_changes,
              (std::vector<SketchChange>{{7, 0, rgba_value(10, 20, 30, 200)}}));
    EXPECT_FALSE(doc.painted());  // the sketch is never converted

    doc.paint_sketch("Rub out", std::vector{sketch_pixel(7, 10, 20, 30, 0)});
    EXPECT_EQ(doc.sketch().pixels[7], 0u);
    EXPECT_EQ(doc.undo_steps().back().label, "Rub out");
    ASSERT_TRUE(doc.undo());
    EXPECT_EQ(doc.sketch().pixels[7], rgba_value(10, 20, 30, 200));
}

TEST(ClearEdits, ReturnsToNoEditsWithoutAnImportedPicture) {
    Document doc(Format::koala);
    doc.clear_edits("Clear edits");
    EXPECT_TRUE(doc.undo_steps().empty());
    EXPECT_FALSE(doc.dirty());

    doc.paint("Paint", edit_stroke({{9, 1}, {3, 2}}));
    doc.clear_edits("Clear edits");
    ASSERT_EQ(doc.undo_steps().size(), 2u);
    EXPECT_EQ(doc.undo_steps().back().label, "Clear edits");
    EXPECT_EQ(doc.undo_steps().back().edit_changes,
              (std::vector<EditChange>{{3, 2, 255}, {9, 1, 255}}));  // in increasing order
    EXPECT_FALSE(doc.edits().has_edit());
}

TEST(ClearEdits, GivesBackTheImportedPicturesPixels) {
    Document doc(Format::hires);
    EditLayer file = EditLayer::blank(doc.settings().w, doc.settings().h);
    for (size_t i = 0; i < file.bytes.size(); i += 3) file.bytes[i] = uint8_t(i % 16);
    Raw::imported(doc) = ImportedPicture{doc.settings(), "pic.art", "Art Studio", std::nullopt,
                                   std::make_shared<const EditLayer>(file)};
    Raw::edits(doc) = file;  // a document made from the file starts with its pixels as edits

    doc.paint("Paint", edit_stroke({{0, 9}, {1, 9}, {2, 255}}));
    doc.clear_edits("Clear edits");
    EXPECT_EQ(doc.edits(), file);
    EXPECT_EQ(doc.undo_steps().back().edit_changes.size(), 2u);  // pixel 2 was 255 already
    doc.clear_edits("Clear edits");
    EXPECT_EQ(doc.undo_steps().size(), 2u);  // nothing left to clear
}

TEST(ClearSketch, RecordsOnlyAVisibleSketchAndUndoBringsItBack) {
    Document doc(Format::koala);
    doc.clear_sketch("Clear sketch");
    EXPECT_TRUE(doc.undo_steps().empty());

    doc.paint_sketch("Sketch", std::vector{sketch_pixel(100, 1, 2, 3, 4)});
    const SketchLayer drawn = doc.sketch();
    doc.clear_sketch("Clear sketch");
    EXPECT_TRUE(doc.sketch().is_empty());
    EXPECT_EQ(doc.sketch().width, 160u);
    ASSERT_EQ(doc.undo_steps().size(), 2u);
    ASSERT_TRUE(doc.undo_steps().back().sketch_layers);
    EXPECT_FALSE(doc.undo_steps().back().sketch_layers->after);

    ASSERT_TRUE(doc.undo());
    EXPECT_EQ(doc.sketch(), drawn);
    ASSERT_TRUE(doc.redo());
    EXPECT_EQ(doc.sketch(), SketchLayer::blank(160, 200));
}

}  // namespace
}  // namespace zentaril
