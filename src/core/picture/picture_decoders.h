#pragma once
// The per-format decoders behind decode_picture. Each one reads the header,
// checks the memory limit from the header's dimensions before it allocates
// any pixel buffer, and turns every failure of its library into an image
// error; none of them may abort or write to the terminal.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/core_error.h"
#include "core/picture/source.h"

namespace zentaril::decoders {

// A decoded picture as stored, with the EXIF orientation (1 to 8) the file
// records; 1 when it records none or it can't be read.
struct Decoded {
    DecodedPicture picture;
    int orientation = 1;
};

[[nodiscard]] CoreResult<Decoded> decode_png(std::span<const uint8_t> bytes);
[[nodiscard]] CoreResult<Decoded> decode_jpeg(std::span<const uint8_t> bytes);
[[nodiscard]] CoreResult<Decoded> decode_gif(std::span<const uint8_t> bytes);
[[nodiscard]] CoreResult<Decoded> decode_webp(std::span<const uint8_t> bytes);
[[nodiscard]] CoreResult<Decoded> decode_tiff(std::span<const uint8_t> bytes);
[[nodiscard]] CoreResult<Decoded> decode_bmp(std::span<const uint8_t> bytes);
// TGA has no signature: a file that matches no other signature is taken as
// TGA when its header is a plausible TGA header.
[[nodiscard]] bool looks_like_tga(std::span<const uint8_t> bytes);
[[nodiscard]] CoreResult<Decoded> decode_tga(std::span<const uint8_t> bytes);

// "Format error decoding {format}: {what}".
[[nodiscard]] CoreError format_error(std::string_view format, std::string_view what);
// The decoder meets a colour type or feature it does not handle.
[[nodiscard]] CoreError unsupported_feature(std::string_view format, std::string_view feature);
[[nodiscard]] CoreError memory_limit_error();

// Whether a picture of width x height at bytes_per_pixel, plus `extra`
// bytes, stays under the memory limit. Computed without overflow.
[[nodiscard]] bool fits_memory(uint64_t width, uint64_t height, uint64_t bytes_per_pixel,
                               uint64_t extra = 0);

// The orientation tag (1 to 8) of an EXIF block, with or without the
// "Exif\0\0" prefix; 1 when it is missing or unreadable.
[[nodiscard]] int exif_orientation(std::span<const uint8_t> exif);

}  // namespace zentaril::decoders
