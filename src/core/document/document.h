#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/convert/conversion.h"
#include "core/pipeline/render_source.h"
#include "core/document/history.h"
#include "core/picture/layers.h"
#include "core/picture/opened_picture.h"
#include "core/document/records.h"
#include "core/document/selections.h"
#include "core/document/recolor.h"
#include "core/document/settings_change.h"
#include "core/picture/source.h"
#include "core/document/strokes.h"
#include "core/core_error.h"
#include "core/file_writer.h"
#include "core/result.h"
#include "core/settings/enums.h"
#include "core/settings/settings.h"

namespace zentaril {

// The one-time note that old undo steps were let go.
enum class HistoryNote : uint8_t { never, due, shown };

// The one open project: what the user made, from which everything shown is
// derived on demand. The application object keeps one behind its document
// lock, and every operation runs with that lock held.
class Document {
public:
    // A blank document of the format at the format's default picture size:
    // no source, no edits, an empty sketch, no history, not dirty.
    explicit Document(Format format);

    // The conversion of the current settings, made once and kept until an
    // operation that changes the settings or the source empties the cache.
    // While the painted record pins a refined result under the hand edits,
    // it is made at best quality. A failure keeps nothing and is tried again
    // by the next call.
    [[nodiscard]] Result<const Conversion*> converted();

    // Replaces a fast conversion of the plain bitmap and FLI formats by one at
    // best quality; true when it did. Declines (false) while hand edits are
    // pinned to the conversion they were painted on, without a source, for
    // the other formats, and when the result is refined already.
    [[nodiscard]] Result<bool> refine();

    // True while the painted record matches the settings and there are hand
    // edits: the conversion under them is held as it was painted on.
    [[nodiscard]] bool refine_held() const;

    // Forgets a refined result kept while the settings ask for fast
    // conversion, so that a stroke painted on the fast picture lands on it.
    void drop_refined_result();

    // One byte a picture pixel, 1 where the framed source covers less than
    // half of the pixel; nothing without a source.
    [[nodiscard]] std::optional<std::vector<uint8_t>> framed_source();

    // Replaces the painted record; the change, or nothing when the record
    // stays the same.
    [[nodiscard]] std::optional<PaintedChange> set_painted(std::optional<PaintedRecord> record);

    // Records a change as the newest step: clears the redo list, lets the
    // oldest steps go beyond 500 steps or beyond the memory budget (the
    // newest step always stays) and marks the document dirty.
    void push_step(HistoryStep step);
    // Puts the step's before values (undo) or after values (redo) into the
    // document, emptying the caches they invalidate.
    void swap_step(const HistoryStep& step, StepDirection direction);
    // Takes back the newest step; false when there is none.
    bool undo();
    // Makes the next undone step again; false when there is none.
    bool redo();
    // Undoes or redoes until `done` steps are applied, as far as the lists go.
    void go_to(size_t done);
    // Drops the newest step when it is a settings-only step of this label
    // whose settings end where they began.
    void settle_step(std::string_view label);
    // The History list: the applied steps oldest first, then the undone
    // ones, the next to redo first.
    [[nodiscard]] std::vector<HistoryEntry> history() const;

    // The picture with the hand edits over it, as the mode shows it, with
    // its marked cells and the mode's report.
    [[nodiscard]] Result<ModeView> edited_picture();
    // The imported picture laid out for the current geometry: what the hand
    // edits count against. Nothing without an imported picture.
    [[nodiscard]] std::optional<EditLayer> base_picture() const;

    // Strokes and saved selections (strokes.cpp, selections.cpp). Each change
    // is one undoable step under the caller's label; a change that changes
    // nothing records nothing.
    //
    // Applies a hand-edit stroke in order; pixels outside the layer are
    // skipped. The step also records the painted record when it changes.
    void paint(std::string_view label, std::span<const EditPixel> pixels);
    // Applies a sketch stroke in order; pixels outside the layer are skipped.
    void paint_sketch(std::string_view label, std::span<const SketchPixel> pixels);
    // Returns the hand edits to the imported picture, or to no edits at all,
    // as one stroke.
    void clear_edits(std::string_view label);
    // Replaces a sketch that shows anything by a blank one.
    void clear_sketch(std::string_view label);
    // Adds the selection, or replaces the one of the same name ignoring
    // case; false when that one is the same already. Fails on an empty name
    // and on sizes or a mask that are not a picture's.
    [[nodiscard]] CoreResult<bool> save_selection(std::string_view name, uint64_t w, uint64_t h,
                                                  uint64_t px_w, uint64_t px_h,
                                                  std::span<const uint8_t> mask);
    // The mask of the selection of that name, laid out for a w x h picture
    // of px_w x px_h pixels; nothing when no selection has the name.
    [[nodiscard]] std::optional<std::vector<uint8_t>> load_selection(std::string_view name,
                                                                     uint64_t w, uint64_t h,
                                                                     uint64_t px_w,
                                                                     uint64_t px_h) const;
    // Gives the selection `name` the cleaned name `to`; false when it has it
    // already, byte for byte. Fails on an empty name, a name another
    // selection has, and a name no selection has.
    [[nodiscard]] CoreResult<bool> rename_selection(std::string_view name, std::string_view to);
    // Removes the selection of that name; false when there is none.
    bool delete_selection(std::string_view name);
    // Puts a new list of saved selections in place as one step.
    void commit_selections(std::vector<SavedSelection> list, std::string label);

