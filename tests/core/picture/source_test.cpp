#include "core/picture/source.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/picture/tiny_giants.h"

namespace zentaril {
namespace {

using tiny_giants::Bytes;
using tiny_giants::put_be32;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(DecodePicture, SignaturesDecideTheFormat) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* text;
        bool unsupported;
    };
    auto pad = [](std::string_view head) {
        Bytes b = bytes_of(head);
        b.resize(64, 0);
        return b;
    };
    // Bytes 2 and 3 of the AVIF signature are free.
    const Bytes avif = pad(std::string_view("\0\0\x12\x34\x66typavif", 12));
    const Case cases[] = {
        {"version 88a is no GIF", pad("GIF88a"), "The image format could not be determined", true},
        {"two bytes", bytes_of("ab"), "The image format could not be determined", true},
        {"empty", {}, "The image format could not be determined", true},
        {"PNM P6", pad("P6\n2 2\n255\n"), "The image format Pnm is not supported", true},
        {"PNM P1", pad("P1"), "The image format Pnm is not supported", true},
        {"PNM P7", pad("P7"), "The image format Pnm is not supported", true},
        {"DDS", pad("DDS "), "The image format Dds is not supported", true},
        {"ICO", pad(std::string_view("\0\0\x01\0", 4)), "The image format Ico is not supported", true},
        {"HDR", pad("#?RADIANCE"), "The image format Hdr is not supported", true},
        {"AVIF", avif, "The image format Avif is not supported", true},
        {"OpenEXR", pad("\x76\x2f\x31\x01"), "The image format OpenExr is not supported", true},
        {"QOI", pad("qoif"), "The image format Qoi is not supported", true},
        {"farbfeld", pad("farbfeld"), "The image format Farbfeld is not supported", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_picture(c.bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, CoreError::Kind::image);
        EXPECT_EQ(r.error().text(), std::string("couldn't read the picture: ") + c.text);
        EXPECT_EQ(r.error().unsupported, c.unsupported);
    }
}

// The RIFF size bytes are masked out: whatever they hold, the bytes are
// taken as WebP (and this one, having no bitstream, fails as damaged WebP).
TEST(DecodePicture, WebPIsRecognisedWhateverItsSizeBytes) {
    for (uint8_t size_byte : {0x00, 0x7f, 0xff}) {
        Bytes b = bytes_of("RIFF____WEBPVP8 ");
        for (int i = 4; i < 8; ++i) b[i] = size_byte;
        b.resize(40, 0);
        auto r = decode_picture(b);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text().find("WebP"), std::string::npos) << r.error().text();
        EXPECT_FALSE(r.error().unsupported);
    }
}

// --- Pictures whose headers promise more than the memory limit ------------

void put_le16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void put_le32(Bytes& b, size_t at, uint32_t v) {
    put_le16(b, at, v & 0xffff);
    put_le16(b, at + 2, v >> 16);
}

Bytes png_header(uint32_t w, uint32_t h) {
    Bytes b = bytes_of("\x89PNG\r\n\x1a\n");
    Bytes ihdr(4 + 4 + 13 + 4, 0);
    put_be32(ihdr, 0, 13);
    std::copy_n("IHDR", 4, ihdr.begin() + 4);
    put_be32(ihdr, 8, w);
    put_be32(ihdr, 12, h);
    ihdr[16] = 8;  // depth
    ihdr[17] = 6;  // RGBA
    put_be32(ihdr, 21, uint32_t(crc32(0, ihdr.data() + 4, 17)));
    b.insert(b.end(), ihdr.begin(), ihdr.end());
    // The header is read up to the first data chunk.
    const uint8_t idat[] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0, 0, 0, 0};
    b.insert(b.end(), std::begin(idat), std::end(idat));
    return b;
}

Bytes gif_header(uint16_t w, uint16_t h) {
    Bytes b = bytes_of("GIF89a");
    b.resize(13, 0);
    put_le16(b, 6, w);
    put_le16(b, 8, h);
    Bytes frame = {0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4c, 0x01, 0, 0x3b};
    b.insert(b.end(), frame.begin(), frame.end());
    return b;
}

Bytes jpeg_header(uint16_t w, uint16_t h) {
    // SOI, then a baseline frame header for three components.
    Bytes b = {0xff, 0xd8, 0xff, 0xc0, 0, 17, 8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8),
               uint8_t(w), 3, 1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0,
               // The header is read up to the start of the scan.
               0xff, 0xda, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
    return b;
}

Bytes bmp_header(int32_t w, int32_t h) {
    Bytes b(54, 0);
    b[0] = 'B', b[1] = 'M';
    put_le32(b, 2, 54);
    put_le32(b, 10, 54);
    put_le32(b, 14, 40);
    put_le32(b, 18, uint32_t(w));
    put_le32(b, 22, uint32_t(h));
    put_le16(b, 26, 1);
    put_le16(b, 28, 24);
    return b;
}

