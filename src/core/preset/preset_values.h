#pragma once
// A preset's values: the part of the settings object its groups keep, how it
// is cut out of settings, narrowed to some groups, laid over settings again,
// and told to be in effect already.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"
#include "core/settings/enums.h"
#include "core/settings/settings.h"
#include "core/settings/stored_records.h"

namespace zentaril {

// A place in the settings object: one key, or a key inside the object under
// another ("mode" inside "frame").
using JsonKeyPath = std::vector<std::string_view>;

// The places a group keeps, in the order they are taken.
[[nodiscard]] std::span<const JsonKeyPath> preset_group_paths(PresetGroup group);

// The group's name for the user: "adjustments", "dithering and quality",
// "palette and colors", "framing style", "format and its options".
[[nodiscard]] std::string_view preset_group_label(PresetGroup group);

// The labels of the groups in their order, joined with ", ".
[[nodiscard]] std::string preset_group_labels(std::span<const PresetGroup> groups);

// Puts `value` at `path` of `target`, making every value on the way that is
// no object into an empty one; nothing is put when the path is empty.
void set_json_path(nlohmann::json& target, const JsonKeyPath& path, nlohmann::json value);

// Lays `patch` over `target`: objects key by key (the patch's keys in byte
// order, missing keys inserted), anything else replaces the target whole. A
// null in the patch sets null; it never removes a key.
void merge_json(nlohmann::json& target, const nlohmann::json& patch);

// A new preset named `name` trimmed, keeping `groups` (put in group order,
// repeats dropped) of the settings: each of their places with the value it
// has there, or null where the settings have none. The sprite pins, the
// avoided points, the sheet's colour owners and its colour matches always
// stay with the picture and are never kept.
[[nodiscard]] Preset preset_from_settings(std::string_view name, const Settings& settings,
                                          std::span<const PresetGroup> groups);

// The preset narrowed to those of its own groups (in their stored order,
// repeats kept) that `keep` lists, and to the places of these groups its
// values hold.
[[nodiscard]] Preset preset_values(const Preset& preset, std::span<const PresetGroup> keep);

// The part of the preset a picture can take: all of it for a picture with a
// source, only its colours and format for one without, since the other
// groups set how a source converts.
[[nodiscard]] Preset applicable_preset(const Preset& preset, bool has_source);

// The settings with all of the preset's values laid over their JSON object,
// read back with every missing key at its default. Fails with "the preset
// {name} doesn't fit these settings: {reader's message}".
[[nodiscard]] Result<Settings> apply_preset_values(const Preset& preset, const Settings& settings);

// Whether every value of `a` is already in `b`: objects key by key (a key
// `b` lacks counts as null; keys only `b` has do not matter), everything
// else exactly equal, numbers only of the same kind (unsigned, negative,
// floating) and value.
[[nodiscard]] bool json_values_equal(const nlohmann::json& a, const nlohmann::json& b);

// Whether the preset counts as in effect for settings written as
// `settings_value`: it keeps at least one group, its values are all there,
// and, when it keeps the framing, the picture has no free placement (which
// makes the framed picture another than the preset's framing gives).
[[nodiscard]] bool preset_in_use(const Preset& applicable, const Settings& settings,
                                 const nlohmann::json& settings_value);

}  // namespace zentaril