    // Settings changes and recolouring (settings_change.cpp, recolor.cpp).
    //
    // The settings a change to `wanted` puts in place: normalised, with a
    // free placement carried so that the framed content stays where it was.
    [[nodiscard]] Settings settings_for_change(const Settings& wanted) const;
    // Puts new settings in place as one step (none when they equal the
    // current ones). A new picture size carries the hand edits, the sketch
    // and the saved selections over to the new geometry. With `merge`, a
    // change without a new size folds into the newest step when that is a
    // settings-only step of the same label.
    SettingsChangeReport set_settings(const Settings& wanted, std::string_view label, bool merge);
    // New settings and a new hand-edit layer made for them, as one step
    // (always recorded). A layer of another size than the new settings' is
    // dropped, and the change is made as a plain settings change.
    void set_settings_and_edits(const Settings& wanted, EditLayer layer, std::string_view label);
    // Turns every pixel that the C64 would show in another colour than the
    // edited picture has into a hand edit (and drops edits where it shows
    // the conversion's own colour), as one stroke under the label. Fails
    // only when the conversion fails, and then changes nothing.
    [[nodiscard]] Result<RecolorResult> recolor_clashes(std::string_view label);

    // Project file (defined in project_file.cpp).
    // Writes the project file at `path` with no recovery member through
    // `write`; on success the document belongs to that file and is clean
    // (path set, not dirty). A failure returns the writer's error and
    // changes nothing.
    [[nodiscard]] CoreResult<void> save(const std::filesystem::path& path, const FileWriter& write);

    // --- Where the picture comes from (source_ops.cpp) ---------------------
    // Puts a new source picture in, or takes the source out with none, as
    // one step of this label (recorded even when nothing differs). A free
    // placement keeps its centre and height under a picture of another
    // shape; true when it had to be refitted so. Taking the source out also
    // forgets the record of a project's lost source.
    bool replace_source(std::optional<SourcePicture> source, std::string_view label);
    // Copies the shown picture into the hand edits and pins in the settings
    // what the conversion chose by itself, as the step "Freeze conversion
    // into edits". The note that tells what was pinned, none when nothing
    // was; nothing is recorded when nothing changed. A conversion failure
    // changes nothing.
    [[nodiscard]] Result<std::optional<std::string>> freeze();
    // Folds the two newest undo steps into one of this label; does nothing
    // when there are fewer than two or either holds whole layers.
    void combine_last_steps(std::string_view label);
    // A new document made from an opened C64 picture file: the file's
    // format, size, palette and records as settings, its pixels as both the
    // imported picture and the hand edits. Clean: no history, not dirty.
    [[nodiscard]] static Document from_c64_picture(OpenedPicture opened);

    Settings settings;  // always normalised for its own format
    std::optional<SourcePicture> source;
    std::optional<LostSource> source_lost;  // meaningful only while there is no source
    std::optional<ImportedPicture> imported;
    EditLayer edits;    // sized like the settings' w x h
    SketchLayer sketch; // sized like the settings' w x h
    std::optional<PaintedRecord> painted;
    std::vector<SavedSelection> selections;
    std::deque<HistoryStep> undo_steps;  // applied steps, oldest first
    std::deque<HistoryStep> redo_steps;  // undone steps, the next to redo last
    // Caches, emptied by the operations that change what they were made from.
    std::optional<Conversion> conversion;
    std::optional<RenderedSource> rendered_source;
    std::optional<std::filesystem::path> path;  // the project file, once there is one
    uint64_t revision = 0;                      // raised by each recorded step, never lowered
    bool dirty = false;
    HistoryNote history_note = HistoryNote::never;

private:
    // Brings the rendered source up to date for the settings; nothing
    // without a source.
    const RenderedSource* refresh_rendered_source(const Settings& settings);
};

}  // namespace zentaril
