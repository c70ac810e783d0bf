#include <gtest/gtest.h>

#include <memory>

#include "core/document/document.h"
#include "document_access.h"

namespace zentaril {
namespace {

HistoryStep labelled(std::string label) {
    HistoryStep step;
    step.label = std::move(label);
    return step;
}

std::shared_ptr<const DecodedPicture> picture_of(size_t pixel_bytes);
HistoryStep source_step(std::shared_ptr<const DecodedPicture> before,
                        std::shared_ptr<const DecodedPicture> after);

// A step whose estimate is exactly `bytes`: its own 1024 and a source
// picture of its own holding the rest.
HistoryStep step_of(uint64_t bytes) {
    return source_step(nullptr, picture_of(size_t(bytes - history_step_overhead)));
}

// A step that holds a source picture of `pixel_bytes` bytes, shared.
std::shared_ptr<const DecodedPicture> picture_of(size_t pixel_bytes) {
    auto picture = std::make_shared<DecodedPicture>();
    picture->pixels.resize(pixel_bytes);
    return picture;
}

HistoryStep source_step(std::shared_ptr<const DecodedPicture> before,
                        std::shared_ptr<const DecodedPicture> after) {
    HistoryStep step = labelled("Open source");
    step.source.emplace();
    if (before) step.source->before = SourcePicture{"a.png", "a.png", std::move(before)};
    if (after) step.source->after = SourcePicture{"b.png", "b.png", std::move(after)};
    return step;
}

// A one-pixel stroke of the hand-edit layer.
HistoryStep paint(uint32_t index, uint8_t before, uint8_t after) {
    HistoryStep step = labelled("Paint");
    step.edit_changes.push_back({index, before, after});
    return step;
}

TEST(PushStep, KeepsAtMostFiveHundredStepsWithoutTheNote) {
    Document document(Format::koala);
    for (int i = 0; i < 501; ++i) document.push_step(labelled(std::to_string(i)));
    ASSERT_EQ(document.undo_steps().size(), 500u);
    EXPECT_EQ(document.undo_steps().front().label, "1");
    EXPECT_EQ(document.undo_steps().back().label, "500");
    EXPECT_EQ(document.history_note(), HistoryNote::never);
    EXPECT_EQ(document.revision(), 501u);
    EXPECT_TRUE(document.dirty());
}

TEST(StepsWithinBudget, KeepsTheNewestStepsThatFit) {
    // A scaled-down budget: the rule is the same at any limit, and the real
    // one would need half a gigabyte of pixels in every case.
    const uint64_t limit = 100'000;
    struct Case {
        const char* name;
        std::vector<uint64_t> sizes;  // oldest first
        size_t kept;
    };
    const std::vector<Case> cases = {
        {"exactly the budget keeps all", {50'000, 50'000}, 2},
        {"one byte over drops the oldest", {50'000, 50'001}, 1},
        {"a step alone over the budget stays", {1024, limit + 1}, 1},
        {"three small and one large", {1024, 1024, 1024, limit - 1024}, 2},
        {"nothing to count", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::deque<HistoryStep> steps;
        for (uint64_t size : c.sizes) steps.push_back(step_of(size));
        EXPECT_EQ(steps_within_budget(steps, limit), c.kept);
    }
}

TEST(StepsWithinBudget, CountsASharedPictureAtTheNewestStepOnly) {
    auto shared = picture_of(60'000);
    std::deque<HistoryStep> steps;
    steps.push_back(source_step(nullptr, shared));
    steps.push_back(source_step(shared, shared));
    steps.push_back(source_step(shared, nullptr));
    EXPECT_EQ(steps_within_budget(steps, 64'000), 3u);
    steps.push_front(step_of(40'000));
    EXPECT_EQ(steps_within_budget(steps, 64'000), 3u);
}

TEST(HistoryStepMemory, CountsASharedPictureOnceAtTheNewestStep) {
    auto shared = picture_of(1000);
    const HistoryStep older = source_step(nullptr, shared);
    const HistoryStep newer = source_step(shared, picture_of(50));
    CountedRecords counted;
    EXPECT_EQ(history_step_memory(newer, counted), 1024u + 1000 + 50);
    EXPECT_EQ(history_step_memory(older, counted), 1024u);
}

TEST(HistoryStepMemory, AddsEveryKindOfPart) {
    HistoryStep step = labelled("Settings");
    step.edit_changes.resize(3);
    step.sketch_changes.resize(2);
    step.edit_layers = Swap<EditLayer>{EditLayer::blank(10, 10), EditLayer::blank(20, 10)};
    step.sketch_layers = std::make_unique<SketchLayersSwap>(SketchLayersSwap{SketchLayer::blank(4, 4), {}});
    auto mask = std::make_shared<const std::vector<uint8_t>>(64, 1);
    SavedSelection selection{"a", mask, 8, 8, {1, 1}};
    step.selections = Swap<std::vector<SavedSelection>>{{selection}, {selection, selection}};
    CountedRecords counted;
    EXPECT_EQ(history_step_memory(step, counted), 1024u + 24 + 24 + 300 + 64 + 64);
}

TEST(PushStep, SharedSourcesDoNotExhaustTheBudget) {
    // Reopening one picture many times shares its pixels: each step costs
    // its overhead only, so nothing is let go.
    Document document(Format::koala);
    auto big = picture_of(size_t(history_memory_limit / 16));
    for (int i = 0; i < 20; ++i) document.push_step(source_step(big, big));
    EXPECT_EQ(document.undo_steps().size(), 20u);
    EXPECT_EQ(document.history_note(), HistoryNote::never);
}

TEST(UndoRedo, EmptyListsChangeNothing) {
    Document document(Format::koala);
    EXPECT_FALSE(document.undo());
    EXPECT_FALSE(document.redo());
    EXPECT_FALSE(document.dirty());
}

TEST(UndoRedo, UndoMarksDirtyAndKeepsTheRevision) {
    Document document(Format::koala);
    Raw::edits(document).bytes[0] = 5;
    document.push_step(paint(0, 255, 5));
    Raw::dirty(document) = false;
    ASSERT_TRUE(document.undo());
    EXPECT_EQ(document.edits().bytes[0], 255);
    EXPECT_TRUE(document.dirty());
    EXPECT_EQ(document.revision(), 1u);
    ASSERT_TRUE(document.redo());
    EXPECT_EQ(document.edits().bytes[0], 5);
    EXPECT_EQ(document.revision(), 1u);
}

TEST(UndoRedo, AStrokeTouchingAPixelTwiceUndoesToTheFirstValue) {
    Document document(Format::koala);
    HistoryStep step = labelled("Paint");
    step.edit_changes = {{7, 255, 3}, {7, 3, 9}};
    step.sketch_changes = {{2, 0, 0xFF0000FFu}, {2, 0xFF0000FFu, 0x80FFFFFFu}};
    Raw::edits(document).bytes[7] = 9;
    Raw::sketch(document).pixels[2] = 0x80FFFFFFu;
    document.push_step(std::move(step));
    document.undo();
    EXPECT_EQ(document.edits().bytes[7], 255);
    EXPECT_EQ(document.sketch().pixels[2], 0u);
    document.redo();
    EXPECT_EQ(document.edits().bytes[7], 9);
    EXPECT_EQ(document.sketch().pixels[2], 0x80FFFFFFu);
}

TEST(UndoRedo, RecordingAfterAnUndoEmptiesRedo) {
    Document document(Format::koala);
    document.push_step(paint(0, 255, 1));
    document.push_step(paint(1, 255, 2));
    document.undo();
    ASSERT_EQ(document.redo_steps().size(), 1u);
    document.push_step(paint(2, 255, 3));
    EXPECT_TRUE(document.redo_steps().empty());
}

TEST(UndoRedo, ClearSketchComesBackAndRedoesBlankAtTheCurrentSize) {
    Document document(Format::koala);
    Raw::sketch(document).pixels[10] = 0xFF112233u;
    HistoryStep step = labelled("Clear sketch");
    step.sketch_layers = std::make_unique<SketchLayersSwap>(SketchLayersSwap{document.sketch(), {}});
    Raw::sketch(document) = SketchLayer::blank(160, 200);
    document.push_step(std::move(step));
    document.undo();
    EXPECT_EQ(document.sketch().pixels[10], 0xFF112233u);
    document.redo();
    EXPECT_EQ(document.sketch(), SketchLayer::blank(160, 200));
}

TEST(UndoRedo, ASettingsStepEmptiesTheConversionAndResizesTheSketch) {
    Document document(Format::koala);
    ASSERT_TRUE(document.converted());
    Settings before = document.settings();
    Settings after = Document(Format::hires).settings();
    HistoryStep step = labelled("Settings");
    step.settings = Swap<Settings>{before, after};
    step.edit_layers = Swap<EditLayer>{document.edits(), EditLayer::blank(320, 200)};
    Raw::settings(document) = after;
    Raw::edits(document) = EditLayer::blank(320, 200);
    Raw::sketch(document) = SketchLayer::blank(320, 200);
    document.push_step(std::move(step));
    document.undo();
    EXPECT_EQ(document.settings(), before);
    EXPECT_FALSE(Raw::conversion(document));
    EXPECT_EQ(document.edits().width, 160u);
    EXPECT_EQ(document.sketch().width, 160u);
    EXPECT_EQ(document.sketch().height, 200u);
}

TEST(UndoRedo, SourceAndRecordsSwapWhole) {
    Document document(Format::koala);
    auto pixels = picture_of(16);
    HistoryStep step = source_step(nullptr, pixels);
    step.source_lost = std::make_unique<Swap<std::optional<LostSource>>>();
    step.source_lost->before = LostSource{"gone.png", {"gone.png"}, std::nullopt};
    step.painted = std::make_unique<PaintedChange>();
    step.painted->after = PaintedRecord{document.settings(), Quality::best};
    Raw::source(document) = step.source->after;
    Raw::painted(document) = step.painted->after;
    document.push_step(std::move(step));
    document.undo();
    EXPECT_FALSE(document.source());
    EXPECT_FALSE(document.painted());
    ASSERT_TRUE(document.source_lost());
    EXPECT_EQ(document.source_lost()->name, "gone.png");
    document.redo();
    ASSERT_TRUE(document.source());
    EXPECT_EQ(document.source()->pixels, pixels);  // shared, not copied
    EXPECT_FALSE(document.source_lost());
}

TEST(UndoRedo, APaintedPinDropsAConversionOfTheOtherQuality) {
    // Edits painted over the refined conversion: a fast result in the cache
    // is not what they were painted on.
    Document document(Format::koala);
    ASSERT_TRUE(document.converted());
    Raw::edits(document).bytes[0] = 1;
    HistoryStep step = labelled("Paint");
    step.edit_changes = {{0, 255, 1}};
    step.painted = std::make_unique<PaintedChange>();
    step.painted->after = PaintedRecord{document.settings(), Quality::best};
    Raw::painted(document) = step.painted->after;
    document.push_step(std::move(step));
    document.undo();
    EXPECT_TRUE(Raw::conversion(document));  // no pin after the undo
    document.redo();
    EXPECT_FALSE(Raw::conversion(document));
}

TEST(GoTo, UndoesAndRedoesToTheTarget) {
    Document document(Format::koala);
    for (uint32_t i = 0; i < 3; ++i) {
        Raw::edits(document).bytes[i] = uint8_t(i);
        document.push_step(paint(i, 255, uint8_t(i)));
    }
    document.go_to(0);
    EXPECT_TRUE(document.undo_steps().empty());
    EXPECT_EQ(document.edits(), EditLayer::blank(160, 200));
    document.go_to(2);
    EXPECT_EQ(document.undo_steps().size(), 2u);
    EXPECT_EQ(document.edits().bytes[1], 1);
    EXPECT_EQ(document.edits().bytes[2], 255);
    document.go_to(99);
    EXPECT_EQ(document.undo_steps().size(), 3u);
    EXPECT_TRUE(document.redo_steps().empty());
}

TEST(History, ListsAppliedStepsThenTheNextToRedoFirst) {
    Document document(Format::koala);
    document.push_step(labelled("a"));
    document.push_step(labelled("b"));
    document.push_step(labelled("c"));
    document.push_step(labelled("d"));
    document.undo();
    document.undo();
    const std::vector<HistoryEntry> expected = {
        {"a", true}, {"b", true}, {"c", false}, {"d", false}};
    EXPECT_EQ(document.history(), expected);
}

TEST(SettleStep, DropsOnlyASettingsStepThatEndsWhereItBegan) {
    Settings placed = Document(Format::koala).settings();
    placed.frame.place = std::array<double, 4>{0.1, 0.2, 0.9, 0.8};
    Settings nudged = placed;
    (*nudged.frame.place)[2] += 1e-13;
    Settings moved = placed;
    (*moved.frame.place)[2] += 1e-6;
    Settings other = placed;
    other.tone.brightness += 1.0f;
    Settings unplaced = placed;
    unplaced.frame.place.reset();

    struct Case {
        const char* name;
        std::string label;
        Settings after;
        bool with_edit;
        bool dropped;
    };
    const std::vector<Case> cases = {
        {"placement rounding only", "Settings", nudged, false, true},
        {"same settings", "Settings", placed, false, true},
        {"placement moved", "Settings", moved, false, false},
        {"another field", "Settings", other, false, false},
        {"placement gone", "Settings", unplaced, false, false},
        {"another label", "Zoom", nudged, false, false},
        {"also changed the edits", "Settings", nudged, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document document(Format::koala);
        HistoryStep step = labelled(c.label);
        step.settings = Swap<Settings>{placed, c.after};
        if (c.with_edit) step.edit_changes = {{0, 255, 1}};
        document.push_step(std::move(step));
        Raw::redo_steps(document).push_back(labelled("kept"));
        Raw::dirty(document) = false;
        document.settle_step("Settings");
        EXPECT_EQ(document.undo_steps().empty(), c.dropped);
        EXPECT_EQ(document.redo_steps().size(), 1u);
        EXPECT_FALSE(document.dirty());
        EXPECT_EQ(document.revision(), 1u);
    }
}

TEST(SettleStep, NothingHappensOnAnEmptyList) {
    Document document(Format::koala);
    document.settle_step("Settings");
    EXPECT_TRUE(document.undo_steps().empty());
}

}  // namespace
}  // namespace zentaril
