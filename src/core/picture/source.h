#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/core_error.h"
#include "core/settings/palette_types.h"

namespace zentaril {

// A picture file decoded to 8-bit RGBA, row by row from the top; alpha 255
// is opaque.
struct DecodedPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes
    bool has_alpha = false;       // some pixel's alpha is not 255
};

// The most one picture may make the decoders allocate.
inline constexpr uint64_t picture_memory_limit = 512ull * 1024 * 1024;

// Decodes PNG, JPEG, GIF (first frame), WebP (first frame), TIFF (first
// page), BMP and TGA from the bytes alone, applying the orientation the file
// records. Every failure is an image error; the unsupported sort is marked.
// The decoders allocate at most `memory_limit` bytes: the picture memory
// limit, or what a caller that holds other pictures leaves of it. A picture
// beyond the limit, and one the system has not the memory for, is an error
// that carries the picture's size (CoreError::Memory).
[[nodiscard]] CoreResult<DecodedPicture> decode_picture(std::span<const uint8_t> bytes,
                                                        uint64_t memory_limit = picture_memory_limit);

// Reads the whole file, then decodes it. Only a regular file of at most the
// picture file limit is read (read_regular_file); a file that can't be read
// is an io error with the system's text, or the reason it was not read. The
// decode takes at most `memory_limit`, as decode_picture does.
[[nodiscard]] CoreResult<DecodedPicture> read_picture_file(const std::filesystem::path& path,
                                                           uint64_t memory_limit = picture_memory_limit);

// The picture laid over a solid background, per channel
// background x (1 - a / 255) + colour x a / 255 on the 0-255 scale (mixed in
// sRGB values, not in linear light). Opaque pixels keep their colour exactly.
[[nodiscard]] RgbImage composite_over_background(const DecodedPicture& picture,
                                                 const Rgb8& background);

// The picture's alpha as a grey picture: every pixel (a, a, a), 0-255; the
// colour bytes are not read. The conversion frames and resamples the
// transparency of a source with the code that frames its colours.
[[nodiscard]] RgbImage alpha_to_rgb_f32(const DecodedPicture& picture);

}  // namespace zentaril
