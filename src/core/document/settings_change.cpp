// Changes of the conversion settings, and what they do to the hand work: a
// new picture size carries the hand edits, the sketch and the saved
// selections over to the new geometry, and the note tells what fell outside.
#include "core/document/settings_change.h"

#include <fmt/format.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <span>

#include "core/convert/colour/format_info.h"
#include "core/convert/frame.h"
#include "core/convert/colour/normalize.h"
#include "core/document/document.h"
#include "core/document/layer_remap.h"
#include "core/document/selections.h"
#include "core/export/count_text.h"

namespace zentaril {
namespace {

// The note's numbers: with a comma every three digits.
std::string count_text(uint64_t n) { return note_text::format_count(n); }

// "{n} {adjective}pixel{s}": a count of one takes the singular.
std::string pixel_phrase(uint64_t n, std::string_view adjective) {
    return fmt::format("{} {}pixel{}", count_text(n), adjective, n == 1 ? "" : "s");
}

uint64_t count_edits(const EditLayer& layer) {
    return uint64_t(std::count_if(layer.bytes.begin(), layer.bytes.end(),
                                  [](uint8_t b) { return b != EditLayer::no_edit; }));
}

bool has_visible_pixel(const SketchLayer& sketch) {
    return std::any_of(sketch.pixels.begin(), sketch.pixels.end(),
                       [](uint32_t p) { return (p >> 24) != 0; });
}

// Every saved selection carried to the new geometry in its place in the
// list: first brought to the old picture's geometry, as loading it there
// would, then remapped like the hand edits. A selection that cannot be made
// at the new size stays as it was.
std::vector<SavedSelection> remap_selections(const std::vector<SavedSelection>& list,
                                             const Settings& old, const Settings& now,
                                             const LayerRemap& plan) {
    const FormatInfo& a = format_info(old.format);
    const FormatInfo& b = format_info(now.format);
    std::vector<SavedSelection> out = list;
    tbb::parallel_for(size_t(0), list.size(), [&](size_t i) {
        const SavedSelection& selection = list[i];
        const bool at_old = selection.w == old.w && selection.h == old.h &&
                            selection.px[0] == a.px_w && selection.px[1] == a.px_h &&
                            selection.mask && selection.mask->size() == old.w * old.h;
        std::vector<uint8_t> resized;
        if (!at_old) resized = resize_selection_mask(selection, old.w, old.h, a.px_w, a.px_h);
        const std::span<const uint8_t> mask = at_old ? std::span<const uint8_t>(*selection.mask)
                                                     : std::span<const uint8_t>(resized);
        auto made = make_saved_selection(
            selection.name, now.w, now.h, b.px_w, b.px_h,
            remap_layer_bytes(mask, plan, old.w, now.w, now.h, 0));
        if (made) out[i] = std::move(*made);
    });
    return out;
}

}  // namespace

std::optional<std::string> edits_scaled_note(const SettingsChangeReport& report) {
    if (report.scaled) {
        std::string head =
            report.imported_name
                ? fmt::format("The pixels of {} were scaled with the picture: {} became {}",
                              *report.imported_name, pixel_phrase(report.edited_before, ""),
                              count_text(report.edited_after))
                : fmt::format("Hand edits were scaled with the picture: {} became {}",
                              pixel_phrase(report.edited_before, "edited "),
                              count_text(report.edited_after));
        std::string outside;
        if (report.edits_outside != 0)
            outside = fmt::format(" ({} fell outside the new size)", count_text(report.edits_outside));
        std::string sketch;
        if (report.sketch_outside != 0)
            sketch = fmt::format("; {} fell outside it", pixel_phrase(report.sketch_outside, "sketch "));
        return fmt::format("{}{}{}. Undo (Ctrl+Z) brings them back as painted.", head, outside, sketch);
    }
    const uint64_t e = report.edits_outside;
    const uint64_t s = report.sketch_outside;
    if (e == 0 && s == 0) return std::nullopt;
    const std::string edits = report.imported_name
                                  ? fmt::format("{} of {}", pixel_phrase(e, ""), *report.imported_name)
                                  : pixel_phrase(e, "hand-edited ");
    std::string subject;
    if (s == 0)
        subject = edits;
    else if (e == 0)
        subject = pixel_phrase(s, "sketch ");
    else
        subject = fmt::format("{} and {}", edits, pixel_phrase(s, "sketch "));
    return fmt::format("{} fell outside the new size. Undo (Ctrl+Z) brings {} back.", subject,
                       e + s == 1 ? "it" : "them");
}

Settings Document::settings_for_change(const Settings& wanted) const {
    Settings next = normalize_settings(wanted);
    if (content_.source && content_.source->pixels) {
        // A change of format, size, aspect or angle keeps the placed source
        // where it was on the screen.
        if (auto place = carry_place(content_.settings, next, content_.source->pixels->width, content_.source->pixels->height)) {
            next.frame.place = *place;
            next = normalize_settings(next);
        }
    }
    return next;
}

SettingsChangeReport Document::set_settings(const Settings& wanted, std::string_view label,
                                            bool merge) {
    SettingsChangeReport report;
    Settings next = settings_for_change(wanted);
    if (next == content_.settings) return report;

    Settings old = std::exchange(content_.settings, std::move(next));
    conversion_.reset();

    HistoryStep step;
    step.label = std::string(label);
    const bool remap = old.w != content_.settings.w || old.h != content_.settings.h;
    if (remap) {
        SourceSize source_size;
        if (content_.source && content_.source->pixels) source_size = std::pair<uint64_t, uint64_t>{content_.source->pixels->width, content_.source->pixels->height};
        const LayerRemap plan = plan_layer_remap(old, content_.settings, source_size);

        // Hand edits: the whole layers go into the step, so that undo puts
        // back every byte, also those no new pixel took.
        EditLayer old_edits = std::move(content_.edits);
        const uint64_t edited_before = count_edits(old_edits);
        if (edited_before != 0) {
            content_.edits = EditLayer{remap_layer_bytes(old_edits.bytes, plan, old_edits.width, content_.settings.w,
                                                content_.settings.h, EditLayer::no_edit),
                              content_.settings.w, content_.settings.h};
            report.edits_outside = count_outside_edits(old_edits, plan);
            if (plan.scaled) {
                report.scaled = true;
                report.edited_before = edited_before;
                report.edited_after = count_edits(content_.edits);
            }
        } else {
            content_.edits = EditLayer::blank(content_.settings.w, content_.settings.h);
        }
        step.edit_layers = Swap<EditLayer>{std::move(old_edits), content_.edits};

        // The sketch: an empty one is simply made anew at the new size, and
        // the step does not carry it.
        if (has_visible_pixel(content_.sketch)) {
            SketchLayer old_sketch = std::move(content_.sketch);
            content_.sketch = remap_sketch(old_sketch, plan);
            report.sketch_outside = count_outside_sketch(old_sketch, plan);
            step.sketch_layers = std::make_unique<SketchLayersSwap>(
                SketchLayersSwap{std::move(old_sketch), content_.sketch});
        } else {
            content_.sketch = SketchLayer::blank(content_.settings.w, content_.settings.h);
        }

        if (!content_.selections.empty()) {
            std::vector<SavedSelection> moved = remap_selections(content_.selections, old, content_.settings, plan);
            step.selections = Swap<std::vector<SavedSelection>>{std::move(content_.selections), moved};
            content_.selections = std::move(moved);
        }
    }
    if (content_.imported && !content_.imported->name.empty()) report.imported_name = content_.imported->name;

    if (merge && merge_open_ && !remap && !open_step_ && !undo_steps_.empty()) {
        HistoryStep& newest = undo_steps_.back();
        if (newest.label == label && settings_only(newest)) {
            // A drag of a slider is one step: the step the drag's first
            // change recorded takes the new end point. A step that anything
            // else came after, an undo or a redo included, takes nothing.
            newest.settings->after = content_.settings;
            redo_steps_.clear();
            dirty_ = true;
            return report;
        }
    }
    step.settings = Swap<Settings>{std::move(old), content_.settings};
    const bool own_step = !open_step_;
    push_step(std::move(step));
    merge_open_ = own_step;
    return report;
}

void Document::set_settings_and_edits(const Settings& wanted, EditLayer layer,
                                      std::string_view label) {
    Settings next = settings_for_change(wanted);
    if (layer.width != next.w || layer.height != next.h ||
        layer.bytes.size() != layer.width * layer.height) {
        // The layer was made for another geometry: the settings change alone
        // carries the current edits over.
        (void)set_settings(wanted, label, false);
        return;
    }
    Settings old = std::exchange(content_.settings, next);
    conversion_.reset();
    EditLayer old_edits = std::exchange(content_.edits, std::move(layer));
    const bool keeps_best = content_.painted && content_.painted->quality == Quality::best && content_.painted->settings == content_.settings;
    std::optional<PaintedChange> painted_change =
        set_painted(PaintedRecord{content_.settings, keeps_best ? Quality::best : Quality::fast});

    HistoryStep step;
    step.label = std::string(label);
    step.settings = Swap<Settings>{std::move(old), content_.settings};
    step.edit_layers = Swap<EditLayer>{std::move(old_edits), content_.edits};
    if (painted_change) step.painted = std::make_unique<PaintedChange>(std::move(*painted_change));
    push_step(std::move(step));
}

}  // namespace zentaril
