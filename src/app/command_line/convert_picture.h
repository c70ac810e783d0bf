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

#include "app/command_line/convert_options.h"
#include "core/settings/stored_records.h"

namespace zentaril_app {

// What every picture of the batch gets besides its own file.
struct ConvertPlan {
    const ConvertOptions* options = nullptr;
    // The settings of --settings FILE: a project's or a PNG's as a preset
    // of every group, or a JSON file's keys laid over the settings before.
    std::optional<zentaril::Preset> settings_preset;
    std::optional<nlohmann::json> settings_overlay;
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
    nlohmann::json program_report;
    double ms = 0;
    // With --disk: the program that goes onto the disk and the picture's
    // name, which its directory entry is made from.
    std::vector<uint8_t> program;
    std::string disk_name;
    // The settings the picture is converted with (--print-settings).
    nlohmann::json settings;
    // Skipped by --newer: its exports are newer than it.
    bool up_to_date = false;
};

// Whether the file is opened as a project: its name ends in ".zentaril".
[[nodiscard]] bool is_project_file(const std::filesystem::path& path);

// Whether a file in a folder given as FILE is one to convert: a picture, a
// C64 picture file or a project, by its extension.
[[nodiscard]] bool is_convertible_name(const std::filesystem::path& path);

// Converts one picture and writes its exports; with --disk it keeps the
// program for the disk, which the batch writes. Nothing is written unless
// every export was made and none of their files is there already (without
// --force); each file is written whole or not at all.
[[nodiscard]] PictureOutcome convert_picture(const ConvertPlan& plan, const std::filesystem::path& input);

// The names of the presets saved in the window, in their order.
[[nodiscard]] std::vector<std::string> preset_names();

// The export targets a blank picture of the format offers.
[[nodiscard]] std::vector<std::string> format_targets(const std::string& format);

// The sentence refusing a --set key that is not a place of the settings'
// JSON form, with the keys there are at that place; none for a key there is.
[[nodiscard]] std::optional<std::string> unknown_setting_key(const SettingChange& change);

// The sentence refusing the batch's settings before any picture: a key of
// the --settings file the settings don't have, an unknown --preset, or a
// value that the settings refuse when the changes are made on a blank
// picture; none when every picture can take them.
[[nodiscard]] std::optional<std::string> refuse_settings(const ConvertPlan& plan);

}  // namespace zentaril_app
