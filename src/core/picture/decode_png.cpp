// PNG through libpng. libpng reports errors by longjmp, so every libpng call
// sits in a function whose locals are all trivially destructible, and the
// C++ objects (the pixel buffer, the read state) live outside it.
#include <png.h>

#include <csetjmp>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/convert/lanes/huge_pages.h"
#include "core/picture/picture_decoders.h"

namespace zentaril::decoders {
namespace {

struct PngReader {
    std::span<const uint8_t> bytes;
    size_t at = 0;
    char message[256] = {};
};

void on_error(png_structp png, png_const_charp text) {
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", text ? text : "unknown error");
    png_longjmp(png, 1);
}

// Warnings (bad ancillary chunks, an unknown sRGB profile) are not failures
// and must not reach the terminal.
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (reader->bytes.size() - reader->at < length) png_error(png, "unexpected end of file");
    std::memcpy(out, reader->bytes.data() + reader->at, length);
    reader->at += length;
}

// The largest allocation one chunk may cause: a chunk's data (an ICC
// profile, EXIF), or what a compressed chunk inflates to. A file can declare
// any chunk length; without this libpng takes the declared length whole.
constexpr png_alloc_size_t chunk_memory_limit = 8u << 20;

// The text chunks, which the decoder has no use for: libpng skips them
// without keeping them. The program's own note is read from the bytes by its
// reader, within its own bound.
constexpr png_byte text_chunks[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0};

struct Header {
    png_uint_32 width = 0, height = 0;
    uint64_t stored_row_bytes = 0;  // one row as the file stores it, without its filter byte
    int orientation = 1;
};

// The bytes of picture data (the IDAT chunks) the file holds, counting a
// chunk cut off by the end of the file only as far as the file goes, and
// whether the file goes on to its closing chunk.
struct PictureData {
    uint64_t bytes = 0;
    bool whole = false;
};

PictureData picture_data(std::span<const uint8_t> bytes) {
    PictureData data;
    uint64_t& total = data.bytes;
    size_t at = 8;
    while (bytes.size() - at >= 8) {
        const uint32_t length = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                                uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
        const std::string_view type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
        at += 8;
        const size_t held = std::min<uint64_t>(length, bytes.size() - at);
        if (type == "IDAT") total += held;
        if (type == "IEND") data.whole = true;
        if (type == "IEND" || held < length || bytes.size() - at - held < 4) break;
        at += held + 4;  // the data and its check sum
    }
    return data;
}

// Deflate gives at most 258 bytes for a match coded in two bits, so no
// stream inflates to more than 1032 times its size (and a little for its
// first literals and block headers). A header that declares more rows than
// its data could ever hold is a file cut short, found before the picture's
// buffer is made rather than after filling it.
bool data_can_hold(const Header& header, uint64_t data_bytes) {
    const uint64_t inflated_most = data_bytes * 1032 + 4096;
    return header.stored_row_bytes + 1 <= inflated_most &&
           header.height <= inflated_most / (header.stored_row_bytes + 1);
}

// The most picture data a file of the header's size can need: every row
// stored uncompressed with its filter byte (interlaced rows, up to twice as
// many, round up to a byte each), and a quarter more for encoders whose
// fixed codes make incompressible data longer. Beyond it a small picture
// could carry a stream that inflates to gigabytes, all of which libpng
// would inflate after the last row to find the stream's end.
bool data_within_need(const Header& header, uint64_t data_bytes) {
    const uint64_t needed = uint64_t(header.height) * (header.stored_row_bytes + 1) +
                            4 * uint64_t(header.height) + 64;
    return data_bytes <= needed + needed / 4 + 4096;
}

// Reads the chunks up to the picture data. libpng allocates nothing of the
// picture's size yet.
bool read_header(png_structp png, png_infop info, Header* header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png, chunk_memory_limit);
    png_set_chunk_cache_max(png, 128);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, text_chunks, 3);
    png_read_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->stored_row_bytes =
        (uint64_t(header->width) * png_get_bit_depth(png, info) * png_get_channels(png, info) + 7) / 8;
    png_bytep exif = nullptr;
    png_uint_32 exif_size = 0;
    if (png_get_eXIf_1(png, info, &exif_size, &exif) && exif && exif_size)
        header->orientation = exif_orientation({exif, exif_size});
    return true;
}

enum class Rows { read, failed, not_rgba };

// Sets the transformations that give 8-bit RGBA, then reads every row;
// libpng's row buffers are allocated here, after the size was checked.
Rows read_rows(png_structp png, png_infop info, png_bytepp rows, png_uint_32 width) {
    if (setjmp(png_jmpbuf(png))) return Rows::failed;
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (depth == 16) png_set_scale_16(png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);  // no-op when alpha is there
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4) return Rows::not_rgba;
    png_read_image(png, rows);
    png_read_end(png, info);
    return Rows::read;
}

}  // namespace

CoreResult<Decoded> decode_png(std::span<const uint8_t> bytes, DecodeBudget& budget) {
    PngReader reader{bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
    if (!png) return std::unexpected(format_error("Png", "out of memory"));
    png_infop info = png_create_info_struct(png);
    struct Cleanup {
        png_structp* png;
        png_infop* info;
        ~Cleanup() { png_destroy_read_struct(png, info, nullptr); }
    } cleanup{&png, &info};
    if (!info) return std::unexpected(format_error("Png", "out of memory"));
    png_set_read_fn(png, &reader, on_read);

    Header header;
    if (!read_header(png, info, &header))
        return std::unexpected(format_error("Png", reader.message));
    // Beside the output: the row pointers, and libpng's two row buffers of
    // up to 8 bytes a pixel.
    const uint64_t extra = uint64_t(header.height) * sizeof(void*) + uint64_t(header.width) * 16 + 64;
    if (!budget.admit(header.width, header.height, 4, extra))
        return std::unexpected(budget.refusal());
    // libpng's own words for either case.
    const PictureData data = picture_data(bytes);
    if (!data_can_hold(header, data.bytes))
        return std::unexpected(
            format_error("Png", data.whole ? "Not enough image data" : "unexpected end of file"));
    if (!data_within_need(header, data.bytes))
        return std::unexpected(format_error(
            "Png", "the picture data is far longer than a picture of the size its header gives can need"));

    Decoded out;
    out.orientation = header.orientation;
    out.picture.width = header.width;
    out.picture.height = header.height;
    out.picture.pixels = large_buffer<uint8_t>(size_t(header.width) * header.height * 4);
    std::vector<png_bytep> rows(header.height);
    for (size_t y = 0; y < header.height; ++y)
        rows[y] = out.picture.pixels.data() + y * header.width * 4;
    switch (read_rows(png, info, rows.data(), header.width)) {
        case Rows::read: break;
        case Rows::failed: return std::unexpected(format_error("Png", reader.message));
        case Rows::not_rgba: return std::unexpected(unsupported_feature("Png", "colour type"));
    }
    return out;
}

}  // namespace zentaril::decoders
