// JPEG through libjpeg-turbo. Its fatal errors leave by longjmp from
// error_exit, so the libjpeg calls sit in functions whose locals are all
// trivially destructible; the pixel buffer lives outside them.
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "core/convert/lanes/huge_pages.h"
#include "core/picture/picture_decoders.h"

namespace zentaril::decoders {
namespace {

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

void on_error_exit(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    cinfo->err->format_message(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

// Warnings (a corrupt byte run libjpeg recovers from, extra bytes before a
// marker) are not failures and must not reach the terminal. One is: the
// picture's data ending before its blocks do, which libjpeg would pass over
// by filling every block left with grey; the file is cut short.
void on_message(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER) cinfo->err->error_exit(cinfo);
}

// A source that refuses to invent data past the end: libjpeg's own memory
// source would insert an end marker and hand back a half-grey picture.
void init_source(j_decompress_ptr) {}
boolean fill_input_buffer(j_decompress_ptr cinfo) {
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    std::snprintf(error->message, sizeof error->message, "unexpected end of file");
    std::longjmp(error->jump, 1);
}
void skip_input_data(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    if (size_t(count) > cinfo->src->bytes_in_buffer) fill_input_buffer(cinfo);
    cinfo->src->next_input_byte += count;
    cinfo->src->bytes_in_buffer -= size_t(count);
}
void term_source(j_decompress_ptr) {}

struct Header {
    JDIMENSION width = 0, height = 0;
    int orientation = 1;
    bool cmyk = false;
    bool inverted_cmyk = false;
};

bool read_header(jpeg_decompress_struct* cinfo, JpegError* error, Header* header) {
    if (setjmp(error->jump)) return false;
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(cinfo, TRUE);
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
            std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            header->orientation = exif_orientation({m->data, m->data_length});
            break;
        }
    }
    switch (cinfo->jpeg_color_space) {
        case JCS_GRAYSCALE:
            cinfo->out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            cinfo->out_color_space = JCS_CMYK;
            header->cmyk = true;
            // Photoshop and the tools that follow it store CMYK inverted and
            // say so with an Adobe marker.
            header->inverted_cmyk = cinfo->saw_Adobe_marker;
            break;
        default:
            cinfo->out_color_space = JCS_EXT_RGBA;
            break;
    }
    jpeg_calc_output_dimensions(cinfo);
    header->width = cinfo->output_width;
    header->height = cinfo->output_height;
    return true;
}

// Whether the bytes after the header can hold the blocks of a sequential
// picture: with Huffman codes each block takes at least a bit for its first
// value and one for the end of its values. A progressive picture
// takes its coefficients in full before any row comes out, under libjpeg's
// own limit; arithmetic codes have no such least length.
bool data_can_hold(const jpeg_decompress_struct& cinfo) {
    if (cinfo.progressive_mode || cinfo.arith_code) return true;
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& c = cinfo.comp_info[i];
        blocks += uint64_t(c.width_in_blocks) * c.height_in_blocks;
    }
    return blocks / 4 <= uint64_t(cinfo.src->bytes_in_buffer) + 1;
}

bool start(jpeg_decompress_struct* cinfo, JpegError* error) {
    if (setjmp(error->jump)) return false;
    jpeg_start_decompress(cinfo);
    return true;
}

bool read_pixels(jpeg_decompress_struct* cinfo, JpegError* error, uint8_t* out, size_t stride,
                 uint8_t* row_buffer) {
    if (setjmp(error->jump)) return false;
    const int components = cinfo->output_components;
    while (cinfo->output_scanline < cinfo->output_height) {
        uint8_t* dst = out + size_t(cinfo->output_scanline) * stride;
        JSAMPROW row = components == 4 && cinfo->out_color_space == JCS_EXT_RGBA ? dst
                                                                                  : row_buffer;
        jpeg_read_scanlines(cinfo, &row, 1);
        if (row == dst) continue;
        const size_t w = cinfo->output_width;
        if (components == 1) {
            for (size_t x = 0; x < w; ++x) {
                dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = row[x];
                dst[4 * x + 3] = 255;
            }
        } else {
            std::memcpy(dst, row, w * 4);  // CMYK, turned into RGB by the caller
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

}  // namespace

CoreResult<Decoded> decode_jpeg(std::span<const uint8_t> bytes, DecodeBudget& budget) {
    jpeg_decompress_struct cinfo{};
    JpegError error{};
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = on_error_exit;
    error.manager.emit_message = on_message;
    error.manager.output_message = [](j_common_ptr) {};
    if (setjmp(error.jump)) return std::unexpected(format_error("Jpeg", error.message));
    jpeg_create_decompress(&cinfo);
    struct Cleanup {
        jpeg_decompress_struct* cinfo;
        ~Cleanup() { jpeg_destroy_decompress(cinfo); }
    } cleanup{&cinfo};

    jpeg_source_mgr source{};
    source.next_input_byte = bytes.data();
    source.bytes_in_buffer = bytes.size();
    source.init_source = init_source;
    source.fill_input_buffer = fill_input_buffer;
    source.skip_input_data = skip_input_data;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = term_source;
    cinfo.src = &source;

    Header header;
    if (!read_header(&cinfo, &error, &header))
        return std::unexpected(format_error("Jpeg", error.message));
    if (!budget.admit(header.width, header.height, 4, uint64_t(header.width) * 4))
        return std::unexpected(budget.refusal());
    // libjpeg's own buffers (whole-image coefficients of a progressive file)
    // share what the output leaves of the limit; past it libjpeg fails
    // instead of allocating, as it has no backing store.
    cinfo.mem->max_memory_to_use =
        long(budget.limit() - uint64_t(header.width) * header.height * 4);
    // The header has been read up to the first scan; every block of a
    // sequential picture lies in the bytes after it, in one scan or several.
    if (!data_can_hold(cinfo)) return std::unexpected(format_error("Jpeg", "unexpected end of file"));
    // Starting reads the whole of a progressive file (or of a sequential
    // one in several scans); the output is made after it.
    if (!start(&cinfo, &error)) return std::unexpected(format_error("Jpeg", error.message));

    Decoded out;
    out.orientation = header.orientation;
    out.picture.width = header.width;
    out.picture.height = header.height;
    out.picture.pixels = large_buffer<uint8_t>(size_t(header.width) * header.height * 4);
    std::vector<uint8_t> row_buffer(size_t(header.width) * 4);
    if (!read_pixels(&cinfo, &error, out.picture.pixels.data(), size_t(header.width) * 4,
                     row_buffer.data()))
        return std::unexpected(format_error("Jpeg", error.message));

    if (header.cmyk) {
        for (size_t i = 0; i < out.picture.pixels.size(); i += 4) {
            uint8_t* p = out.picture.pixels.data() + i;
            // Ink amounts: inverted files store 255 - ink.
            unsigned c = p[0], m = p[1], y = p[2], k = p[3];
            if (!header.inverted_cmyk) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            p[0] = uint8_t((c * k + 127) / 255);
            p[1] = uint8_t((m * k + 127) / 255);
            p[2] = uint8_t((y * k + 127) / 255);
            p[3] = 255;
        }
    }
    return out;
}

}  // namespace zentaril::decoders
