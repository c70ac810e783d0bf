#pragma once
// presets.json: the user's named presets and the one new pictures start from.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.h"
#include "core/settings/stored_records.h"

namespace zentaril {

// The whole presets file: the presets in the order their names were first
// saved, and the name of the preset every new picture starts from (none
// when new pictures take the last picture's settings instead).
struct Presets {
    std::vector<Preset> presets;
    std::optional<std::string> for_new;

    bool operator==(const Presets&) const = default;
};

// Reads and parses the file. A file that does not exist gives empty
// presets; any other failure to read (text that is not UTF-8 included) is
// "{path}: {system text}", and text that is not a presets file is
// "{path} isn't a presets file: {reader's message at line L column C}".
// Nothing of a damaged file is used.
[[nodiscard]] CoreResult<Presets> read_presets_file(const std::filesystem::path& path);

// The file's text: two-space pretty JSON, "presets" then "for_new" (null
// when none), each preset "name", "groups", "values", objects inside the
// values with their keys in byte order; no line break at the end.
[[nodiscard]] std::string presets_file_text(const Presets& presets);

// Creates the file's folder with its parents and replaces the file durably:
// a failed or interrupted write leaves the old file whole. A failure is the
// system's error.
[[nodiscard]] CoreResult<void> write_presets_file(const Presets& presets,
                                                  const std::filesystem::path& path);

// Where an unreadable presets file is set aside: the path with ".bad" added
// to its extension, or ".bad2", ".bad3" and so on while each of these names
// is already taken by some entry of the file system.
[[nodiscard]] std::filesystem::path set_aside_candidate(const std::filesystem::path& path,
                                                        uint64_t attempt);
[[nodiscard]] std::filesystem::path set_aside_path(const std::filesystem::path& path);

// Moves the file to its set-aside name without ever replacing an entry that
// appears there meanwhile; gives the name taken, or the system's error.
[[nodiscard]] CoreResult<std::filesystem::path> set_aside_presets_file(
    const std::filesystem::path& path);

// The first preset, in list order, whose name is the same name (trimmed,
// case ignored); none when there is none.
[[nodiscard]] const Preset* find_preset(std::span<const Preset> presets, std::string_view name);
[[nodiscard]] const Preset* find_preset(const Presets& presets, std::string_view name);

// Replaces the first preset of the same name in its place (and follows a
// "for_new" that named it to the new spelling), or appends the preset.
void upsert_preset(Presets& presets, Preset preset);

// Removes every preset of that name, and "for_new" when it names it; a name
// that is not there changes nothing.
void remove_preset(Presets& presets, std::string_view name);

}  // namespace zentaril
