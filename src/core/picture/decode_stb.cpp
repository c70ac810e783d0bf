// BMP and TGA through stb_image, the one place that compiles its
// implementation. Only these two readers are built in, so the bytes of some
// other format can never be decoded here by accident.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wshift-negative-value"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/picture/picture_decoders.h"

namespace zentaril::decoders {
namespace {

// stb reads zeros past the end of memory input and never says so; reading
// through callbacks shows when it asks for bytes the file does not have, so
// a cut-off file is refused instead of coming out with black rows.
struct StbReader {
    std::span<const uint8_t> bytes;
    size_t at = 0;
    bool ran_out = false;
};

int on_read(void* user, char* out, int size) {
    auto* reader = static_cast<StbReader*>(user);
    const size_t n = std::min(size_t(std::max(size, 0)), reader->bytes.size() - reader->at);
    if (n == 0 && size > 0) reader->ran_out = true;
    if (n) std::memcpy(out, reader->bytes.data() + reader->at, n);
    reader->at += n;
    return int(n);
}
void on_skip(void* user, int n) {
    auto* reader = static_cast<StbReader*>(user);
    if (n < 0) {
        reader->at -= std::min(reader->at, size_t(-int64_t(n)));
    } else if (size_t(n) > reader->bytes.size() - reader->at) {
        reader->at = reader->bytes.size();
    } else {
        reader->at += size_t(n);
    }
}
int on_eof(void* user) {
    auto* reader = static_cast<StbReader*>(user);
    return reader->at >= reader->bytes.size();
}
constexpr stbi_io_callbacks callbacks{on_read, on_skip, on_eof};

CoreResult<Decoded> decode_with_stb(std::span<const uint8_t> bytes, std::string_view format) {
    int w = 0, h = 0, channels = 0;
    StbReader probe{bytes};
    if (!stbi_info_from_callbacks(&callbacks, &probe, &w, &h, &channels)) {
        const char* why = stbi_failure_reason();
        return std::unexpected(format_error(format, why ? why : "unreadable header"));
    }
    if (w < 0 || h < 0 || !fits_memory(uint64_t(w), uint64_t(h), 4))
        return std::unexpected(memory_limit_error());
    StbReader reader{bytes};
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_callbacks(&callbacks, &reader, &w, &h, &channels, 4), &stbi_image_free);
    if (!pixels) {
        const char* why = stbi_failure_reason();
        return std::unexpected(format_error(format, why ? why : "unreadable picture"));
    }
    if (reader.ran_out) return std::unexpected(format_error(format, "unexpected end of file"));
    Decoded out;
    out.picture.width = uint32_t(w);
    out.picture.height = uint32_t(h);
    out.picture.pixels.assign(pixels.get(), pixels.get() + size_t(w) * size_t(h) * 4);
    return out;
}

}  // namespace

bool looks_like_tga(std::span<const uint8_t> bytes) {
    StbReader reader{bytes};
    stbi__context context;
    stbi__start_callbacks(&context, const_cast<stbi_io_callbacks*>(&callbacks), &reader);
    return stbi__tga_test(&context) != 0;
}

CoreResult<Decoded> decode_bmp(std::span<const uint8_t> bytes) { return decode_with_stb(bytes, "Bmp"); }
CoreResult<Decoded> decode_tga(std::span<const uint8_t> bytes) { return decode_with_stb(bytes, "Tga"); }

}  // namespace zentaril::decoders
