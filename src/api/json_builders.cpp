#include "api/json_builders.h"

#include "api/call_args.h"
#include "core/settings/settings_value.h"

namespace zentaril_api {

Json settings_to_value_api(const zentaril::Settings& settings) {
    return zentaril::settings_to_value(settings);
}

Json export_targets_to_value(std::span<const zentaril::ExportTarget> targets) {
    Json rows = Json::array();
    rows.get_ref<Json::array_t&>().reserve(targets.size());
    for (const auto& target : targets) {
        Json row = Json::object();
        row["id"] = target.id;
        row["name"] = target.name;
        row["ext"] = target.ext;
        row["description"] = target.description;
        row["kind"] = std::string(zentaril::export_kind_name(target.kind));
        rows.push_back(std::move(row));
    }
    return rows;
}

Json json_8_bytes(const std::array<uint8_t, 8>& bytes) { return json_bytes(bytes); }

Json json_4_bytes(const std::array<uint8_t, 4>& bytes) { return json_bytes(bytes); }

Json json_byte_rows(std::span<const std::vector<uint8_t>> rows) {
    Json::array_t items;
    items.reserve(rows.size());
    for (const auto& row : rows) items.push_back(json_bytes(row));
    return Json(std::move(items));
}

Json json_string(std::string_view text) { return Json(std::string(text)); }

Json json_opt_string(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Json json_opt_str(std::optional<std::string_view> text) {
    return text ? Json(std::string(*text)) : Json(nullptr);
}

zentaril::Result<Json> json_path(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (repair_utf8(text) != text)
        return std::unexpected("path contains invalid UTF-8 characters");
    return Json(text);
}

zentaril::Result<Json> json_opt_path(const std::optional<std::filesystem::path>& path) {
    if (!path) return Json(nullptr);
    return json_path(*path);
}

Json json_preset_groups(std::span<const zentaril::PresetGroup> groups) {
    Json::array_t items;
    items.reserve(groups.size());
    for (const auto group : groups) items.emplace_back(std::string(zentaril::enum_id(group)));
    return Json(std::move(items));
}

std::optional<Json> find_current_value(const Json& value) {
    if (!value.is_object() || value.empty()) return std::nullopt;
    if (const auto found = value.find("current"); found != value.end()) return *found;
    for (const auto& [key, member] : value.items())
        if (auto inner = find_current_value(member)) return inner;
    return std::nullopt;
}

}  // namespace zentaril_api
