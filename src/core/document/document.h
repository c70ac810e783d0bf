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

class Document;

// What a document is made of when it is made from a file: what the user
// made, without history or caches.
struct DocumentContent {
    Settings settings;  // normalised for its own format
    std::optional<SourcePicture> source;
    std::optional<LostSource> source_lost;  // meaningful only while there is no source
    std::optional<ImportedPicture> imported;
    EditLayer edits;    // sized like the settings' w x h
    SketchLayer sketch; // sized like the settings' w x h
    std::optional<PaintedRecord> painted;
    std::vector<SavedSelection> selections;
};

// An undo step opened by `Document::begin_step`: every change the
// document's operations record while it is open goes into this one step,
// which `commit` records under the step's label. A step that goes out of
// scope uncommitted (an operation failed, a command returned early) puts
// back everything changed since it was opened and records nothing, so a
// command that changes several things makes one step or none.
//
// A step opened while another is open joins that one: only the outermost
// step commits or rolls back.
class [[nodiscard]] UndoStep {
public:
    UndoStep(const UndoStep&) = delete;
    UndoStep& operator=(const UndoStep&) = delete;
    ~UndoStep();

    // Records what the step gathered as one undo step, or nothing when no
    // operation recorded a change. The step is closed afterwards.
    void commit();
    // Gives the step another label before it is committed.
    void relabel(std::string_view label);
    // Whether an operation has recorded a change into the step so far.
    [[nodiscard]] bool holds_changes() const;

private:
    friend class Document;
    UndoStep(Document& document, bool outermost) : document_(&document), outermost_(outermost) {}
    void close(bool commit);

    Document* document_;
    bool outermost_;
    bool open_ = true;
};

// The one open project: what the user made, from which everything shown is
// derived on demand. The application object keeps one behind its document
// lock, and every operation runs with that lock held.
class Document {
public:
    // A blank document of the format at the format's default picture size:
    // no source, no edits, an empty sketch, no history, not dirty.
    explicit Document(Format format);
    // A document of what a file holds: no history, no caches, not dirty.
    explicit Document(DocumentContent content);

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

    // Lets go of the copies the rendered source keeps of the source for
    // later renders, which make them again, the same floats: for a caller
    // about to decode a picture beside the document's.
    void let_go_of_rendering();

    // One byte a picture pixel, 1 where the framed source covers less than
    // half of the pixel; nothing without a source.
    [[nodiscard]] std::optional<std::vector<uint8_t>> framed_source();

    // Replaces the painted record; the change, or nothing when the record
    // stays the same.
    [[nodiscard]] std::optional<PaintedChange> set_painted(std::optional<PaintedRecord> record);

    // Opens one undo step of this label for the changes that follow; see
    // `UndoStep`.
    [[nodiscard]] UndoStep begin_step(std::string_view label);

    // Records a change as the newest step: clears the redo list, lets the
    // oldest steps go beyond 500 steps or beyond the memory budget (the
    // newest step always stays) and marks the document dirty. While a step
    // opened by `begin_step` is open, the change goes into that step instead.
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
    // Drops the newest recorded step when it is a settings-only step of this
    // label whose settings end where they began.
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
    // settings-only step of the same label that a settings change recorded
    // or took last, with no other step, undo or redo since (inside an open
    // step, the change joins that step).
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
    // A new document made from an opened C64 picture file: the file's
    // format, size, palette and records as settings, its pixels as both the
    // imported picture and the hand edits. Clean: no history, not dirty.
    [[nodiscard]] static Document from_c64_picture(OpenedPicture opened);

