#pragma once
// The settings a command line takes from a file: a project's, those an
// exported PNG opens with, or a JSON object of settings.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/settings/stored_records.h"

namespace zentaril_api {

struct SettingsFile {
    // A project's or an exported PNG's settings, which are whole: laid on
    // as a preset of every group.
    std::optional<zentaril::Preset> preset;
    // A JSON object of settings (alone or as the "settings" of a document
    // state): only the keys it holds, laid over the settings before it.
    std::optional<nlohmann::json> overlay;
};

// Reads FILE; every JSON in it is read within the nesting budget of all
// outside JSON. A failure is a sentence naming the file, as "--settings
// FILE: ...".
[[nodiscard]] std::expected<SettingsFile, std::string> read_settings_file(const std::filesystem::path& file);

// The settings with the overlay's keys laid over them: an object of the
// overlay goes into the same object of the settings, anything else takes
// the place of what was there.
void lay_settings_over(nlohmann::json& settings, const nlohmann::json& overlay);

}  // namespace zentaril_api
