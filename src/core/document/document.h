#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/document/layers.h"
#include "core/settings/enums.h"
#include "core/settings/settings.h"

namespace zentaril {

// The settings the hand edits were last changed at, and whether they were
// painted over the refined (best-quality) conversion although these settings
// alone ask for the fast one. While these settings are the document's, the
// conversion under the edits stays as it was painted on.
struct PaintedRecord {
    Settings settings;
    Quality quality = Quality::fast;

    friend bool operator==(const PaintedRecord&, const PaintedRecord&) = default;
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

    Settings settings;  // always normalised for its own format
    EditLayer edits;    // sized like the settings' w x h
    SketchLayer sketch; // sized like the settings' w x h
    std::optional<PaintedRecord> painted;
    std::optional<std::filesystem::path> path;  // the project file, once there is one
    uint64_t revision = 0;                      // raised by each recorded step, never lowered
    bool dirty = false;
    HistoryNote history_note = HistoryNote::never;
};

}  // namespace zentaril
