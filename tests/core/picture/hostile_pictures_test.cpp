// Pictures made to cost memory: small files whose headers declare far more
// than they hold must be refused before the decoder allocates it.
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "core/picture/tiny_giants.h"
#include "core/picture/source.h"

namespace zentaril {
namespace {

using tiny_giants::animated_webp_tiny_giant;
using tiny_giants::Bytes;
using tiny_giants::gif_tiny_giant;
using tiny_giants::jpeg_tiny_giant;
using tiny_giants::lossy_webp_tiny_giant;
using tiny_giants::png_tiny_giant;
using tiny_giants::put_be32;
using tiny_giants::put_le;
using tiny_giants::tiff_tiny_giant;
using tiny_giants::webp_tiny_giant;

// 52 bytes: a valid header for 1 x 1 and a text chunk that declares almost
// 2 GiB and holds 11 bytes.
Bytes png_with_huge_text() {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr(25, 0);
    put_be32(ihdr, 0, 13);
    std::copy_n("IHDR", 4, ihdr.begin() + 4);
    put_be32(ihdr, 8, 1);
    put_be32(ihdr, 12, 1);
    ihdr[16] = 8;
    ihdr[17] = 6;
    put_be32(ihdr, 21, uint32_t(crc32(0, ihdr.data() + 4, 17)));
    b.insert(b.end(), ihdr.begin(), ihdr.end());
    Bytes text(19, 'a');
    put_be32(text, 0, 0x7ffffff0);
    std::copy_n("tEXt", 4, text.begin() + 4);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// 323 bytes: an uncompressed 24-bit BMP header of 5 x 16.5 million pixels
// (within the memory limit) and a few bytes of them.
Bytes bmp_declaring_millions_of_rows() {
    Bytes b(323, 0);
    b[0] = 'B', b[1] = 'M';
    put_le(b, 2, 323, 4);
    put_le(b, 10, 54, 4);
    put_le(b, 14, 40, 4);
    put_le(b, 18, 5, 4);
    put_le(b, 22, 16'500'000, 4);
    put_le(b, 26, 1, 2);
    put_le(b, 28, 24, 2);
    return b;
}

// 18 bytes of header and a few of pixels: a true-colour TGA of 16000 x 8000.
Bytes tga_declaring_millions_of_pixels() {
    Bytes b(400, 0);
    b[2] = 2;
    put_le(b, 12, 16000, 2);
    put_le(b, 14, 8000, 2);
    b[16] = 32;
    b[17] = 8;
    return b;
}

// Found by the fuzzer: a compression field that stb reads as none (it is
// negative) must not let the declared rows past the check.
Bytes bmp_with_odd_compression() {
    const std::string_view head(
        "BM\x96\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\0\xf9\x05\0\xf9\0\0\0\x01\0\x18\0"
        "\0\0\0\xb3\x9c\x08\0\x0b\x29\x07\xe1\x68\x3b\x08\xc9\xe2\xa3\x1b\x1a\xc9\x29\x21\0\x20"
        "\x52\xc7\xb9\xba\xc2\xc3\xc4\xc5\xc6\xc7\x2f\xc8\x9d\x05\x6d\xec\x35\0",
        72);
    return Bytes(head.begin(), head.end());
}

// A run-length TGA of 11000 x 11000 in 400 bytes: no run can cover more
// than 128 pixels.
Bytes rle_tga_declaring_millions_of_pixels() {
    Bytes b = tga_declaring_millions_of_pixels();
    b[2] = 10;
    put_le(b, 12, 11000, 2);
    put_le(b, 14, 11000, 2);
    return b;
}

// Found by the fuzzer: 17 bytes, one short of a TGA header, declaring
// 64457 x 256 pixels.
Bytes tga_with_a_cut_header() {
    const uint8_t head[] = {0x42, 0x00, 0x03, 0x03, 0x00, 0xc9, 0x29, 0x00, 0x00,
                            0x00, 0x11, 0x00, 0xc9, 0xfb, 0x00, 0x01, 0x0f};
    return Bytes(std::begin(head), std::end(head));
}

Bytes cut(Bytes bytes, size_t count) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

TEST(HostilePictures, TinyFilesThatDeclareGiantPicturesAreRefusedAtOnce) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string error;
    };
    const Case cases[] = {
        {"PNG", png_tiny_giant(), "Png: Not enough image data"},
        {"PNG cut before its end", cut(png_tiny_giant(), 12), "Png: unexpected end of file"},
        {"GIF", gif_tiny_giant(), "Gif: Image EOF detected before image complete"},
        {"GIF cut in its data", cut(gif_tiny_giant(), 3), "Gif: unexpected end of file"},
        {"TIFF", tiff_tiny_giant(), "Tiff: unexpected end of file"},
        {"WebP", webp_tiny_giant(), "WebP: unexpected end of file"},
        {"lossy WebP", lossy_webp_tiny_giant(), "WebP: unexpected end of file"},
        {"animated WebP", animated_webp_tiny_giant(), "WebP: unexpected end of file"},
        {"JPEG", jpeg_tiny_giant(), "Jpeg: unexpected end of file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(c.bytes.size(), 200u);
        const auto started = std::chrono::steady_clock::now();
        const auto decoded = decode_picture(c.bytes);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().text(), "couldn't read the picture: Format error decoding " + c.error);
        EXPECT_LT(seconds, 0.5);
        const long grown = zentaril_test::peak_growth_kb([&] { (void)decode_picture(c.bytes); });
        EXPECT_GE(grown, 0);
        EXPECT_LT(grown, 20 * 1024) << "the peak memory grew by " << grown << " kB";
    }
}

// A BMP of 4 x 2 stored with 8-bit run lengths, a kind the decoder does not
// read: it is not called damaged.
TEST(HostilePictures, ARunLengthBmpIsRefusedForItsCompression) {
    Bytes b(54 + 8 * 4, 0);
    b[0] = 'B', b[1] = 'M';
    const Bytes runs = {4, 1, 0, 0, 4, 2, 0, 1};
    b.insert(b.end(), runs.begin(), runs.end());
    put_le(b, 2, uint32_t(b.size()), 4);
    put_le(b, 10, 54 + 8 * 4, 4);
    put_le(b, 14, 40, 4);
    put_le(b, 18, 4, 4);
    put_le(b, 22, 2, 4);
    put_le(b, 26, 1, 2);
    put_le(b, 28, 8, 2);
    put_le(b, 30, 1, 4);
    put_le(b, 34, uint32_t(runs.size()), 4);
    put_le(b, 46, 8, 4);
    for (int i = 0; i < 8; ++i) b[54 + 4 * i] = uint8_t(i * 30);
    const auto decoded = decode_picture(b);
    ASSERT_FALSE(decoded);
    EXPECT_FALSE(decoded.error().unsupported);
    EXPECT_EQ(decoded.error().text(),
              "couldn't read the picture: The BMP's run-length compression (RLE8) is not read: "
              "save the picture uncompressed or as a PNG");
}

TEST(HostilePictures, DeclaredSizesBeyondTheFileCostNoMemory) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string error;
    };
    const Case cases[] = {
        {"PNG with a 2 GiB text chunk", png_with_huge_text(), ""},
        {"BMP of 5 x 16.5 million", bmp_declaring_millions_of_rows(),
         "couldn't read the picture: Format error decoding Bmp: unexpected end of file"},
        {"TGA of 16000 x 8000", tga_declaring_millions_of_pixels(),
         "couldn't read the picture: Format error decoding Tga: unexpected end of file"},
        {"BMP with a negative compression field", bmp_with_odd_compression(),
         "couldn't read the picture: Format error decoding Bmp: unexpected end of file"},
        {"run-length TGA of 11000 x 11000", rle_tga_declaring_millions_of_pixels(),
         "couldn't read the picture: Format error decoding Tga: unexpected end of file"},
        {"TGA with a cut header", tga_with_a_cut_header(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = decode_picture(c.bytes);
        ASSERT_FALSE(decoded);
        if (!c.error.empty()) {
            EXPECT_EQ(decoded.error().text(), c.error);
        }
        const long grown = zentaril_test::peak_growth_kb([&] { (void)decode_picture(c.bytes); });
        EXPECT_GE(grown, 0);
        EXPECT_LT(grown, 32 * 1024) << "the peak memory grew by " << grown << " kB";
    }
    EXPECT_EQ(png_with_huge_text().size(), 52u);
}

}  // namespace
}  // namespace zentaril
