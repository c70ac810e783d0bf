#include "core/fixedset/petscii_json.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/prg/chars_viewer.h"
#include "core/settings/json_value.h"

namespace zentaril {
namespace {

constexpr size_t screen_columns = 40, screen_rows = 25, screen_cells = screen_columns * screen_rows;

void append_numbers(std::string& out, std::span<const uint8_t> values) {
    out += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += fmt::format("{}", values[i]);
    }
    out += ']';
}

// A number of the screen in 0-max, or the sentence naming the key.
Result<uint8_t> small_number(const nlohmann::json& value, std::string_view key, unsigned max) {
    if (!value.is_number_unsigned() || value.get<uint64_t>() > max)
        return std::unexpected(fmt::format("The PETSCII file's \"{}\" is not a number from 0 to {}.", key, max));
    return uint8_t(value.get<uint64_t>());
}

Result<std::vector<uint8_t>> cell_numbers(const nlohmann::json& screen, std::string_view key, unsigned max) {
    const auto found = screen.find(key);
    if (found == screen.end() || !found->is_array() || found->size() != screen_cells)
        return std::unexpected(fmt::format(
            "The PETSCII file's \"{}\" is not a list of {} numbers (40 × 25, row by row).", key, screen_cells));
    std::vector<uint8_t> out;
    out.reserve(screen_cells);
    for (const nlohmann::json& v : *found) {
        if (!v.is_number_unsigned() || v.get<uint64_t>() > max)
            return std::unexpected(
                fmt::format("The PETSCII file's \"{}\" holds a value that is not a number from 0 to {}.", key, max));
        out.push_back(uint8_t(v.get<uint64_t>()));
    }
    return out;
}

}  // namespace

Result<std::string> write_petscii_json(const PetsciiScreen& screen, uint8_t blank) {
    const FixedPicture& p = screen.picture;
    if (p.columns < 1 || p.columns > screen_columns || p.rows < 1 || p.rows > screen_rows ||
        p.cells.size() != p.columns * p.rows)
        return std::unexpected("a PETSCII editor's screen holds 1 to 40 cells across, 1 to 25 down");
    std::vector<uint8_t> map(p.cells.size()), colors(p.cells.size());
    for (size_t i = 0; i < p.cells.size(); ++i) {
        map[i] = p.cells[i].code;
        colors[i] = uint8_t(p.cells[i].color & 15);
    }
    const auto codes = place_on_screen(map, p.columns, p.rows, blank);
    const auto colours = place_on_screen(colors, p.columns, p.rows, 0);
    // The keys stand in the order the editor writes them, so the value tree
    // (which sorts its keys) only quotes the name.
    std::string out = "{\"framebufs\":[{\"width\":40,\"height\":25,";
    out += fmt::format("\"backgroundColor\":{},\"borderColor\":{},\"charset\":\"{}\",\"name\":", p.shared[0] & 15,
                       screen.border & 15, screen.lower ? "lower" : "upper");
    out += nlohmann::json(screen.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += ",\"screencodes\":";
    append_numbers(out, codes);
    out += ",\"colors\":";
    append_numbers(out, colours);
    out += "}]}\n";
    return out;
}

bool looks_like_petscii_json(std::span<const uint8_t> bytes) {
    const auto first = std::find_if(bytes.begin(), bytes.end(),
                                    [](uint8_t b) { return b != ' ' && b != '\t' && b != '\n' && b != '\r'; });
    if (first == bytes.end() || *first != '{') return false;
    constexpr std::string_view key = "\"framebufs\"";
    const auto top = bytes.first(std::min<size_t>(bytes.size(), 4096));
    return std::search(top.begin(), top.end(), key.begin(), key.end()) != top.end();
}

Result<PetsciiScreen> read_petscii_json(std::span<const uint8_t> bytes) {
    auto value = parse_json_value_bytes(bytes);
    if (!value) return std::unexpected(fmt::format("The PETSCII file is not JSON: {}.", value.error().to_string()));
    if (!value->is_object()) return std::unexpected("The PETSCII file is not a JSON object.");
    const auto bufs = value->find("framebufs");
    if (bufs == value->end() || !bufs->is_array() || bufs->empty())
        return std::unexpected("The PETSCII file has no screens (no \"framebufs\" list).");
    const nlohmann::json& screen = bufs->front();
    if (!screen.is_object()) return std::unexpected("The PETSCII file's first screen is not a JSON object.");
    auto member = [&](std::string_view key) -> const nlohmann::json& {
        static const nlohmann::json none;
        const auto found = screen.find(key);
        return found == screen.end() ? none : *found;
    };
    const nlohmann::json& width = member("width");
    const nlohmann::json& height = member("height");
    if (!width.is_number_unsigned() || !height.is_number_unsigned() || width.get<uint64_t>() != screen_columns ||
        height.get<uint64_t>() != screen_rows)
        return std::unexpected("The PETSCII file's screen is not 40 × 25 cells: Zentaril opens the C64's own screen.");
    auto background = small_number(member("backgroundColor"), "backgroundColor", 15);
    if (!background) return std::unexpected(std::move(background.error()));
    auto border = small_number(member("borderColor"), "borderColor", 15);
    if (!border) return std::unexpected(std::move(border.error()));
    const nlohmann::json& charset = member("charset");
    if (!charset.is_string() || (charset != "upper" && charset != "lower"))
        return std::unexpected(
            "The PETSCII file's \"charset\" is not \"upper\" or \"lower\": Zentaril opens pictures of "
            "the character ROM's two sets.");
    auto codes = cell_numbers(screen, "screencodes", 255);
    if (!codes) return std::unexpected(std::move(codes.error()));
    auto colours = cell_numbers(screen, "colors", 15);
    if (!colours) return std::unexpected(std::move(colours.error()));

    PetsciiScreen out;
    out.lower = charset == "lower";
    out.border = *border;
    if (const nlohmann::json& name = member("name"); name.is_string()) out.name = name.get<std::string>();
    out.picture.shared[0] = *background;
    out.picture.columns = screen_columns;
    out.picture.rows = screen_rows;
    out.picture.cells.resize(screen_cells);
    for (size_t i = 0; i < screen_cells; ++i) out.picture.cells[i] = FixedCell{(*codes)[i], (*colours)[i]};
    return out;
}

}  // namespace zentaril
