// Undo steps opened as a scope: what a command changes between
// `begin_step` and `commit` is one step, and nothing at all when the step is
// not committed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/convert/colour/normalize.h"
#include "core/document/document.h"
#include "document_access.h"

namespace zentaril {
namespace {

std::shared_ptr<const DecodedPicture> gradient(uint32_t w, uint32_t h) {
    auto pixels = std::make_shared<DecodedPicture>();
    pixels->width = w;
    pixels->height = h;
    pixels->pixels.resize(size_t(w) * h * 4);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        pixels->pixels[4 * i] = uint8_t(i * 3);
        pixels->pixels[4 * i + 1] = uint8_t(i / w * 5);
        pixels->pixels[4 * i + 2] = uint8_t(i % w * 7);
        pixels->pixels[4 * i + 3] = 255;
    }
    return pixels;
}

// Everything the user made, to compare a document with itself before and
// after; the pixel records are compared by what they hold.
struct Made {
    Settings settings;
    std::optional<std::vector<uint8_t>> source;
    EditLayer edits;
    SketchLayer sketch;
    std::optional<PaintedRecord> painted;
    std::vector<std::string> selections;
    friend bool operator==(const Made&, const Made&) = default;
};

Made made(const Document& doc) {
    Made m{doc.settings(), std::nullopt, doc.edits(), doc.sketch(), doc.painted(), {}};
    if (doc.source()) m.source = doc.source()->pixels->pixels;
    for (const SavedSelection& s : doc.selections()) m.selections.push_back(s.name);
    return m;
}

std::vector<EditPixel> stroke(uint32_t first, uint32_t count, uint8_t colour) {
    std::vector<EditPixel> pixels;
    for (uint32_t i = 0; i < count; ++i) pixels.push_back({first + 13 * i, uint8_t((colour + i) % 16)});
    return pixels;
}

std::vector<SketchPixel> scribble(uint32_t first, uint32_t count, uint8_t alpha) {
    std::vector<SketchPixel> pixels;
    for (uint32_t i = 0; i < count; ++i)
        pixels.push_back({first + 11 * i, {uint8_t(i), 90, uint8_t(200 - i), alpha}});
    return pixels;
}

Settings resized(const Document& doc, Format format, uint64_t w, uint64_t h) {
    Settings s = doc.settings();
    s.format = format;
    s.w = w;
    s.h = h;
    return normalize_settings(s);
}

// A document with some history, a redo step and a little of everything.
Document worked_document() {
    Document doc(Format::koala);
    doc.paint("Pen", stroke(100, 30, 2));
    doc.paint_sketch("Sketch", scribble(50, 20, 255));
    std::vector<uint8_t> mask(160 * 200, 0);
    for (size_t i = 0; i < 4000; ++i) mask[i] = 1;
    EXPECT_TRUE(doc.save_selection("Top", 160, 200, 2, 1, mask));
    doc.paint("Pen", stroke(7000, 10, 5));
    EXPECT_TRUE(doc.undo());  // one step to redo
    return doc;
}

using Change = std::function<void(Document&)>;

struct Case {
    const char* name;
    std::vector<Change> changes;
};

// Sequences that mix pixel changes with whole layers and picture sizes,
// the folds a scope must get exactly right.
std::vector<Case> cases() {
    const auto pen = [](uint32_t at, uint8_t colour) {
        return Change([=](Document& d) { d.paint("Pen", stroke(at, 25, colour)); });
    };
    const auto sketch = [](uint32_t at, uint8_t alpha) {
        return Change([=](Document& d) { d.paint_sketch("Sketch", scribble(at, 25, alpha)); });
    };
    const auto size = [](Format format, uint64_t w, uint64_t h) {
        return Change([=](Document& d) { d.set_settings(resized(d, format, w, h), "Size", false); });
    };
    const Change erase_sketch = [](Document& d) {
        std::vector<SketchPixel> all;
        for (uint32_t i = 0; i < d.sketch().pixels.size(); ++i) all.push_back({i, {0, 0, 0, 0}});
        d.paint_sketch("Eraser", all);
    };
    const Change clear_sketch = [](Document& d) { d.clear_sketch("Clear sketch"); };
    const Change clear_edits = [](Document& d) { d.clear_edits("Clear edits"); };
    const Change brighter = [](Document& d) {
        Settings s = d.settings();
        s.tone.brightness += 0.125f;
        d.set_settings(s, "Brightness", true);
    };
    const Change open_source = [](Document& d) {
        d.replace_source(SourcePicture{"g.png", "/tmp/g.png", gradient(40, 25)}, "Open source");
    };
    const Change remove_source = [](Document& d) { d.replace_source(std::nullopt, "Remove source"); };
    const Change freeze = [](Document& d) { ASSERT_TRUE(d.freeze()); };
    const Change drop_selection = [](Document& d) { d.delete_selection("top"); };
    const Change edits_and_settings = [](Document& d) {
        Settings s = d.settings();
        s.tone.contrast = 1.25f;
        EditLayer layer = EditLayer::blank(d.settings().w, d.settings().h);
        layer.bytes[5] = 9;
        d.set_settings_and_edits(s, std::move(layer), "Import");
    };
    return {
        {"strokes only", {pen(10, 1), pen(12, 3), sketch(3, 255), pen(10, 7)}},
        {"settings merged and plain", {brighter, brighter, pen(40, 4)}},
        {"changes, then a new size", {pen(10, 1), sketch(3, 255), size(Format::hires, 320, 200)}},
        {"a new size, then changes", {size(Format::hires, 320, 200), pen(60000, 2), sketch(60000, 255)}},
        {"a sketch erased, then a new size",
         {sketch(3, 255), erase_sketch, size(Format::hires, 320, 200), sketch(40000, 255)}},
        {"a new size with no sketch, then a sketch past the old size",
         {erase_sketch, size(Format::hires, 320, 200), sketch(50000, 255)}},
        {"there and back", {size(Format::hires, 320, 200), sketch(3, 200), pen(9, 9),
                            size(Format::koala, 160, 200), pen(9, 1)}},
        {"whole layers between strokes",
         {sketch(3, 255), clear_sketch, sketch(5, 128), pen(3, 3), clear_edits, pen(4, 4)}},
        {"edits and settings as one", {pen(10, 1), edits_and_settings, pen(11, 2)}},
        {"a source opened, frozen and removed", {open_source, freeze, pen(30, 6), remove_source}},
        {"selections and sizes", {drop_selection, size(Format::hires, 320, 100), pen(5, 5)}},
    };
}

TEST(UndoStep, ACommittedStepUndoesAndRedoesAllOfItsChangesAtOnce) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Document doc = worked_document();
        const Made before = made(doc);
        const size_t steps = doc.undo_steps().size();
        const uint64_t revision = doc.revision();
        {
            auto step = doc.begin_step("Many things");
            for (const Change& change : c.changes) change(doc);
            step.commit();
        }
        const Made after = made(doc);
        ASSERT_NE(after, before);
        ASSERT_EQ(doc.undo_steps().size(), steps + 1);
        EXPECT_EQ(doc.undo_steps().back().label, "Many things");
        EXPECT_TRUE(doc.redo_steps().empty());
        EXPECT_EQ(doc.revision(), revision + 1);

