#pragma once
// The tests' one door into a document's private state. A test puts the
// document into the state its case needs (a byte edited without a step, a
// cached conversion of another quality, a source with no history) without
// going through operations that would record steps or refresh caches.
#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/document/document.h"

namespace zentaril {

struct DocumentTestAccess {
    static Settings& settings(Document& d) { return d.content_.settings; }
    static std::optional<SourcePicture>& source(Document& d) { return d.content_.source; }
    static std::optional<LostSource>& source_lost(Document& d) { return d.content_.source_lost; }
    static std::optional<ImportedPicture>& imported(Document& d) { return d.content_.imported; }
    static EditLayer& edits(Document& d) { return d.content_.edits; }
    static SketchLayer& sketch(Document& d) { return d.content_.sketch; }
    static std::optional<PaintedRecord>& painted(Document& d) { return d.content_.painted; }
    static std::vector<SavedSelection>& selections(Document& d) { return d.content_.selections; }
    static std::deque<HistoryStep>& undo_steps(Document& d) { return d.undo_steps_; }
    static std::deque<HistoryStep>& redo_steps(Document& d) { return d.redo_steps_; }
    static std::optional<Conversion>& conversion(Document& d) { return d.conversion_; }
    static std::optional<RenderedSource>& rendered_source(Document& d) { return d.rendered_source_; }
    static std::optional<std::filesystem::path>& path(Document& d) { return d.path_; }
    static bool& dirty(Document& d) { return d.dirty_; }
    static HistoryNote& history_note(Document& d) { return d.history_note_; }
};

}  // namespace zentaril

// Short enough to read in a test's set-up: Raw::edits(doc).bytes[5] = 3.
using Raw = zentaril::DocumentTestAccess;
