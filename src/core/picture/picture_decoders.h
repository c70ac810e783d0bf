#pragma once
// The per-format decoders behind decode_picture. Each one reads the header,
// checks the memory limit from the header's dimensions before it allocates
// any pixel buffer, and turns every failure of its library into an image
// error; none of them may abort or write to the terminal. An allocation the
// system refuses throws std::bad_alloc, which decode_picture turns into an
// error value.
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

// What one decode may allocate, and the size of the picture as its header
// declares it once the decoder has read that far: a decode that the system
// runs out of memory for can still say how large the picture is.
class DecodeBudget {
public:
    explicit DecodeBudget(uint64_t limit = picture_memory_limit) : limit_(limit) {}

    // Notes the picture's size and tells whether width x height at
    // bytes_per_pixel, plus `extra` bytes, stays within the limit. Computed
    // without overflow.
    [[nodiscard]] bool admit(uint64_t width, uint64_t height, uint64_t bytes_per_pixel,
                             uint64_t extra = 0);
    // The error of a picture that admit refused: "Memory limit exceeded".
    [[nodiscard]] CoreError refusal() const;
    // The error of a picture the system had not the memory for.
    [[nodiscard]] CoreError not_free() const;
    [[nodiscard]] uint64_t limit() const { return limit_; }

private:
    uint64_t limit_;
    uint64_t width_ = 0;
    uint64_t height_ = 0;
};

[[nodiscard]] CoreResult<Decoded> decode_png(std::span<const uint8_t> bytes, DecodeBudget& budget);
[[nodiscard]] CoreResult<Decoded> decode_jpeg(std::span<const uint8_t> bytes, DecodeBudget& budget);
[[nodiscard]] CoreResult<Decoded> decode_gif(std::span<const uint8_t> bytes, DecodeBudget& budget);
[[nodiscard]] CoreResult<Decoded> decode_webp(std::span<const uint8_t> bytes, DecodeBudget& budget);
[[nodiscard]] CoreResult<Decoded> decode_tiff(std::span<const uint8_t> bytes, DecodeBudget& budget);
[[nodiscard]] CoreResult<Decoded> decode_bmp(std::span<const uint8_t> bytes, DecodeBudget& budget);
// TGA has no signature: a file that matches no other signature is taken as
// TGA when its header is a plausible TGA header.
[[nodiscard]] bool looks_like_tga(std::span<const uint8_t> bytes);
[[nodiscard]] CoreResult<Decoded> decode_tga(std::span<const uint8_t> bytes, DecodeBudget& budget);

// "Format error decoding {format}: {what}".
[[nodiscard]] CoreError format_error(std::string_view format, std::string_view what);
// The decoder meets a colour type or feature it does not handle.
[[nodiscard]] CoreError unsupported_feature(std::string_view format, std::string_view feature);

// The orientation tag (1 to 8) of an EXIF block, with or without the
// "Exif\0\0" prefix; 1 when it is missing or unreadable.
[[nodiscard]] int exif_orientation(std::span<const uint8_t> exif);

}  // namespace zentaril::decoders