Bytes tiff_header(uint32_t w, uint32_t h) {
    // Little-endian, one IFD of width, height, 8-bit, RGB, strip offset.
    Bytes b = bytes_of(std::string_view("II\x2a\0\x08\0\0\0", 8));
    const uint16_t tags[][2] = {{256, 4}, {257, 4}, {258, 3}, {262, 3}, {273, 4}, {277, 3}};
    const uint32_t values[] = {w, h, 8, 2, 200, 3};
    Bytes ifd(2 + 12 * 6 + 4, 0);
    put_le16(ifd, 0, 6);
    for (size_t i = 0; i < 6; ++i) {
        put_le16(ifd, 2 + 12 * i, tags[i][0]);
        put_le16(ifd, 4 + 12 * i, tags[i][1]);
        put_le32(ifd, 6 + 12 * i, 1);
        put_le32(ifd, 10 + 12 * i, values[i]);
    }
    b.insert(b.end(), ifd.begin(), ifd.end());
    b.resize(256, 0);
    return b;
}

Bytes webp_lossless_header(uint32_t w, uint32_t h) {
    Bytes b = bytes_of(std::string_view("RIFF\0\0\0\0WEBPVP8L", 16));
    b.resize(12 + 8 + 5 + 64, 0);
    put_le32(b, 4, uint32_t(b.size() - 8));
    put_le32(b, 16, uint32_t(b.size() - 20));
    b[20] = 0x2f;
    const uint32_t bits = (w - 1) | (h - 1) << 14;
    put_le32(b, 21, bits);
    return b;
}

TEST(DecodePicture, RefusesPicturesOverTheMemoryLimitBeforeAllocating) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"PNG 20000 x 20000", png_header(20000, 20000)},
        {"PNG 4294967295 wide", png_header(0x7fffffff, 2)},
        {"GIF 65535 x 65535", gif_header(65535, 65535)},
        {"JPEG 65500 x 65500", jpeg_header(65500, 65500)},
        {"BMP 30000 x 30000", bmp_header(30000, 30000)},
        {"TIFF 100000 x 100000", tiff_header(100000, 100000)},
        {"WebP 16384 x 16384", webp_lossless_header(16384, 16384)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_picture(c.bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "couldn't read the picture: Memory limit exceeded");
        EXPECT_FALSE(r.error().unsupported);
    }
}

TEST(ReadPictureFile, AMissingFileIsTheSystemsError) {
    auto r = read_picture_file("/nonexistent/zentaril/picture.png");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreError::Kind::io);
    EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
}

// --- Files written by Pillow, ImageMagick and exiftool --------------------

struct PeerFile {
    std::string name, path;
    int tolerance = 0;
    uint32_t w = 0, h = 0;
    Bytes rgba;
};

class PeerPictures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (access("/usr/bin/python3", X_OK) != 0) return;
        char dir_template[] = "/tmp/zentaril-pictures-XXXXXX";
        if (!mkdtemp(dir_template)) return;
        dir_ = dir_template;
        const std::string command = "/usr/bin/python3 " + std::string(ZENTARIL_SOURCE_DIR) +
                                    "/tests/core/picture/write_pictures.py " + dir_;
        written_ = std::system(command.c_str()) == 0;
        if (!written_) return;
        std::ifstream manifest(dir_ + "/manifest.txt");
        PeerFile f;
        std::string file;
        while (manifest >> f.name >> file >> f.tolerance) {
            f.path = dir_ + "/" + file;
            const Bytes expect = read_file(dir_ + "/" + f.name + ".expect");
            f.w = expect[0] | expect[1] << 8 | expect[2] << 16 | uint32_t(expect[3]) << 24;
            f.h = expect[4] | expect[5] << 8 | expect[6] << 16 | uint32_t(expect[7]) << 24;
            f.rgba.assign(expect.begin() + 8, expect.end());
            files_.push_back(f);
        }
    }
    static void TearDownTestSuite() {
        if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
    }
    void SetUp() override {
        if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
        ASSERT_TRUE(written_) << "write_pictures.py failed";
        ASSERT_GT(files_.size(), 40u);
    }
    static inline std::string dir_;
    static inline bool written_ = false;
    static inline std::vector<PeerFile> files_;
};

TEST_F(PeerPictures, DecodeToTheWritersPixels) {
    for (const PeerFile& f : files_) {
        SCOPED_TRACE(f.name);
        auto r = read_picture_file(f.path);
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_EQ(r->width, f.w);
        ASSERT_EQ(r->height, f.h);
        ASSERT_EQ(r->pixels.size(), f.rgba.size());
        int worst = 0;
        size_t worst_at = 0;
        bool transparent = false;
        for (size_t i = 0; i < f.rgba.size(); i += 4) {
            transparent |= f.rgba[i + 3] != 255;
            // The colour under a fully transparent pixel is not the
            // picture's; only its alpha must agree.
            const size_t first = f.rgba[i + 3] == 0 ? 3 : 0;
            for (size_t c = first; c < 4; ++c) {
                const int d = std::abs(int(r->pixels[i + c]) - int(f.rgba[i + c]));
                if (d > worst) worst = d, worst_at = i / 4;
            }
        }
        EXPECT_LE(worst, f.tolerance) << "at pixel " << worst_at % f.w << ", " << worst_at / f.w;
        EXPECT_EQ(r->has_alpha, transparent);
    }
}