        ASSERT_TRUE(doc.undo());
        EXPECT_EQ(made(doc), before);
        ASSERT_TRUE(doc.redo());
        EXPECT_EQ(made(doc), after);
        // The older steps are untouched by the fold.
        ASSERT_TRUE(doc.undo());
        ASSERT_TRUE(doc.undo());
        ASSERT_TRUE(doc.redo());
        EXPECT_EQ(made(doc), before);
    }
}

TEST(UndoStep, AStepNotCommittedPutsEverythingBackAndRecordsNothing) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Document doc = worked_document();
        Raw::dirty(doc) = false;
        const Made before = made(doc);
        const std::vector<HistoryEntry> history = doc.history();
        const uint64_t revision = doc.revision();
        {
            auto step = doc.begin_step("Abandoned");
            for (const Change& change : c.changes) change(doc);
            EXPECT_TRUE(step.holds_changes());
        }
        EXPECT_EQ(made(doc), before);
        EXPECT_EQ(doc.history(), history);  // the redo step is kept too
        EXPECT_EQ(doc.revision(), revision);
        EXPECT_FALSE(doc.dirty());
        // The document goes on as if nothing had happened.
        ASSERT_TRUE(doc.redo());
        ASSERT_TRUE(doc.undo());
        EXPECT_EQ(made(doc), before);
    }
}

