#include "api/settings_file.h"

#include <cstring>
#include <span>

#include <fmt/core.h>

#include "api/app.h"
#include "api/call.h"
#include "api/messages.h"
#include "api/open_picture.h"
#include "core/picture/picture_file.h"
#include "core/preset/preset_values.h"
#include "core/settings/enum_read.h"
#include "core/settings/json_value.h"
#include "core/settings/settings_read.h"
#include "core/settings/settings_value.h"

namespace zentaril_api {

namespace fs = std::filesystem;

void lay_settings_over(nlohmann::json& settings, const nlohmann::json& overlay) {
    if (!overlay.is_object() || !settings.is_object()) {
        settings = overlay;
        return;
    }
    for (const auto& [key, value] : overlay.items()) {
        auto at = settings.find(key);
        if (at != settings.end() && at->is_object() && value.is_object()) lay_settings_over(*at, value);
        else settings[key] = value;
    }
}

std::expected<SettingsFile, std::string> read_settings_file(const fs::path& file) {
    const std::string shown = lossy_string(file);
    auto bytes = zentaril::read_regular_file(file, zentaril::picture_file_limit);
    if (!bytes)
        return std::unexpected(fmt::format("--settings {}: {}", shown, read_error_message(file, bytes.error())));
    const std::span<const uint8_t> data(*bytes);
    static constexpr uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const bool png = data.size() >= 8 && std::memcmp(data.data(), png_signature, 8) == 0;
    const char* open_with = nullptr;
    if (png) {
        if (!is_c64_picture_file(file.filename().native(), data))
            return std::unexpected(
                fmt::format("--settings {}: this PNG has no note of Zentaril's, so it holds no settings.", shown));
        open_with = "open_file";
    } else {
        auto value = zentaril::parse_json_value_bytes(data);
        if (!value || !value->is_object())
            return std::unexpected(fmt::format(
                "--settings {}: this is no project, no PNG Zentaril exported and no JSON object of settings{}.",
                shown, value ? "" : " (" + value.error().to_string() + ")"));
        if (value->contains("zentaril")) {
            open_with = "open_project";
        } else {
            SettingsFile read;
            const auto inner = value->find("settings");
            read.overlay = inner != value->end() && inner->is_object() ? std::move(*inner) : std::move(*value);
            // The overlay must read as settings over the defaults, so that
            // a wrong kind of value is told once, naming this file.
            nlohmann::json whole = zentaril::settings_to_value(zentaril::default_settings());
            lay_settings_over(whole, *read.overlay);
            if (auto checked = zentaril::settings_from_value(whole); !checked)
                return std::unexpected(fmt::format("--settings {}: settings: {}", shown, checked.error().message));
            return read;
        }
    }
    App app;
    std::error_code error;
    fs::path path = fs::absolute(file, error);
    if (error) path = file;
    auto opened = app_call_shim(app, open_with, Json{{"path", path.native()}}, {});
    if (!opened) return std::unexpected(fmt::format("--settings {}: {}", shown, opened.error()));
    auto settings = zentaril::settings_from_value(opened->json["settings"]);
    if (!settings)
        return std::unexpected(fmt::format("--settings {}: settings: {}", shown, settings.error().message));
    std::vector<zentaril::PresetGroup> groups;
    for (size_t i = 0; i < zentaril::enum_ids<zentaril::PresetGroup>().size(); ++i)
        groups.push_back(zentaril::PresetGroup(i));
    SettingsFile read;
    read.preset = zentaril::preset_from_settings(display_name(file), *settings, groups);
    return read;
}

}  // namespace zentaril_api
