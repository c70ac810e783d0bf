#include "core/export/meta_read.h"

#include <cstring>
#include <tuple>

#include "core/settings/json_kinds.h"
#include "core/settings/settings_json.h"
#include "core/settings/settings_read.h"
#include <string_view>

namespace zentaril {

template <>
struct JsonRecord<Meta> {
    static constexpr std::string_view name = "Meta";
    static constexpr auto fields() {
        using R = Meta;
        return std::tuple{json_field("format", &R::format, JsonNeed::required),
                          json_field("w", &R::w, JsonNeed::required),
                          json_field("h", &R::h, JsonNeed::required),
                          json_field("bg", &R::bg),
                          json_field("view", &R::view, JsonNeed::required),
                          json_field("palette", &R::palette, JsonNeed::required),
                          json_field("mixed", &R::mixed),
                          json_field("clock", &R::clock),
                          json_field("ks", &R::ks),
                          json_field("sheet", &R::sheet),
                          json_field("reserve", &R::reserve),
                          json_field("chars", &R::chars)};
    }
};

namespace {

uint32_t big_endian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The text of the first "tEXt" chunk under the keyword, up to `limit`
// bytes long; none past that, past the file's end or after IEND.
std::optional<std::span<const uint8_t>> find_text_chunk(std::span<const uint8_t> png, std::string_view keyword,
                                                   uint64_t limit) {
    const size_t size = png.size();
    if (size < 20) return std::nullopt;
    size_t at = 8;
    for (;;) {
        const uint64_t length = big_endian32(png.data() + at);
        const uint8_t* type = png.data() + at + 4;
        if (uint64_t(at) + 8 + length > size) return std::nullopt;
        const uint8_t* data = type + 4;
        if (std::memcmp(type, "tEXt", 4) == 0 && length >= keyword.size() + 1 &&
            std::memcmp(data, keyword.data(), keyword.size()) == 0 && data[keyword.size()] == 0) {
            if (length > limit) return std::nullopt;
            return std::span<const uint8_t>(data + keyword.size() + 1, size_t(length - keyword.size() - 1));
        }
        if (std::memcmp(type, "IEND", 4) == 0) return std::nullopt;
        // Checksums are not looked at: the note is found by its place alone.
        const uint64_t next = uint64_t(at) + length + 12;
        if (next > size || size - next < 12) return std::nullopt;
        at = size_t(next);
    }
}

}  // namespace

std::optional<Meta> meta_from_json(std::span<const uint8_t> png) {
    // A note is a few kilobytes; a longer one is no note of ours, and is not
    // parsed.
    const auto text = find_text_chunk(png, "Zentaril", png_note_limit);
    if (!text) return std::nullopt;
    auto meta = read_json_bytes<Meta>(*text);
    if (!meta) return std::nullopt;
    return std::move(*meta);
}

std::optional<Settings> look_from_png(std::span<const uint8_t> png) {
    const auto text = find_text_chunk(png, png_look_keyword, png_note_limit);
    if (!text) return std::nullopt;
    auto settings = read_json_bytes<Settings>(*text);
    if (!settings) return std::nullopt;
    return std::move(*settings);
}

}  // namespace zentaril
