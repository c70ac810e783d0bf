#pragma once
// One picture of zentaril-convert: opened, given its settings and exported
// through the page's own commands, in an application object of its own, so
// that it comes out as the page's Export gives it and no picture of a batch
// changes another.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/convert_options.h"
#include "core/settings/stored_records.h"

namespace zentaril_app {

// What every picture of the batch gets besides its own file.
struct ConvertPlan {
    const ConvertOptions* options = nullptr;
    // The settings of --settings FILE, as a preset of every group.
    std::optional<zentaril::Preset> settings_preset;
};

enum class Outcome { converted, failed, skipped };

struct PictureOutcome {
    Outcome outcome = Outcome::failed;
    std::string message;  // why it failed or was skipped, naming the file
    std::vector<std::filesystem::path> outputs;
    std::string format;
    uint64_t clash = 0;
    // The viewer's raster time (the render reply's "usage") when a target is
    // a viewer program or its source; null otherwise.
    nlohmann::json usage;
    // The prg export's size and, packed, its unpacking time (the export
    // reply's "program"); null without a prg target.
    nlohmann::json program;
    double ms = 0;
};

// Whether the file is opened as a project: its name ends in ".zentaril".
[[nodiscard]] bool is_project_file(const std::filesystem::path& path);

// Whether a file in a folder given as FILE is one to convert: a picture, a
// C64 picture file or a project, by its extension.
[[nodiscard]] bool is_convertible_name(const std::filesystem::path& path);

// Converts one picture and writes its exports. Nothing is written unless
// every export was made and none of their files is there already (without
// --force); each file is written whole or not at all.
[[nodiscard]] PictureOutcome convert_picture(const ConvertPlan& plan, const std::filesystem::path& input);

// The settings --settings FILE holds: a project's, those a PNG's note opens
// with, or a JSON object of settings (alone or as the "settings" of a
// document state). A failure is a sentence naming the file.
[[nodiscard]] std::expected<zentaril::Preset, std::string> read_settings_file(
    const std::filesystem::path& file);

// The export targets a blank picture of the format offers.
[[nodiscard]] std::vector<std::string> format_targets(const std::string& format);

// The sentence refusing a --set key that is not a place of the settings'
// JSON form, with the keys there are at that place; none for a key there is.
[[nodiscard]] std::optional<std::string> unknown_setting_key(const SettingChange& change);

}  // namespace zentaril_app