TEST(UndoStep, ChangingNothingRecordsNothing) {
    Document doc = worked_document();
    const std::vector<HistoryEntry> history = doc.history();
    {
        auto step = doc.begin_step("Nothing");
        doc.paint("Pen", {});
        doc.clear_sketch("Clear sketch");
        doc.clear_sketch("Clear sketch");  // the second one finds nothing to clear
        EXPECT_TRUE(step.holds_changes());
    }
    {
        auto step = doc.begin_step("Nothing");
        doc.paint("Pen", {});
        EXPECT_FALSE(step.holds_changes());
        step.commit();
    }
    EXPECT_EQ(doc.history(), history);
}

TEST(UndoStep, AStepOpenedInsideAnotherJoinsIt) {
    Document doc(Format::koala);
    {
        auto outer = doc.begin_step("Outer");
        doc.paint("Pen", stroke(1, 5, 1));
        {
            auto inner = doc.begin_step("Inner");
            doc.paint("Pen", stroke(2, 5, 2));
            inner.commit();
        }
        EXPECT_TRUE(doc.undo_steps().empty());  // the inner commit records nothing yet
        doc.paint("Pen", stroke(3, 5, 3));
        outer.commit();
    }
    ASSERT_EQ(doc.undo_steps().size(), 1u);
    EXPECT_EQ(doc.undo_steps().back().label, "Outer");
    ASSERT_TRUE(doc.undo());
    EXPECT_FALSE(doc.edits().has_edit());
}

TEST(UndoStep, KeepsTheRecordedStepsOutOfItsChanges) {
    // A merging settings change and a settle inside an open step never
    // reach the step recorded before it.
    Document doc(Format::koala);
    Settings s = doc.settings();
    s.tone.brightness = 0.25f;
    doc.set_settings(s, "Brightness", true);
    const Settings first = doc.settings();
    {
        auto step = doc.begin_step("Brightness");
        s.tone.brightness = 0.5f;
        doc.set_settings(s, "Brightness", true);
        doc.settle_step("Brightness");
        step.relabel("Brighter still");
        step.commit();
    }
    ASSERT_EQ(doc.undo_steps().size(), 2u);
    EXPECT_EQ(doc.undo_steps()[0].settings->after, first);
    EXPECT_EQ(doc.undo_steps()[1].label, "Brighter still");
    ASSERT_TRUE(doc.undo());
    EXPECT_EQ(doc.settings(), first);
}

TEST(UndoStep, ACommittedStepKeepsTheHistoryBound) {
    Document doc(Format::koala);
    for (size_t i = 0; i < history_step_limit; ++i) doc.paint("Pen", stroke(uint32_t(i), 1, uint8_t(i % 15 + 1)));
    ASSERT_EQ(doc.undo_steps().size(), history_step_limit);
    {
        auto step = doc.begin_step("Two strokes");
        doc.paint("Pen", stroke(9000, 3, 4));
        doc.paint("Pen", stroke(9100, 3, 5));
        EXPECT_EQ(doc.undo_steps().size(), history_step_limit);
        step.commit();
    }
    EXPECT_EQ(doc.undo_steps().size(), history_step_limit);
    EXPECT_EQ(doc.undo_steps().back().label, "Two strokes");
    EXPECT_EQ(doc.undo_steps().front().edit_changes.front().index, 1u);  // the oldest went
}

}  // namespace
}  // namespace zentaril
