#include "api/preset_apply.h"

#include <fmt/core.h>

#include "core/naming/user_names.h"
#include "core/settings/settings_read.h"
#include "core/settings/settings_value.h"

namespace zentaril_api {
namespace {

// Lays `patch` over `base`: an object goes into an object key by key, any
// other value replaces what was there.
void merge_into(nlohmann::json& base, const nlohmann::json& patch) {
    if (!patch.is_object() || !base.is_object()) {
        base = patch;
        return;
    }
    for (auto it = patch.begin(); it != patch.end(); ++it) merge_into(base[it.key()], it.value());
}

}  // namespace

const zentaril::Preset* find_preset(std::span<const zentaril::Preset> presets,
                                    std::string_view name) {
    for (const zentaril::Preset& preset : presets)
        if (zentaril::names_equal_ignore_case(preset.name, name)) return &preset;
    return nullptr;
}

zentaril::Result<zentaril::Settings> apply_preset_values(const zentaril::Preset& preset,
                                                         const zentaril::Settings& settings) {
    nlohmann::json value = zentaril::settings_to_value(settings);
    merge_into(value, preset.values);
    auto read = zentaril::settings_from_value(value);
    if (!read)
        return std::unexpected(fmt::format("the preset {} doesn't fit these settings: {}",
                                           preset.name, read.error().message));
    return *read;
}

}  // namespace zentaril_api