// A quarter turn or a transpose holds the stored picture and the turned one
// at once, so it needs twice the picture's bytes of the limit; a mirror or a
// half turn is made in place and needs no more than the picture.
TEST_F(PeerPictures, ATurnedPictureCountsBothCopiesAgainstTheLimit) {
    int seen = 0;
    for (const PeerFile& f : files_) {
        if (f.name.rfind("jpeg_exif", 0) != 0) continue;
        SCOPED_TRACE(f.name);
        ++seen;
        const int orientation = f.name.back() - '0';
        const Bytes bytes = read_file(f.path);
        const uint64_t twice = uint64_t(f.w) * f.h * 8;
        auto roomy = decode_picture(bytes, twice);
        ASSERT_TRUE(roomy) << roomy.error().text();
        EXPECT_EQ(roomy->width, f.w);
        EXPECT_EQ(roomy->height, f.h);
        auto tight = decode_picture(bytes, twice - 1);
        if (orientation >= 5) {
            ASSERT_FALSE(tight);
            EXPECT_EQ(tight.error().text(), "couldn't read the picture: Memory limit exceeded");
        } else {
            ASSERT_TRUE(tight) << tight.error().text();
            EXPECT_EQ(tight->pixels, roomy->pixels);
        }
    }
    EXPECT_EQ(seen, 7);
}

bool several_frames(const PeerFile& f) {
    return f.name.find("animated") != std::string::npos ||
           f.name.find("first_page") != std::string::npos;
}

// A file cut off anywhere is refused with the decoder's message, never read
// past its end; cut in half, every single-frame file is refused.
TEST_F(PeerPictures, TruncatedFilesAreRefusedCleanly) {
    for (const PeerFile& f : files_) {
        SCOPED_TRACE(f.name);
        const Bytes whole = read_file(f.path);
        const size_t steps = 48;
        for (size_t k = 0; k < steps; ++k) {
            const size_t n = whole.size() * k / steps;
            auto r = decode_picture(std::span(whole).first(n));
            if (!r) {
                EXPECT_EQ(r.error().text().rfind("couldn't read the picture: ", 0), 0u);
            }
            if (k == steps / 2 && !several_frames(f)) {
                EXPECT_FALSE(r) << "half of the file decoded";
            }
        }
    }
}

// Damaged bytes anywhere give either a picture or a clean refusal.
TEST_F(PeerPictures, CorruptedFilesNeverCrash) {
    uint32_t seed = 12345;
    for (const PeerFile& f : files_) {
        SCOPED_TRACE(f.name);
        const Bytes whole = read_file(f.path);
        for (int trial = 0; trial < 24; ++trial) {
            Bytes damaged = whole;
            for (int k = 0; k < 4; ++k) {
                seed = seed * 1103515245u + 12345u;
                const size_t at = 16 + (seed >> 8) % (damaged.size() - 16);
                damaged[at] ^= uint8_t(1 + (seed >> 3) % 255);
            }
            auto r = decode_picture(damaged);
            if (r) {
                EXPECT_EQ(r->pixels.size(), size_t(r->width) * r->height * 4);
            } else {
                EXPECT_EQ(r.error().text().rfind("couldn't read the picture: ", 0), 0u)
                    << r.error().text();
            }
        }
    }
}

}  // namespace
}  // namespace zentaril

namespace zentaril {
namespace {

DecodedPicture one_row(std::initializer_list<uint8_t> rgba) {
    DecodedPicture p;
    p.pixels = rgba;
    p.width = uint32_t(p.pixels.size() / 4);
    p.height = 1;
    return p;
}

TEST(CompositeOverBackground, MixesEachPixelWithTheBackgroundByItsAlpha) {
    const DecodedPicture p = one_row({10, 20, 30, 0, 10, 20, 30, 255, 200, 100, 50, 128});
    const RgbImage red = composite_over_background(p, {255, 0, 0});
    ASSERT_EQ(red.width, 3u);
    EXPECT_EQ(red.pixels[0], 255.0f);
    EXPECT_EQ(red.pixels[1], 0.0f);
    EXPECT_EQ(red.pixels[2], 0.0f);
    EXPECT_EQ(red.pixels[3], 10.0f);
    EXPECT_EQ(red.pixels[4], 20.0f);
    EXPECT_EQ(red.pixels[5], 30.0f);
    const RgbImage black = composite_over_background(p, {0, 0, 0});
    EXPECT_FLOAT_EQ(black.pixels[6], 200.0f * 128.0f / 255.0f);
    EXPECT_TRUE(composite_over_background(DecodedPicture{}, {1, 2, 3}).pixels.empty());
}

TEST(AlphaToRgbF32, IsTheAlphaAsGrey) {
    const RgbImage a = alpha_to_rgb_f32(one_row({10, 20, 30, 40}));
    EXPECT_EQ(a.pixels, (std::vector<float>{40.0f, 40.0f, 40.0f}));
}

}  // namespace
}  // namespace zentaril
