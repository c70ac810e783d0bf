#include "core/preset/preset_values.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "core/naming/user_names.h"
#include "core/settings/settings_read.h"
#include "core/settings/settings_value.h"

namespace zentaril {
namespace {

using nlohmann::json;

const std::array<std::vector<JsonKeyPath>, 5>& group_paths() {
    static const std::array<std::vector<JsonKeyPath>, 5> paths{{
        {{"tone"}},
        {{"dither"}, {"edges"}, {"quality"}},
        {{"palette"}, {"custom_palette"}, {"allowed"}, {"cells"}},
        {{"frame", "mode"}, {"frame", "filter"}, {"frame", "aspect"}, {"frame", "matte"}},
        {{"format"}, {"w"}, {"h"}, {"mixed"}, {"ecm"}, {"chars"}, {"sprites"}, {"ks"}, {"fli"},
         {"scpu"}, {"interlace"}, {"clock"}, {"clock_choice"}},
    }};
    return paths;
}

// The value at `path` when every step meets an object holding the key.
const json* find_path(const json& value, const JsonKeyPath& path) {
    const json* at = &value;
    for (const std::string_view key : path) {
        if (!at->is_object()) return nullptr;
        const auto found = at->find(key);
        if (found == at->end()) return nullptr;
        at = &*found;
    }
    return at;
}

void erase_inside(json& value, std::string_view outer, std::initializer_list<std::string_view> keys) {
    if (!value.is_object()) return;
    const auto found = value.find(outer);
    if (found == value.end() || !found->is_object()) return;
    for (const std::string_view key : keys) found->erase(std::string(key));
}

bool contains(std::span<const PresetGroup> groups, PresetGroup group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Exact equality: nlohmann compares numbers across their kinds (2 == 2.0),
// which would count an integer setting as matching a floating one.
bool exactly_equal(const json& a, const json& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case json::value_t::object: {
            if (a.size() != b.size()) return false;
            for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt)
                if (it.key() != jt.key() || !exactly_equal(*it, *jt)) return false;
            return true;
        }
        case json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (!exactly_equal(a[i], b[i])) return false;
            return true;
        }
        case json::value_t::number_unsigned:
            return a.get<uint64_t>() == b.get<uint64_t>();
        case json::value_t::number_integer:
            return a.get<int64_t>() == b.get<int64_t>();
        case json::value_t::number_float:
            return a.get<double>() == b.get<double>();
        default:
            return a == b;
    }
}

}  // namespace

std::span<const JsonKeyPath> preset_group_paths(PresetGroup group) {
    return group_paths()[size_t(group)];
}

std::string_view preset_group_label(PresetGroup group) {
    switch (group) {
        case PresetGroup::adjust: return "adjustments";
        case PresetGroup::dither: return "dithering and quality";
        case PresetGroup::colors: return "palette and colors";
        case PresetGroup::framing: return "framing style";
        case PresetGroup::format: return "format and its options";
    }
    return "";
}

std::string preset_group_labels(std::span<const PresetGroup> groups) {
    std::string out;
    for (const PresetGroup group : groups) {
        if (!out.empty()) out += ", ";
        out += preset_group_label(group);
    }
    return out;
}

void set_json_path(json& target, const JsonKeyPath& path, json value) {
    if (path.empty()) return;
    json* at = &target;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        if (!at->is_object()) *at = json::object();
        const std::string key(path[i]);
        auto found = at->find(key);
        if (found == at->end()) found = at->emplace(key, json::object()).first;
        at = &*found;
    }
    if (at->is_object()) (*at)[std::string(path.back())] = std::move(value);
}

void merge_json(json& target, const json& patch) {
    if (!target.is_object() || !patch.is_object()) {
        target = patch;
        return;
    }
    // The value tree keeps its keys in byte order, so this walks them so.
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        auto found = target.find(it.key());
        if (found == target.end()) target.emplace(it.key(), *it);
        else merge_json(*found, *it);
    }
}

Preset preset_from_settings(std::string_view name, const Settings& settings,
                            std::span<const PresetGroup> groups) {
    const json value = settings_to_value(settings);
    std::vector<PresetGroup> chosen;
    for (const PresetGroup group : {PresetGroup::adjust, PresetGroup::dither, PresetGroup::colors,
                                    PresetGroup::framing, PresetGroup::format})
        if (contains(groups, group)) chosen.push_back(group);

    json values = json::object();
    for (const PresetGroup group : chosen) {
        for (const JsonKeyPath& path : preset_group_paths(group)) {
            const json* found = find_path(value, path);
            set_json_path(values, path, found ? *found : json(nullptr));
        }
    }
    erase_inside(values, "ks", {"pins", "avoid"});
    erase_inside(values, "sprites", {"owns", "matches"});
    return Preset{std::string(trim_white_space(name)), std::move(chosen), std::move(values)};
}

Preset preset_values(const Preset& preset, std::span<const PresetGroup> keep) {
    Preset out{preset.name, {}, json::object()};
    for (const PresetGroup group : preset.groups) {
        if (!contains(keep, group)) continue;
        out.groups.push_back(group);
        for (const JsonKeyPath& path : preset_group_paths(group))
            if (const json* found = find_path(preset.values, path))
                set_json_path(out.values, path, *found);
    }
    return out;
}

Preset applicable_preset(const Preset& preset, bool has_source) {
    if (has_source) return preset;
    static constexpr std::array<PresetGroup, 2> without_source{PresetGroup::colors,
                                                               PresetGroup::format};
    return preset_values(preset, without_source);
}

Result<Settings> apply_preset_values(const Preset& preset, const Settings& settings) {
    json value = settings_to_value(settings);
    merge_json(value, preset.values);
    auto read = settings_from_value(value);
    if (!read)
        return std::unexpected(fmt::format("the preset {} doesn't fit these settings: {}",
                                           preset.name, read.error().message));
    return std::move(*read);
}

bool json_values_equal(const json& a, const json& b) {
    if (!a.is_object()) return exactly_equal(a, b);
    static const json null_value = nullptr;
    for (auto it = a.begin(); it != a.end(); ++it) {
        const json* other = &null_value;
        if (b.is_object()) {
            const auto found = b.find(it.key());
            if (found != b.end()) other = &*found;
        }
        if (!json_values_equal(*it, *other)) return false;
    }
    return true;
}

bool preset_in_use(const Preset& applicable, const Settings& settings, const json& settings_value) {
    if (applicable.groups.empty()) return false;
    if (!settings_value.is_object()) return false;
    if (!json_values_equal(applicable.values, settings_value)) return false;
    if (contains(applicable.groups, PresetGroup::framing) && settings.frame.place) return false;
    return true;
}

}  // namespace zentaril
