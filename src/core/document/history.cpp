#include "core/document/history.h"

#include <algorithm>
#include <cmath>

#include "core/document/document.h"

namespace zentaril {
namespace {

// Counts a shared record's bytes the first time a pass meets it.
uint64_t count_once(const void* record, size_t bytes, CountedRecords& counted) {
    if (record == nullptr || !counted.insert(record).second) return 0;
    return bytes;
}

uint64_t source_bytes(const std::optional<SourcePicture>& source, CountedRecords& counted) {
    if (!source || !source->pixels) return 0;
    return count_once(source->pixels.get(), source->pixels->pixels.size(), counted);
}

uint64_t selection_bytes(const std::vector<SavedSelection>& list, CountedRecords& counted) {
    uint64_t total = 0;
    for (const SavedSelection& selection : list)
        if (selection.mask) total += count_once(selection.mask.get(), selection.mask->size(), counted);
    return total;
}

template <typename T>
const T& pick(const Swap<T>& swap, StepDirection direction) {
    return direction == StepDirection::undo ? swap.before : swap.after;
}

}  // namespace

uint64_t history_step_memory(const HistoryStep& step, CountedRecords& counted) {
    uint64_t total = history_step_overhead;
    total += 8 * uint64_t(step.edit_changes.size());
    total += 12 * uint64_t(step.sketch_changes.size());
    if (step.edit_layers)
        total += step.edit_layers->before.bytes.size() + step.edit_layers->after.bytes.size();
    if (step.sketch_layers) {
        const size_t after = step.sketch_layers->after ? step.sketch_layers->after->pixels.size() : 0;
        total += 4 * (uint64_t(step.sketch_layers->before.pixels.size()) + after);
    }
    if (step.source) {
        total += source_bytes(step.source->before, counted);
        total += source_bytes(step.source->after, counted);
    }
    if (step.selections) {
        total += selection_bytes(step.selections->before, counted);
        total += selection_bytes(step.selections->after, counted);
    }
    return total;
}

size_t steps_within_budget(const std::deque<HistoryStep>& steps, uint64_t limit) {
    // Newest first, so that a record shared by several steps is counted at
    // the newest one; the pass stops at the first step past the budget.
    CountedRecords counted;
    uint64_t total = 0;
    const size_t count = steps.size();
    for (size_t i = 0; i < count; ++i) {
        total += history_step_memory(steps[count - 1 - i], counted);
        if (total > limit) return std::max<size_t>(i, 1);
    }
    return count;
}

bool settings_only(const HistoryStep& step) {
    return step.settings && step.edit_changes.empty() && step.sketch_changes.empty() &&
           !step.edit_layers && !step.selections && !step.source && !step.sketch_layers &&
           !step.painted && !step.source_lost;
}

bool settings_settle_equal(const Settings& before, const Settings& after) {
    const auto& a = before.frame.place;
    const auto& b = after.frame.place;
    if (a.has_value() != b.has_value()) return false;
    if (a) {
        for (size_t i = 0; i < 4; ++i) {
            const double was = (*a)[i];
            // A NaN never compares within the tolerance, so it counts as a change.
            if (!(std::abs((*b)[i] - was) <= std::max(std::abs(was), 1.0) * 1e-12)) return false;
        }
    }
    Settings x = before;
    Settings y = after;
    x.frame.place.reset();
    y.frame.place.reset();
    return x == y;
}

void Document::push_step(HistoryStep step) {
    revision += 1;
    undo_steps.push_back(std::move(step));
    redo_steps.clear();
    if (undo_steps.size() > history_step_limit) undo_steps.pop_front();

    const size_t keep = steps_within_budget(undo_steps, history_memory_limit);
    if (keep < undo_steps.size()) {
        undo_steps.erase(undo_steps.begin(), undo_steps.end() - ptrdiff_t(keep));
        if (history_note == HistoryNote::never) history_note = HistoryNote::due;
    }
    dirty = true;
}

void Document::swap_step(const HistoryStep& step, StepDirection direction) {
    const bool undoing = direction == StepDirection::undo;
    if (step.settings) {
        settings = pick(*step.settings, direction);
        conversion.reset();
    }
    if (step.edit_layers) edits = pick(*step.edit_layers, direction);
    if (undoing) {
        for (auto it = step.edit_changes.rbegin(); it != step.edit_changes.rend(); ++it)
            edits.bytes[it->index] = it->before;
    } else {
        for (const EditChange& change : step.edit_changes) edits.bytes[change.index] = change.after;
    }
    if (step.source) {
        source = pick(*step.source, direction);
        conversion.reset();
        rendered_source.reset();
    }
    if (step.painted) painted = undoing ? step.painted->before : step.painted->after;
    if (step.source_lost) source_lost = pick(*step.source_lost, direction);

    // Hand edits painted at these very settings stay on the conversion they
    // were painted on: a cached result of the other quality must go.
    if (painted && painted->settings == settings && edits.has_edit()) {
        const bool want_best =
            settings.quality == Quality::best || painted->quality == Quality::best;
        const bool have_best = conversion && conversion->settings.quality == Quality::best;
        if (want_best != have_best) conversion.reset();
    }

    if (step.sketch_layers) {
        if (undoing)
            sketch = step.sketch_layers->before;
        else if (step.sketch_layers->after)
            sketch = *step.sketch_layers->after;
        else
            sketch = SketchLayer::blank(settings.w, settings.h);
    }
    if (undoing) {
        for (auto it = step.sketch_changes.rbegin(); it != step.sketch_changes.rend(); ++it)
            sketch.pixels[it->index] = it->before;
    } else {
        for (const SketchChange& change : step.sketch_changes)
            sketch.pixels[change.index] = change.after;
    }
    if (sketch.width != settings.w || sketch.height != settings.h)
        sketch = SketchLayer::blank(settings.w, settings.h);
    if (step.selections) selections = pick(*step.selections, direction);
    dirty = true;
}

bool Document::undo() {
    if (undo_steps.empty()) return false;
    HistoryStep step = std::move(undo_steps.back());
    undo_steps.pop_back();
    swap_step(step, StepDirection::undo);
    redo_steps.push_back(std::move(step));
    return true;
}

bool Document::redo() {
    if (redo_steps.empty()) return false;
    HistoryStep step = std::move(redo_steps.back());
    redo_steps.pop_back();
    swap_step(step, StepDirection::redo);
    undo_steps.push_back(std::move(step));
    return true;
}

void Document::go_to(size_t done) {
    while (undo_steps.size() > done) (void)undo();
    while (undo_steps.size() < done && !redo_steps.empty()) (void)redo();
}

void Document::settle_step(std::string_view label) {
    if (undo_steps.empty()) return;
    const HistoryStep& newest = undo_steps.back();
    if (newest.label != label || !settings_only(newest)) return;
    if (settings_settle_equal(newest.settings->before, newest.settings->after)) undo_steps.pop_back();
}

std::vector<HistoryEntry> Document::history() const {
    std::vector<HistoryEntry> entries;
    entries.reserve(undo_steps.size() + redo_steps.size());
    for (const HistoryStep& step : undo_steps) entries.push_back({step.label, true});
    for (auto it = redo_steps.rbegin(); it != redo_steps.rend(); ++it)
        entries.push_back({it->label, false});
    return entries;
}

}  // namespace zentaril
