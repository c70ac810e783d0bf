#include "app/window/window_state.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/picture/picture_file.h"

namespace zentaril_app {
namespace {

using Json = nlohmann::json;

// The file holds a few small entries; a longer one is no file of ours.
constexpr uint64_t window_state_file_limit = 1u << 20;

std::optional<Json> read_file_json(const std::filesystem::path& file) {
    // Read as pictures are, so that a pipe or a device in its place cannot
    // hold up the window's start.
    const auto bytes = zentaril::read_regular_file(file, window_state_file_limit);
    if (!bytes) return std::nullopt;
    Json value = Json::parse(bytes->begin(), bytes->end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

std::optional<int> whole_number(const Json& entry, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_number_integer()) return std::nullopt;
    const auto value = found->get<int64_t>();
    if (value < -1'000'000 || value > 1'000'000) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::optional<WindowState> read_window_state(const std::filesystem::path& file,
                                             std::string_view label) {
    const auto all = read_file_json(file);
    if (!all) return std::nullopt;
    const auto entry = all->find(std::string(label));
    if (entry == all->end() || !entry->is_object()) return std::nullopt;
    WindowState state;
    const auto width = whole_number(*entry, "width");
    const auto height = whole_number(*entry, "height");
    if (!width || !height || *width < 1 || *height < 1) return std::nullopt;
    state.width = *width;
    state.height = *height;
    state.x = whole_number(*entry, "x");
    state.y = whole_number(*entry, "y");
    if (!state.x || !state.y) state.x = state.y = std::nullopt;
    const auto maximized = entry->find("maximized");
    state.maximized = maximized != entry->end() && maximized->is_boolean() && maximized->get<bool>();
    return state;
}

zentaril::Result<void> write_window_state(const std::filesystem::path& file,
                                          std::string_view label, const WindowState& state) {
    Json all = read_file_json(file).value_or(Json::object());
    Json entry = {{"width", state.width}, {"height", state.height}, {"maximized", state.maximized}};
    if (state.x && state.y) {
        entry["x"] = *state.x;
        entry["y"] = *state.y;
    }
    all[std::string(label)] = std::move(entry);

    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return std::unexpected(fmt::format("the folder {} can't be made ({})",
                                           file.parent_path().string(), error.message()));
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return std::unexpected(fmt::format("{} can't be written ({})", temporary.string(),
                                               std::strerror(errno)));
        out << all.dump(2) << '\n';
        out.flush();
        if (!out) return std::unexpected(fmt::format("{} can't be written", temporary.string()));
    }
    std::filesystem::rename(temporary, file, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return std::unexpected(fmt::format("{} can't be replaced", file.string()));
    }
    return {};
}

WindowState at_least(WindowState state, int min_width, int min_height) {
    state.width = std::max(state.width, min_width);
    state.height = std::max(state.height, min_height);
    return state;
}

}  // namespace zentaril_app
