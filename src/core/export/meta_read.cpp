#include "core/export/meta_read.h"

#include <cstring>
#include <tuple>

#include "core/settings/json_record.h"
#include "core/settings/settings_read.h"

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

}  // namespace

std::optional<Meta> meta_from_json(std::span<const uint8_t> png) {
    const size_t size = png.size();
    if (size < 20) return std::nullopt;
    size_t at = 8;
    for (;;) {
        const uint64_t length = big_endian32(png.data() + at);
        const uint8_t* type = png.data() + at + 4;
        if (uint64_t(at) + 8 + length > size) return std::nullopt;
        const uint8_t* data = type + 4;
        if (std::memcmp(type, "tEXt", 4) == 0 && length >= 9 && std::memcmp(data, "Zentaril", 8) == 0 &&
            data[8] == 0) {
            // A note is a few kilobytes; a longer one is no note of ours,
            // and is not parsed.
            if (length > png_note_limit) return std::nullopt;
            auto meta = read_json_bytes<Meta>(std::span<const uint8_t>(data + 9, size_t(length - 9)));
            if (!meta) return std::nullopt;
            return std::move(*meta);
        }
        if (std::memcmp(type, "IEND", 4) == 0) return std::nullopt;
        // Checksums are not looked at: the note is found by its place alone.
        const uint64_t next = uint64_t(at) + length + 12;
        if (next > size || size - next < 12) return std::nullopt;
        at = size_t(next);
    }
}

}  // namespace zentaril
