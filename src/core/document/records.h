#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/picture/layers.h"
#include "core/picture/source.h"
#include "core/settings/enums.h"
#include "core/settings/settings.h"

namespace zentaril {

// The source picture of a document: the file's name and path and its
// decoded pixels, shared (never copied) between the document and its history.
struct SourcePicture {
    std::string name;
    std::filesystem::path path;
    std::shared_ptr<const DecodedPicture> pixels;
    // The picture file's own bytes when it came without a path (a browser's
    // upload, a paste): a crash-recovery copy carries them, since there is
    // no file to find again. None for a picture read from a path.
    std::shared_ptr<const std::vector<uint8_t>> file = nullptr;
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

// One named selection: a mask of the picture's size when it was saved (1
// selected, 0 not), shared between the document and its history, and the
// pixel shape of the format it was made in.
struct SavedSelection {
    std::string name;  // trimmed, unique ignoring case
    std::shared_ptr<const std::vector<uint8_t>> mask;  // w x h bytes
    size_t w = 0;
    size_t h = 0;
    std::array<size_t, 2> px{1, 1};

    friend bool operator==(const SavedSelection&, const SavedSelection&) = default;
};

}  // namespace zentaril
