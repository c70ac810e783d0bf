#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/reply.h"
#include "core/export/export_target.h"
#include "core/result.h"
#include "core/settings/enums.h"
#include "core/settings/json_builders.h"
#include "core/settings/settings.h"

namespace zentaril_api {

// The builders of the reply values. Each returns a new value owning copies
// of what it holds; only the two path builders can fail.

[[nodiscard]] Json export_targets_to_value(std::span<const zentaril::ExportTarget> targets);

// The settings object as the page receives it: the settings model's own
// value form.
[[nodiscard]] Json settings_to_value_api(const zentaril::Settings& settings);

// Bytes as arrays of integers 0-255. The plain byte, palette and dither
// method builders are shared with the settings writers, which live below the
// command layer.
using zentaril::dither_method_name;
using zentaril::json_bytes;
using zentaril::json_palette;
[[nodiscard]] Json json_8_bytes(const std::array<uint8_t, 8>& bytes);
[[nodiscard]] Json json_4_bytes(const std::array<uint8_t, 4>& bytes);
[[nodiscard]] Json json_byte_rows(std::span<const std::vector<uint8_t>> rows);

[[nodiscard]] Json json_string(std::string_view text);
[[nodiscard]] Json json_opt_string(const std::optional<std::string>& text);
[[nodiscard]] Json json_opt_str(std::optional<std::string_view> text);

// A path as its text; a path whose bytes are not UTF-8 is refused rather
// than written lossily, since the page would send the altered text back.
[[nodiscard]] zentaril::Result<Json> json_path(const std::filesystem::path& path);
[[nodiscard]] zentaril::Result<Json> json_opt_path(const std::optional<std::filesystem::path>& path);

[[nodiscard]] Json json_preset_groups(std::span<const zentaril::PresetGroup> groups);

// The value under the first key "current", searching objects depth first
// (an object's own key before its members, members in key order); arrays
// are not looked into.
[[nodiscard]] std::optional<Json> find_current_value(const Json& value);

}  // namespace zentaril_api
