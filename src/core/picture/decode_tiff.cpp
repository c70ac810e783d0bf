// TIFF through libtiff, the first page. Plain 8- and 16-bit strips of grey
// or RGB are read as stored; everything else goes through libtiff's RGBA
// reader, which knows every photometric kind (palette, CMYK, YCbCr, ...).
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "core/picture/picture_decoders.h"

namespace zentaril::decoders {
namespace {

struct TiffReader {
    std::span<const uint8_t> bytes;
    uint64_t at = 0;
    char message[512] = {};
};

tmsize_t on_read(thandle_t handle, void* out, tmsize_t length) {
    auto* reader = static_cast<TiffReader*>(handle);
    if (length <= 0 || reader->at >= reader->bytes.size()) return 0;
    const size_t n = std::min<uint64_t>(uint64_t(length), reader->bytes.size() - reader->at);
    if (n) std::memcpy(out, reader->bytes.data() + reader->at, n);
    reader->at += n;
    return tmsize_t(n);
}
tmsize_t on_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t on_seek(thandle_t handle, toff_t offset, int whence) {
    auto* reader = static_cast<TiffReader*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = reader->at;
    else if (whence == SEEK_END) base = reader->bytes.size();
    reader->at = base + offset;
    return reader->at;
}
int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t handle) { return static_cast<TiffReader*>(handle)->bytes.size(); }
int on_map(thandle_t, void**, toff_t*) { return 0; }
void on_unmap(thandle_t, void*, toff_t) {}

// The first error is the cause; later ones are its consequences.
int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* reader = static_cast<TiffReader*>(user);
    if (reader->message[0]) return 1;
    char text[400];
    std::vsnprintf(text, sizeof text, format, args);
    if (module && *module)
        std::snprintf(reader->message, sizeof reader->message, "%s: %s", module, text);
    else
        std::snprintf(reader->message, sizeof reader->message, "%s", text);
    return 1;
}
// Warnings (unknown tags, odd but readable fields) are not failures and must
// not reach the terminal.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

CoreError tiff_error(const TiffReader& reader, std::string_view fallback) {
    return format_error("Tiff", reader.message[0] ? std::string_view(reader.message) : fallback);
}

struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, format = 1, orientation = 1;
    bool alpha = false;             // an unassociated alpha sample follows the colours
    bool associated_alpha = false;  // a premultiplied alpha sample follows the colours
};

bool plain_strips(TIFF* tif, const Layout& l) {
    if (TIFFIsTiled(tif) || l.planar != PLANARCONFIG_CONTIG || l.format != SAMPLEFORMAT_UINT)
        return false;
    if (l.bits != 8 && l.bits != 16) return false;
    if (l.associated_alpha) return false;
    const uint16_t colours = l.photometric == PHOTOMETRIC_RGB ? 3
                             : l.photometric == PHOTOMETRIC_MINISBLACK ? 1
                                                                        : 0;
    return colours && l.samples == colours + (l.alpha ? 1 : 0);
}

bool read_plain(TIFF* tif, const Layout& l, uint8_t* out) {
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
    const size_t need = size_t(l.width) * l.samples * (l.bits / 8);
    if (line.size() < need) return false;
    const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK;
    for (uint32_t y = 0; y < l.height; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return false;
        uint8_t* dst = out + size_t(y) * l.width * 4;
        for (size_t x = 0; x < l.width; ++x) {
            uint8_t v[4] = {0, 0, 0, 255};
            for (size_t s = 0; s < l.samples; ++s) {
                const size_t i = x * l.samples + s;
                if (l.bits == 8) {
                    v[s] = line[i];
                } else {
                    uint16_t sample;
                    std::memcpy(&sample, line.data() + 2 * i, 2);
                    v[s] = uint8_t((uint32_t(sample) + 128) / 257);
                }
            }
            if (grey) {
                dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = v[0];
                dst[4 * x + 3] = l.alpha ? v[1] : 255;
            } else {
                std::memcpy(dst + 4 * x, v, 4);
            }
        }
    }
    return true;
}

// How many bytes of picture one byte of the file's compressed data can give
// at most; none for a compression without a useful bound (LZMA, Zstandard
// and the rarer ones), which is only held to its strips lying inside the
// file.
std::optional<uint64_t> most_inflation(TIFF* tif, uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE: return 1;
        case COMPRESSION_PACKBITS: return 64;  // a two-byte run of 128 bytes
        case COMPRESSION_LZW: return 4096 * 8 / 9 + 1;  // 4096 bytes for a code of 9 bits or more
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return 1032;  // 258 bytes for a match of two bits
        // The fax codes take at least a bit a row.
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTRLEW:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4: return std::max<uint64_t>(1, uint64_t(TIFFScanlineSize64(tif))) * 8;
        // Two bits a block of 64 samples, of at most four channels of two
        // bytes.
        case COMPRESSION_OJPEG:
        case COMPRESSION_JPEG: return 4 * 64 * 4 * 2;
        default: return std::nullopt;
    }
}

