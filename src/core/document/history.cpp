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

// A part two steps both changed goes from the older one's before value to
// the newer one's after value; the value between them is dropped.
template <typename Part>
void join_part(Part& older, Part& newer) {
    if (older && newer) older->after = std::move(newer->after);
    else if (newer) older = std::move(newer);
}

bool changes_size(const HistoryStep& step) {
    return step.settings && (step.settings->before.w != step.settings->after.w ||
                             step.settings->before.h != step.settings->after.h);
}

// A layer as it was before these pixel changes, newest change undone first.
EditLayer edits_before(EditLayer layer, const std::vector<EditChange>& changes) {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) layer.bytes[it->index] = it->before;
    return layer;
}

SketchLayer sketch_before(SketchLayer layer, const std::vector<SketchChange>& changes) {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) layer.pixels[it->index] = it->before;
    return layer;
}

// The sketch a step started from, as undoing it leaves it: its whole before
// layer, a blank one of the earlier size when the step changed the size
// without carrying the sketch (it showed nothing then), else `after` with
// the step's pixel changes undone.
SketchLayer sketch_at_start(const HistoryStep& step, SketchLayer after) {
    if (step.sketch_layers) return step.sketch_layers->before;
    if (changes_size(step)) return SketchLayer::blank(step.settings->before.w, step.settings->before.h);
    return sketch_before(std::move(after), step.sketch_changes);
}

EditLayer edits_at_start(const HistoryStep& step, EditLayer after) {
    if (step.edit_layers) return step.edit_layers->before;
    return edits_before(std::move(after), step.edit_changes);
}

