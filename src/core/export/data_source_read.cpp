#include "core/export/data_source_read.h"

#include <array>
#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "core/naming/user_names.h"
#include "core/settings/json_read.h"

namespace zentaril {
namespace {

constexpr std::string_view layout_key = "Zentaril layout:";

// The directives that carry bytes, longest first where one begins another.
constexpr std::array<std::string_view, 3> byte_directives{"!byte", "!by", ".byte"};

int digit_value(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "$" and hexadecimal digits, or decimal digits; a "+" may stand before the
// digits and leading zeros are allowed. The value must fit a byte.
std::optional<uint8_t> parse_byte_item(std::string_view item) {
    const bool hex = !item.empty() && item.front() == '$';
    if (hex) item.remove_prefix(1);
    if (!item.empty() && item.front() == '+') item.remove_prefix(1);
    if (item.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : item) {
        const int d = digit_value(c, hex);
        if (d < 0) return std::nullopt;
        value = value * (hex ? 16 : 10) + unsigned(d);
        if (value > 255) return std::nullopt;
    }
    return uint8_t(value);
}

std::string_view cut_at(std::string_view line, std::string_view marker) {
    const size_t at = line.find(marker);
    return at == std::string_view::npos ? line : line.substr(0, at);
}

}  // namespace

Result<DataSource> read_data_source(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!is_valid_utf8(text)) return std::unexpected("The source isn't text.");

    DataSource out;
    bool have_layout = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        line = trim_white_space(line);

        if (const size_t key = line.find(layout_key); key != std::string_view::npos) {
            if (!have_layout) {
                have_layout = true;
                const std::string_view name = trim_white_space(line.substr(key + layout_key.size()));
                out.layout = name == "plain" ? std::string() : std::string(name);
            }
        } else {
            line = trim_white_space(cut_at(cut_at(line, ";"), "//"));
            for (const std::string_view directive : byte_directives) {
                if (!line.starts_with(directive)) continue;
                std::string_view items = line.substr(directive.size());
                for (;;) {
                    const size_t comma = items.find(',');
                    const std::string_view item = trim_white_space(items.substr(0, comma));
                    const auto value = parse_byte_item(item);
                    if (!value)
                        return std::unexpected(
                            fmt::format("The source has a byte Zentaril can't read: {}", item));
                    out.data.push_back(*value);
                    if (comma == std::string_view::npos) break;
                    items.remove_prefix(comma + 1);
                }
                break;
            }
        }
        if (last) break;
    }
    if (!have_layout)
        return std::unexpected(
            "Not a Zentaril assembly source (it has no \"Zentaril layout\" line).");
    return out;
}

}  // namespace zentaril