    // --- What the document holds -------------------------------------------
    [[nodiscard]] const Settings& settings() const { return content_.settings; }
    [[nodiscard]] const std::optional<SourcePicture>& source() const { return content_.source; }
    [[nodiscard]] const std::optional<LostSource>& source_lost() const { return content_.source_lost; }
    [[nodiscard]] const std::optional<ImportedPicture>& imported() const { return content_.imported; }
    [[nodiscard]] const EditLayer& edits() const { return content_.edits; }
    [[nodiscard]] const SketchLayer& sketch() const { return content_.sketch; }
    [[nodiscard]] const std::optional<PaintedRecord>& painted() const { return content_.painted; }
    [[nodiscard]] const std::vector<SavedSelection>& selections() const { return content_.selections; }
    // The applied steps, oldest first, and the undone ones, the next to redo last.
    [[nodiscard]] const std::deque<HistoryStep>& undo_steps() const { return undo_steps_; }
    [[nodiscard]] const std::deque<HistoryStep>& redo_steps() const { return redo_steps_; }
    // The bytes of the decoded pictures the document holds: its source and
    // the sources its history keeps for undo and redo, each counted once.
    [[nodiscard]] uint64_t source_picture_bytes() const;
    // The conversion cached for the current settings, if one is.
    [[nodiscard]] const std::optional<Conversion>& cached_conversion() const { return conversion_; }
    // The project file, once there is one.
    [[nodiscard]] const std::optional<std::filesystem::path>& path() const { return path_; }
    // Raised by each recorded step, never lowered.
    [[nodiscard]] uint64_t revision() const { return revision_; }
    [[nodiscard]] bool dirty() const { return dirty_; }
    [[nodiscard]] HistoryNote history_note() const { return history_note_; }

    // The document belongs to this project file, or to none.
    void set_path(std::optional<std::filesystem::path> path) { path_ = std::move(path); }
    // Marks the document as holding work no file has (a recovered copy).
    void mark_dirty() { dirty_ = true; }
    // The imported picture's name and the place of its file, once known;
    // nothing without an imported picture.
    void set_imported_name(std::string name);
    void set_imported_path(const std::filesystem::path& path);
    // The note that old undo steps were let go, the one time it is due;
    // nothing before and after.
    [[nodiscard]] std::optional<std::string_view> take_history_note();

private:
    friend class UndoStep;
    // Tests put a document into states no short run of operations reaches
    // (a cached conversion of another quality, a byte edited with no step);
    // the tests define this one door.
    friend struct DocumentTestAccess;

    // The step opened by `begin_step`: what its operations recorded, folded
    // into one, and what it puts back when it is not committed.
    // The flags start in the constructor rather than as member initialisers:
    // clang treats a nested class with member initialisers as not
    // default-constructible inside its enclosing class, so std::optional
    // could not make one.
    struct OpenStep {
        OpenStep() : holds_changes(false), dirty_before(false) {}
        std::string label;
        HistoryStep gathered;
        bool holds_changes;
        bool dirty_before;
    };

    // Brings the rendered source up to date for the settings; nothing
    // without a source.
    const RenderedSource* refresh_rendered_source(const Settings& settings);
    // Once a command is done with the rendered source: lets go of what it
    // keeps for later renders beyond what the document's pictures leave of
    // the picture memory limit. Its mirrored and turned copies go first,
    // then its shrunk composites; a later render makes them again.
    void fit_rendered_source();
    // Lets go of the rendered source and what was kept of it, whose source
    // is no longer the document's.
    void drop_rendered_source();
    // Folds a step recorded while a step is open into the open one.
    void fold_into_open_step(HistoryStep step);
    // Closes the open step, recording it or putting back what it changed.
    void close_step(bool commit);

    DocumentContent content_;
    std::deque<HistoryStep> undo_steps_;  // applied steps, oldest first
    std::deque<HistoryStep> redo_steps_;  // undone steps, the next to redo last
    std::optional<OpenStep> open_step_;
    // Caches, emptied by the operations that change what they were made from.
    std::optional<Conversion> conversion_;
    std::optional<RenderedSource> rendered_source_;
    // The shrunk composites of a rendered source that fit_rendered_source
    // let go, for the next render to start from; it serves no settings.
    std::optional<RenderedSource> render_leftovers_;
    std::optional<std::filesystem::path> path_;
    uint64_t revision_ = 0;
    // The newest step may take a merged settings change: a settings change
    // recorded it or folded into it, and nothing was recorded, undone,
    // redone or settled away since.
    bool merge_open_ = false;
    bool dirty_ = false;
    HistoryNote history_note_ = HistoryNote::never;
};

}  // namespace zentaril
