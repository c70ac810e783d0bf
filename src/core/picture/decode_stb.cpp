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
#include <optional>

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

uint32_t le16(std::span<const uint8_t> b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
uint32_t le32(std::span<const uint8_t> b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// The fewest bytes a file must have to hold its header and the pixels the
// header declares; none for a kind whose pixels need no bound.
std::optional<uint64_t> least_file_bytes(std::span<const uint8_t> bytes, std::string_view format) {
    if (format == "Bmp") {
        // stb takes only BMPs whose rows are stored whole (it refuses the
        // run-length and embedded JPEG and PNG kinds, and reads any other
        // compression value as none), each row padded to whole 32-bit words.
        // stb reads zeros past the end, so a header cut short is a cut file.
        if (bytes.size() < 18) return 26;
        const uint64_t header_end = 14 + uint64_t(std::max<uint32_t>(le32(bytes, 14), 12));
        if (bytes.size() < header_end) return header_end;
        uint64_t w = 0, h = 0, bits = 0;
        if (le32(bytes, 14) == 12) {
            w = le16(bytes, 18), h = le16(bytes, 20), bits = le16(bytes, 24);
        } else {
            const int32_t height = int32_t(le32(bytes, 22));
            w = le32(bytes, 18);
            h = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
            bits = le16(bytes, 28);
        }
        return (w * bits + 31) / 32 * 4 * h;
    }
    if (bytes.size() < 18) return 18;
    const uint32_t type = bytes[2];
    const uint64_t pixels = uint64_t(le16(bytes, 12)) * le16(bytes, 14);
    if (type == 1 || type == 2 || type == 3) return pixels * ((bytes[16] + 7u) / 8);
    // A run-length packet is a byte and at least one byte of pixel, for at
    // most 128 pixels.
    if (type == 9 || type == 10 || type == 11) return (pixels + 63) / 64;
    return std::nullopt;
}

CoreResult<Decoded> decode_with_stb(std::span<const uint8_t> bytes, std::string_view format,
                                    DecodeBudget& budget) {
    int w = 0, h = 0, channels = 0;
    StbReader probe{bytes};
    if (!stbi_info_from_callbacks(&callbacks, &probe, &w, &h, &channels)) {
        const char* why = stbi_failure_reason();
        return std::unexpected(format_error(format, why ? why : "unreadable header"));
    }
    if (w < 0 || h < 0 || !budget.admit(uint64_t(w), uint64_t(h), 4))
        return std::unexpected(budget.refusal());
    // A header may declare far more pixels than the file holds; stb would
    // allocate and fill them all before it found the file cut short.
    if (const auto need = least_file_bytes(bytes, format); need && *need > bytes.size())
        return std::unexpected(format_error(format, "unexpected end of file"));
    StbReader reader{bytes};
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_callbacks(&callbacks, &reader, &w, &h, &channels, 4), &stbi_image_free);
    if (!pixels) {
        const char* why = stbi_failure_reason();
        // stb makes the picture's buffer itself: its failure to get one is
        // the system's lack of memory, not a fault of the file.
        if (why && std::string_view(why) == "Out of memory") return std::unexpected(budget.not_free());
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

CoreResult<Decoded> decode_bmp(std::span<const uint8_t> bytes, DecodeBudget& budget) {
    // A valid BMP may be stored with run lengths, which stb does not read;
    // its refusal would read as a damaged file. The compression field
    // follows the sizes of every header but the oldest 12-byte one.
    if (bytes.size() >= 34 && le32(bytes, 14) >= 40) {
        const uint32_t compression = le32(bytes, 30);
        if (compression == 1 || compression == 2)
            return std::unexpected(CoreError::image(
                std::string("The BMP's run-length compression (") +
                (compression == 1 ? "RLE8" : "RLE4") +
                ") is not read: save the picture uncompressed or as a PNG"));
    }
    return decode_with_stb(bytes, "Bmp", budget);
}
CoreResult<Decoded> decode_tga(std::span<const uint8_t> bytes, DecodeBudget& budget) {
    return decode_with_stb(bytes, "Tga", budget);
}

}  // namespace zentaril::decoders