// Whether the file holds the data its strips or tiles declare: every one
// lies inside the file, and together they can give the picture's bytes.
// A header may declare a picture of millions of pixels in a file of a few
// bytes; this is found before the picture's buffer is made.
bool data_can_hold(TIFF* tif, uint64_t file_size) {
    const uint32_t count = TIFFNumberOfStrips(tif);
    if (count == 0) return true;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &error);
        if (error) return false;
        const uint64_t length = TIFFGetStrileByteCountWithErr(tif, i, &error);
        if (error || offset > file_size || length > file_size - offset) return false;
        total += length;
    }
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const auto inflation = most_inflation(tif, compression);
    if (!inflation) return true;
    // Every tile is stored whole; every strip but the last holds its full
    // rows. A few kilobytes a piece are allowed for the codes' own overhead.
    const uint64_t piece = TIFFIsTiled(tif) ? uint64_t(TIFFTileSize64(tif)) : uint64_t(TIFFStripSize64(tif));
    const uint64_t full_pieces = TIFFIsTiled(tif) ? count : count - 1;
    if (full_pieces == 0) return true;
    return piece <= (total * *inflation + uint64_t(count) * 4096) / full_pieces;
}

}  // namespace

CoreResult<Decoded> decode_tiff(std::span<const uint8_t> bytes, DecodeBudget& budget) {
    TiffReader reader{bytes};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return std::unexpected(format_error("Tiff", "out of memory"));
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &reader);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &reader);
    // libtiff reads its directories into small buffers before the picture's
    // size is known: a limit that the caller's other pictures leave nearly
    // empty still lets it read them, and the picture is then refused by its
    // size like any other.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(std::max<uint64_t>(budget.limit(), 1u << 20)));
    // "m": never map the file; the bytes are already in memory.
    TIFF* tif = TIFFClientOpenExt("picture", "rm", &reader, on_read, on_write, on_seek, on_close,
                                  on_size, on_map, on_unmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif) return std::unexpected(tiff_error(reader, "not a readable TIFF file"));
    struct Cleanup {
        TIFF* tif;
        ~Cleanup() { TIFFClose(tif); }
    } cleanup{tif};

    Layout l;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height))
        return std::unexpected(tiff_error(reader, "the picture size is missing"));
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &l.orientation);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t extra_count = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count == 1 && extra) {
        l.alpha = extra[0] == EXTRASAMPLE_UNASSALPHA || extra[0] == EXTRASAMPLE_UNSPECIFIED;
        l.associated_alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }

    if (!budget.admit(l.width, l.height, 4)) return std::unexpected(budget.refusal());
    if (!data_can_hold(tif, bytes.size()))
        return std::unexpected(format_error("Tiff", "unexpected end of file"));
    Decoded out;
    out.orientation = l.orientation >= 1 && l.orientation <= 8 ? l.orientation : 1;
    out.picture.width = l.width;
    out.picture.height = l.height;
    out.picture.pixels.resize(size_t(l.width) * l.height * 4);

    if (plain_strips(tif, l)) {
        if (!read_plain(tif, l, out.picture.pixels.data()))
            return std::unexpected(tiff_error(reader, "the picture data is damaged"));
        return out;
    }

    char why[1024] = {};
    if (!TIFFRGBAImageOK(tif, why)) return std::unexpected(unsupported_feature("Tiff", why));
    // libtiff fills 32-bit words; the output buffer holds exactly as many
    // bytes and is aligned for them, so it serves as the raster and is then
    // unpacked in place.
    auto* raster = reinterpret_cast<uint32_t*>(out.picture.pixels.data());
    // Asking for the file's own orientation gives the rows as stored; the
    // turn is applied afterwards like every other format's.
    if (!TIFFReadRGBAImageOriented(tif, l.width, l.height, raster, out.orientation, 1))
        return std::unexpected(tiff_error(reader, "the picture data is damaged"));
    uint8_t* dst = out.picture.pixels.data();
    const size_t count = size_t(l.width) * l.height;
    for (size_t i = 0; i < count; ++i) {
        uint32_t p;
        std::memcpy(&p, dst + 4 * i, 4);
        unsigned r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
        const unsigned a = TIFFGetA(p);
        // libtiff hands colours premultiplied by alpha.
        if (a != 0 && a != 255) {
            r = std::min(255u, (r * 255u + a / 2) / a);
            g = std::min(255u, (g * 255u + a / 2) / a);
            b = std::min(255u, (b * 255u + a / 2) / a);
        }
        dst[4 * i] = uint8_t(r), dst[4 * i + 1] = uint8_t(g), dst[4 * i + 2] = uint8_t(b);
        dst[4 * i + 3] = uint8_t(a);
    }
    return out;
}

}  // namespace zentaril::decoders