// Folds `newer`, recorded right after `older`, into `older`, so that undoing
// the one step does what undoing the two did. `edits` and `sketch` are the
// document's layers after `newer`. Pixel changes are kept as changes while
// both steps have only changes at one picture size; otherwise the layers
// are kept whole, since changes at one size cannot be applied to a layer of
// another.
void fold_step(HistoryStep& older, HistoryStep& newer, const EditLayer& edits,
               const SketchLayer& sketch) {
    if (older.edit_layers || newer.edit_layers) {
        EditLayer start = edits_at_start(older, edits_at_start(newer, edits));
        EditLayer end = newer.edit_layers ? std::move(newer.edit_layers->after) : edits;
        older.edit_layers = Swap<EditLayer>{std::move(start), std::move(end)};
        older.edit_changes.clear();
    } else {
        older.edit_changes.insert(older.edit_changes.end(), newer.edit_changes.begin(),
                                  newer.edit_changes.end());
    }

    const bool any_sketch_changes = !older.sketch_changes.empty() || !newer.sketch_changes.empty();
    if (older.sketch_layers || newer.sketch_layers ||
        (any_sketch_changes && (changes_size(older) || changes_size(newer)))) {
        SketchLayer start = sketch_at_start(older, sketch_at_start(newer, sketch));
        std::optional<SketchLayer> end =
            newer.sketch_layers ? std::move(newer.sketch_layers->after) : std::optional{sketch};
        older.sketch_layers =
            std::make_unique<SketchLayersSwap>(SketchLayersSwap{std::move(start), std::move(end)});
        older.sketch_changes.clear();
    } else {
        older.sketch_changes.insert(older.sketch_changes.end(), newer.sketch_changes.begin(),
                                    newer.sketch_changes.end());
    }

    join_part(older.settings, newer.settings);
    join_part(older.selections, newer.selections);
    join_part(older.source, newer.source);
    join_part(older.painted, newer.painted);
    join_part(older.source_lost, newer.source_lost);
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

uint64_t Document::source_picture_bytes() const {
    CountedRecords counted;
    uint64_t total = source_bytes(content_.source, counted);
    for (const auto* steps : {&undo_steps_, &redo_steps_})
        for (const HistoryStep& step : *steps)
            if (step.source)
                total += source_bytes(step.source->before, counted) + source_bytes(step.source->after, counted);
    return total;
}

UndoStep Document::begin_step(std::string_view label) {
    if (open_step_) return UndoStep(*this, false);
    open_step_.emplace();
    open_step_->label = std::string(label);
    open_step_->dirty_before = dirty_;
    return UndoStep(*this, true);
}

void Document::fold_into_open_step(HistoryStep step) {
    OpenStep& open = *open_step_;
    if (!open.holds_changes) {
        open.gathered = std::move(step);
        open.holds_changes = true;
        return;
    }
    fold_step(open.gathered, step, content_.edits, content_.sketch);
}

void Document::close_step(bool commit) {
    if (!open_step_) return;
    OpenStep open = std::move(*open_step_);
    open_step_.reset();
    if (!open.holds_changes) return;
    if (commit) {
        open.gathered.label = std::move(open.label);
        push_step(std::move(open.gathered));
        return;
    }
    // Nothing was recorded yet: the revision, the redo list and the history
    // bounds are untouched, so putting the values back is all there is.
    swap_step(open.gathered, StepDirection::undo);
    dirty_ = open.dirty_before;
}

UndoStep::~UndoStep() {
    if (open_) close(false);
}

void UndoStep::commit() {
    if (open_) close(true);
}

void UndoStep::relabel(std::string_view label) {
    if (open_ && document_->open_step_) document_->open_step_->label = std::string(label);
}

bool UndoStep::holds_changes() const {
    return open_ && document_->open_step_ && document_->open_step_->holds_changes;
}

void UndoStep::close(bool commit) {
    open_ = false;
    if (outermost_) document_->close_step(commit);
}

void Document::push_step(HistoryStep step) {
    merge_open_ = false;
    if (open_step_) {
        fold_into_open_step(std::move(step));
        return;
    }
    revision_ += 1;
    undo_steps_.push_back(std::move(step));
    redo_steps_.clear();
    if (undo_steps_.size() > history_step_limit) undo_steps_.pop_front();

    const size_t keep = steps_within_budget(undo_steps_, history_memory_limit);
    if (keep < undo_steps_.size()) {
        undo_steps_.erase(undo_steps_.begin(), undo_steps_.end() - ptrdiff_t(keep));
        if (history_note_ == HistoryNote::never) history_note_ = HistoryNote::due;
    }
    dirty_ = true;
}

void Document::swap_step(const HistoryStep& step, StepDirection direction) {
    const bool undoing = direction == StepDirection::undo;
    if (step.settings) {
        content_.settings = pick(*step.settings, direction);
        conversion_.reset();
    }
    if (step.edit_layers) content_.edits = pick(*step.edit_layers, direction);
    if (undoing) {
        for (auto it = step.edit_changes.rbegin(); it != step.edit_changes.rend(); ++it)
            content_.edits.bytes[it->index] = it->before;
    } else {
        for (const EditChange& change : step.edit_changes) content_.edits.bytes[change.index] = change.after;
    }
    if (step.source) {
        content_.source = pick(*step.source, direction);
        conversion_.reset();
        drop_rendered_source();
    }
    if (step.painted) content_.painted = undoing ? step.painted->before : step.painted->after;
    if (step.source_lost) content_.source_lost = pick(*step.source_lost, direction);

    // Hand edits painted at these very settings stay on the conversion they
    // were painted on: a cached result of the other quality must go.
    if (content_.painted && content_.painted->settings == content_.settings && content_.edits.has_edit()) {
        const bool want_best =
            content_.settings.quality == Quality::best || content_.painted->quality == Quality::best;
        const bool have_best = conversion_ && conversion_->settings.quality == Quality::best;
        if (want_best != have_best) conversion_.reset();
    }

    if (step.sketch_layers) {
        if (undoing)
            content_.sketch = step.sketch_layers->before;
        else if (step.sketch_layers->after)
            content_.sketch = *step.sketch_layers->after;
        else
            content_.sketch = SketchLayer::blank(content_.settings.w, content_.settings.h);
    }
    if (undoing) {
        for (auto it = step.sketch_changes.rbegin(); it != step.sketch_changes.rend(); ++it)
            content_.sketch.pixels[it->index] = it->before;
    } else {
        for (const SketchChange& change : step.sketch_changes)
            content_.sketch.pixels[change.index] = change.after;
    }
    if (content_.sketch.width != content_.settings.w || content_.sketch.height != content_.settings.h)
        content_.sketch = SketchLayer::blank(content_.settings.w, content_.settings.h);
    if (step.selections) content_.selections = pick(*step.selections, direction);
    dirty_ = true;
}

bool Document::undo() {
    if (undo_steps_.empty()) return false;
    HistoryStep step = std::move(undo_steps_.back());
    undo_steps_.pop_back();
    merge_open_ = false;
    swap_step(step, StepDirection::undo);
    redo_steps_.push_back(std::move(step));
    return true;
}

bool Document::redo() {
    if (redo_steps_.empty()) return false;
    HistoryStep step = std::move(redo_steps_.back());
    redo_steps_.pop_back();
    merge_open_ = false;
    swap_step(step, StepDirection::redo);
    undo_steps_.push_back(std::move(step));
    return true;
}

void Document::go_to(size_t done) {
    while (undo_steps_.size() > done) (void)undo();
    while (undo_steps_.size() < done && !redo_steps_.empty()) (void)redo();
}

void Document::settle_step(std::string_view label) {
    if (open_step_ || undo_steps_.empty()) return;
    const HistoryStep& newest = undo_steps_.back();
    if (newest.label != label || !settings_only(newest)) return;
    if (settings_settle_equal(newest.settings->before, newest.settings->after)) {
        undo_steps_.pop_back();
        merge_open_ = false;
    }
}

std::vector<HistoryEntry> Document::history() const {
    std::vector<HistoryEntry> entries;
    entries.reserve(undo_steps_.size() + redo_steps_.size());
    for (const HistoryStep& step : undo_steps_) entries.push_back({step.label, true});
    for (auto it = redo_steps_.rbegin(); it != redo_steps_.rend(); ++it)
        entries.push_back({it->label, false});
    return entries;
}

}  // namespace zentaril
