#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core_error.h"
#include "core/document/document.h"
#include "core/settings/settings.h"
#include "core/settings/stored_records.h"

namespace zentaril {

// A project file (".zentaril"): pretty-printed JSON of the record below,
// members written in this order, optional ones only when they hold
// something. Recovery copies are project files with a "recovery" member.
struct ProjectFile {
    uint32_t zentaril = 0;  // the format version; 1 is written
    Settings settings;
    std::optional<std::string> source;      // as stored, see source_path.h
    std::optional<std::string> source_abs;  // the same path, independent of the folder
    std::optional<std::string> edits;       // hand-edit code, none without an edit
    std::optional<std::string> sketch;      // sketch code, none for an empty sketch
    std::optional<ImportFile> imported;
    std::optional<Quality> painted;
    std::vector<SelectionFile> selections;
    std::optional<nlohmann::json> recovery;
};

// The project file format version this build writes; a file of a higher one
// is refused rather than half understood.
inline constexpr uint32_t project_file_version = 1;

// A source picture that was left out of an opened project for want of
// memory: the source's file name, and the decoder's error
// with the picture's size (CoreError::Memory). The caller may rather refuse
// the whole open, since closing other programs or letting go of its own
// pictures would let the source in.
struct SourceShortOfMemory {
    std::string name;
    CoreError error;
};

// What opening a project gives: the new document, the stored source text
// when no file was found at any of the places it names, the notes of the
// parts that were left out, joined with a space, and the source picture
// left out for want of memory.
struct OpenedProject {
    Document document;
    std::optional<std::string> missing_source;
    std::optional<std::string> note;
    std::optional<SourceShortOfMemory> short_of_memory;
};

// The project file's text for the document saved at `target`, with the
// recovery member when one is given. The source's stored texts depend on
// the target's folder and on the home folder.
[[nodiscard]] std::string project_file_text(const Document& document,
                                            const std::filesystem::path& target,
                                            const std::optional<nlohmann::json>& recovery);

// Writes the project file through `write` (durably in the program: a
// failed or interrupted save leaves any old file at `target` whole). A
// failure is an io error with the system's text; the document is not
// touched either way.
[[nodiscard]] CoreResult<void> save_project_file(const Document& document,
                                                 const std::filesystem::path& target,
                                                 const std::optional<nlohmann::json>& recovery,
                                                 const FileWriter& write);

// The largest project file read. A project holds the edited layers of one
// C64 picture, a few megabytes at the most.
inline constexpr uint64_t project_file_limit = 64ull << 20;

// Reads a project file into a new document. Only a file that can't be read
// as UTF-8 text (io), JSON that doesn't fit the record (json) or a newer
// version (message) fail; a part that can't be read is left out with a
// note, and a source picture that can't be found or read leaves the
// document without one but remembers where it was. The source picture's
// decode takes at most `picture_limit`: what the caller's own pictures leave
// of the picture memory limit.
[[nodiscard]] CoreResult<OpenedProject> open_project_file(const std::filesystem::path& path,
                                                          uint64_t picture_limit = picture_memory_limit);

// The member of a recovery copy's "recovery" object that carries the source
// picture's file, as base64 text, when the source came without a path (a
// browser's upload): opening the copy decodes it back into the source.
inline constexpr std::string_view recovery_source_key = "source_file";

// The largest source file a recovery copy carries: its base64 text and the
// layers have to stay within the project file limit.
inline constexpr uint64_t recovery_source_limit = 40ull << 20;

// The "recovery" member of a file, for the list of recovery copies; none
// when the file has none, holds null, or can't be read as a project.
[[nodiscard]] std::optional<nlohmann::json> read_recovery_info(const std::filesystem::path& path);

}  // namespace zentaril
