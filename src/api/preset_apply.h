#pragma once
// Finding a preset by name and laying its values over settings: what the
// picture opener needs of the presets, which it reads from the application
// object's presets cache.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/settings/settings.h"
#include "core/settings/stored_records.h"

namespace zentaril_api {

// The first preset of that name, trimmed and case ignored
// (names_equal_ignore_case); none when there is none.
[[nodiscard]] const zentaril::Preset* find_preset(std::span<const zentaril::Preset> presets,
                                                  std::string_view name);

// The settings with the preset's values laid over them: the settings as a
// JSON object, the preset's values merged in key by key (objects into
// objects, anything else replacing), and read back. Fails with "the preset
// {name} doesn't fit these settings: {cause}".
[[nodiscard]] zentaril::Result<zentaril::Settings> apply_preset_values(
    const zentaril::Preset& preset, const zentaril::Settings& settings);

}  // namespace zentaril_api
