#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/export/bitmap_codec.h"

namespace zentaril {

// One picture format of a C64 paint program: uncompressed, a load address,
// then the bitmap and colours at fixed offsets. Offsets count from the
// file's first byte, so they include the two load-address bytes.
struct KnownFormat {
    std::string_view id;
    std::string_view name;
    std::span<const std::string_view> extensions;  // the first is the one written
    std::string_view description;
    size_t size;
    uint16_t load_address;
    bool multicolor;
    size_t bitmap;
    size_t screen;
    std::optional<size_t> colour_ram = std::nullopt;  // none: the format has no such part
    std::optional<size_t> background = std::nullopt;
    std::optional<size_t> border = std::nullopt;
};

// What a paint-program file holds.
struct DecodedKnownFile {
    Picture picture;  // 160 x 200 or 320 x 200
    std::optional<uint8_t> background;
    std::optional<uint8_t> border;
};

// The seven formats: Koala Painter, Advanced Art Studio, Interpaint
// multicolor, Art Studio, Doodle!, Hi-Eddi, Interpaint hires.
[[nodiscard]] std::span<const KnownFormat> known_formats();

[[nodiscard]] const KnownFormat* known_format_by_id(std::string_view id);

// The format a file is, by its size, load address and extension (the file
// name's part after its last dot, in lower case): an exact size first, then
// one within 256 bytes that lists the extension.
[[nodiscard]] const KnownFormat* find_known_format(std::span<const uint8_t> file,
                                                   std::string_view extension);

// Reads a file that `find_known_format` matched to `format`.
[[nodiscard]] DecodedKnownFile decode_known_format(const KnownFormat& format,
                                                   std::span<const uint8_t> file);

// A hires row's file from the 9,000 bytes of a hires encoding.
[[nodiscard]] std::vector<uint8_t> encode_known_hires(const KnownFormat& format,
                                                      std::span<const uint8_t> hires_data,
                                                      uint8_t border);

// A multicolor row's file from a multicolor encoding.
[[nodiscard]] std::vector<uint8_t> encode_known_format(const KnownFormat& format,
                                                       const MulticolorEncoding& encoding,
                                                       uint8_t border);

// `size` zero bytes but the load address in the first two, low byte first.
[[nodiscard]] std::vector<uint8_t> new_known_file(size_t size, uint16_t load_address);

// "Koala Painter (.koa)" and the six others, in table order.
[[nodiscard]] std::vector<std::string> known_format_names();

}  // namespace zentaril
