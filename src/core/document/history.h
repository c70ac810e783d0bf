#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/document/records.h"
#include "core/picture/layers.h"
#include "core/settings/settings.h"

namespace zentaril {

// One pixel of the hand-edit layer changed by a stroke; the values are 255
// (no edit) or a colour.
struct EditChange {
    uint32_t index = 0;  // row by row in the layer
    uint8_t before = 0;
    uint8_t after = 0;
    friend bool operator==(const EditChange&, const EditChange&) = default;
};

// One pixel of the sketch changed by a stroke, as RGBA values.
struct SketchChange {
    uint32_t index = 0;
    uint32_t before = 0;
    uint32_t after = 0;
    friend bool operator==(const SketchChange&, const SketchChange&) = default;
};

// The value of one part of the document before a change and after it.
template <typename T>
struct Swap {
    T before;
    T after;
};

// Whole sketch layers; no after layer means a blank one of the picture
// size, which a redo makes at the size the picture then has.
struct SketchLayersSwap {
    SketchLayer before;
    std::optional<SketchLayer> after;
};

// One undo and redo entry: the label the History list shows and, for each
// part of the document the change touched, what it was before and after.
// Pixel records (source pictures, selection masks) are shared, never copied.
// The three rarely used parts are kept out of line so that the many small
// stroke steps stay small.
struct HistoryStep {
    std::string label;
    std::optional<Swap<Settings>> settings;
    std::vector<EditChange> edit_changes;
    std::vector<SketchChange> sketch_changes;
    std::optional<Swap<EditLayer>> edit_layers;
    std::optional<Swap<std::vector<SavedSelection>>> selections;
    // Present when the source changed, also when it went to none.
    std::optional<Swap<std::optional<SourcePicture>>> source;
    std::unique_ptr<SketchLayersSwap> sketch_layers;
    std::unique_ptr<PaintedChange> painted;
    std::unique_ptr<Swap<std::optional<LostSource>>> source_lost;
};

// Which way a step is applied.
enum class StepDirection : uint8_t { undo, redo };

// One row of the History list.
struct HistoryEntry {
    std::string label;
    bool done = false;  // applied (on the undo list), else undone
    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// The most steps the undo list keeps.
inline constexpr size_t history_step_limit = 500;
// The most memory the undo list's steps are estimated to hold.
inline constexpr uint64_t history_memory_limit = 512ull * 1024 * 1024;
// What a step costs before its parts are counted.
inline constexpr uint64_t history_step_overhead = 1024;

// The text shown once when the memory limit made the history let old steps go.
inline constexpr std::string_view history_note_text =
    "The oldest undo steps were let go to save memory.";

// The pixel records already counted in one pass of the memory estimate.
using CountedRecords = std::unordered_set<const void*>;

// The estimated memory of one step, from counts and lengths alone (no pixel
// is read). A source picture or selection mask already in `counted` is not
// counted again; the ones counted here go into it. Visiting the steps from
// the newest counts a shared record at the newest step holding it.
[[nodiscard]] uint64_t history_step_memory(const HistoryStep& step, CountedRecords& counted);

// How many of the newest steps fit the memory budget: all of them while
// their estimates, added up from the newest, stay within `limit`; else the
// steps before the one that went over, but always at least the newest.
[[nodiscard]] size_t steps_within_budget(const std::deque<HistoryStep>& steps, uint64_t limit);

// Whether a step holds nothing but a settings change.
[[nodiscard]] bool settings_only(const HistoryStep& step);

// Whether two settings are the same change-wise: every field equal, except
// that the placement rectangles may differ by rounding (each number within
// max(|before|, 1) x 1e-12 of its before value).
[[nodiscard]] bool settings_settle_equal(const Settings& before, const Settings& after);

}  // namespace zentaril
