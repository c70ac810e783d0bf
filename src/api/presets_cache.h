#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/settings/stored_records.h"

namespace zentaril_api {

// presets.json: the presets in file order and the one new pictures start
// from, if any.
struct Presets {
    std::vector<zentaril::Preset> presets;
    std::optional<std::string> for_new;
};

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
    // Nothing while the file has not been read yet.
    std::optional<std::variant<NoFile, FileStamp>> stamp;
    // What reading gave: the presets, or the text of the failure.
    std::optional<std::variant<Presets, std::string>> content;
};

}  // namespace zentaril_api
