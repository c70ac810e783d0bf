#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/convert/conversion.h"
#include "core/convert/render_source.h"
#include "core/document/layers.h"
#include "core/document/source.h"
#include "core/result.h"
#include "core/settings/enums.h"
#include "core/settings/settings.h"

namespace zentaril {

// The source picture of a document: the file's name and path and its
// decoded pixels, shared (never copied) between the document and its history.
struct SourcePicture {
    std::string name;
    std::filesystem::path path;
    std::shared_ptr<const DecodedPicture> pixels;
};

// A project's source picture that failed to open: the text the project
// gave, the paths tried in order, and why a file that was found could not be
// read (nothing when none of them existed). Saving keeps pointing at it.
struct LostSource {
    std::string name;
    std::vector<std::filesystem::path> candidates;
    std::optional<std::string> why;
};

// The picture of an opened C64 picture file: the base under the hand edits,
// kept at the settings it was made for.
struct ImportedPicture {
    Settings settings;  // normalised
    std::string name;
    std::string read_as;
    std::optional<std::filesystem::path> path;
    std::shared_ptr<const EditLayer> picture;  // colours 0-15, 255 where the file gave nothing
};

// The settings the hand edits were last changed at, and whether they were
// painted over the refined (best-quality) conversion although these settings
// alone ask for the fast one. While these settings are the document's, the
// conversion under the edits stays as it was painted on.
struct PaintedRecord {
    Settings settings;
    Quality quality = Quality::fast;

    friend bool operator==(const PaintedRecord&, const PaintedRecord&) = default;
};

// A change of the painted record, for the history step that records it.
struct PaintedChange {
    std::optional<PaintedRecord> before;
    std::optional<PaintedRecord> after;
};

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

    Settings settings;  // always normalised for its own format
    std::optional<SourcePicture> source;
    std::optional<LostSource> source_lost;  // meaningful only while there is no source
    std::optional<ImportedPicture> imported;
    EditLayer edits;    // sized like the settings' w x h
    SketchLayer sketch; // sized like the settings' w x h
    std::optional<PaintedRecord> painted;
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
