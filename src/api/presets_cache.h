#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/preset/presets_file.h"

namespace zentaril_api {

using zentaril::Presets;

// The application object's copy of presets.json, read lazily and again when
// the file's stamp changes.
struct PresetsCache {
    struct NoFile {
        friend bool operator==(NoFile, NoFile) = default;
    };
    struct FileStamp {
        int64_t write_time = 0;
        uint64_t size = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };
    using Stamp = std::variant<NoFile, FileStamp>;
    // Nothing while the file has not been read yet.
    std::optional<Stamp> stamp;
    // What reading gave: the presets, or the text of the failure.
    std::optional<std::variant<Presets, std::string>> content;
};

// The stamp of the file at `path`: its last-write time (nanoseconds since
// 1970) and size when its status can be read, else no file, whatever kept
// the status from being read.
[[nodiscard]] PresetsCache::Stamp presets_file_stamp(const std::filesystem::path& path);

// Where the presets live: the data folder's presets.json, computed again on
// every call.
[[nodiscard]] std::filesystem::path presets_file_path();

// Reads the file at `path` into the cache with `stamp`, whatever the stamp
// said before.
void refresh_presets_cache(PresetsCache& cache, const std::filesystem::path& path,
                           PresetsCache::Stamp stamp);

}  // namespace zentaril_api
