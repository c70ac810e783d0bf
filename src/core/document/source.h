#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/core_error.h"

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
[[nodiscard]] CoreResult<DecodedPicture> decode_picture(std::span<const uint8_t> bytes);

// Reads the whole file, then decodes it. A file that can't be read is an io
// error with the system's text.
[[nodiscard]] CoreResult<DecodedPicture> read_picture_file(const std::filesystem::path& path);

}  // namespace zentaril
