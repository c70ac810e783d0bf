#include "core/picture/source.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/convert/lanes/huge_pages.h"
#include "core/picture/picture_decoders.h"
#include "core/picture/picture_file.h"

namespace zentaril {
namespace {

enum class Outcome { png, jpeg, gif, webp, tiff, bmp, refused };

struct Signature {
    std::string_view bytes;
    std::string_view mask;  // missing mask bytes are FF
    Outcome outcome;
    std::string_view short_name;  // for refused formats
};

using namespace std::string_view_literals;

// The order matters: the first row that matches decides.
constexpr Signature signatures[] = {
    {"\x89PNG\r\n\x1a\n"sv, ""sv, Outcome::png, "Png"sv},
    {"\xff\xd8\xff"sv, ""sv, Outcome::jpeg, "Jpeg"sv},
    {"GIF89a"sv, ""sv, Outcome::gif, "Gif"sv},
    {"GIF87a"sv, ""sv, Outcome::gif, "Gif"sv},
    {"RIFF\0\0\0\0WEBP"sv, "\xff\xff\xff\xff\0\0\0\0"sv, Outcome::webp, "WebP"sv},
    {"MM\0\x2a"sv, ""sv, Outcome::tiff, "Tiff"sv},
    {"II\x2a\0"sv, ""sv, Outcome::tiff, "Tiff"sv},
    {"DDS "sv, ""sv, Outcome::refused, "Dds"sv},
    {"BM"sv, ""sv, Outcome::bmp, "Bmp"sv},
    {"\0\0\x01\0"sv, ""sv, Outcome::refused, "Ico"sv},
    {"#?RADIANCE"sv, ""sv, Outcome::refused, "Hdr"sv},
    {"\0\0\0\0ftypavif"sv, "\xff\xff\0\0"sv, Outcome::refused, "Avif"sv},
    {"\x76\x2f\x31\x01"sv, ""sv, Outcome::refused, "OpenExr"sv},
    {"qoif"sv, ""sv, Outcome::refused, "Qoi"sv},
    {"P1"sv, ""sv, Outcome::refused, "Pnm"sv},
    {"P2"sv, ""sv, Outcome::refused, "Pnm"sv},
    {"P3"sv, ""sv, Outcome::refused, "Pnm"sv},
    {"P4"sv, ""sv, Outcome::refused, "Pnm"sv},
    {"P5"sv, ""sv, Outcome::refused, "Pnm"sv},
    {"P6"sv, ""sv, Outcome::refused, "Pnm"sv},
    {"P7"sv, ""sv, Outcome::refused, "Pnm"sv},
    {"farbfeld"sv, ""sv, Outcome::refused, "Farbfeld"sv},
};

bool matches(std::span<const uint8_t> head, const Signature& s) {
    if (head.size() < s.bytes.size()) return false;
    for (size_t i = 0; i < s.bytes.size(); ++i) {
        const uint8_t mask = i < s.mask.size() ? uint8_t(s.mask[i]) : 0xff;
        if ((head[i] & mask) != uint8_t(s.bytes[i])) return false;
    }
    return true;
}

// Reverses the order of the four-byte pixels from `first` up to `last`.
void reverse_pixels(uint8_t* first, uint8_t* last) {
    while (last - first >= 8) {
        last -= 4;
        uint32_t a, b;
        std::memcpy(&a, first, 4);
        std::memcpy(&b, last, 4);
        std::memcpy(first, &b, 4);
        std::memcpy(last, &a, 4);
        first += 4;
    }
}

// The mirrors and the half turn of an EXIF orientation (2, 3, 4) keep the
// picture's shape, so they are made in place; the other four (5 to 8) swap
// width and height and need a second picture, which `turned` makes.
void mirror_in_place(DecodedPicture& picture, int orientation) {
    uint8_t* pixels = picture.pixels.data();
    const size_t row = size_t(picture.width) * 4, h = picture.height;
    switch (orientation) {
        case 2:  // mirrored
            for (size_t y = 0; y < h; ++y) reverse_pixels(pixels + y * row, pixels + (y + 1) * row);
            break;
        case 3:  // half turn
            reverse_pixels(pixels, pixels + h * row);
            break;
        case 4:  // mirrored top-bottom
            for (size_t y = 0; y < h / 2; ++y)
                std::swap_ranges(pixels + y * row, pixels + (y + 1) * row, pixels + (h - 1 - y) * row);
            break;
    }
}

// The output pixel (x, y) reads the stored pixel this function names.
DecodedPicture turned(const DecodedPicture& in, int orientation) {
    const size_t w = in.width, h = in.height;
    DecodedPicture out;
    out.width = in.height;
    out.height = in.width;
    out.pixels = large_buffer<uint8_t>(in.pixels.size());
    const size_t ow = out.width, oh = out.height;
    for (size_t y = 0; y < oh; ++y) {
        for (size_t x = 0; x < ow; ++x) {
            size_t sx = x, sy = y;
            switch (orientation) {
                case 5: sx = y; sy = x; break;                     // transposed
                case 6: sx = y; sy = h - 1 - x; break;             // quarter turn clockwise
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;     // transverse
                case 8: sx = w - 1 - y; sy = x; break;             // quarter turn anticlockwise
            }
            const uint8_t* src = in.pixels.data() + (sy * w + sx) * 4;
            std::copy(src, src + 4, out.pixels.data() + (y * ow + x) * 4);
        }
    }
    return out;
}

// Turns and mirrors the stored picture as its EXIF orientation says. A turn
// holds the stored picture and the turned one at once, so both count against
// the budget: a picture the limit takes only once is refused, not turned.
CoreResult<DecodedPicture> apply_orientation(DecodedPicture in, int orientation,
                                             decoders::DecodeBudget& budget) {
    if (orientation < 2 || orientation > 8) return in;
    if (orientation <= 4) {
        mirror_in_place(in, orientation);
        return in;
    }
    if (!budget.admit(in.width, in.height, 8)) return std::unexpected(budget.refusal());
    return turned(in, orientation);
}

bool any_transparency(const std::vector<uint8_t>& rgba) {
    for (size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255) return true;
    return false;
}

CoreResult<DecodedPicture> decode_within(std::span<const uint8_t> bytes, decoders::DecodeBudget& budget) {
    const auto head = bytes.first(std::min<size_t>(bytes.size(), 16));
    const Signature* found = nullptr;
    for (const Signature& s : signatures)
        if (matches(head, s)) { found = &s; break; }

    CoreResult<decoders::Decoded> decoded = std::unexpected(CoreError{});
    if (!found) {
        if (!decoders::looks_like_tga(bytes))
            return std::unexpected(
                CoreError::image("The image format could not be determined", true));
        decoded = decoders::decode_tga(bytes, budget);
    } else {
        switch (found->outcome) {
            case Outcome::png: decoded = decoders::decode_png(bytes, budget); break;
            case Outcome::jpeg: decoded = decoders::decode_jpeg(bytes, budget); break;
            case Outcome::gif: decoded = decoders::decode_gif(bytes, budget); break;
            case Outcome::webp: decoded = decoders::decode_webp(bytes, budget); break;
            case Outcome::tiff: decoded = decoders::decode_tiff(bytes, budget); break;
            case Outcome::bmp: decoded = decoders::decode_bmp(bytes, budget); break;
            case Outcome::refused:
                return std::unexpected(CoreError::image(
                    "The image format " + std::string(found->short_name) + " is not supported",
                    true));
        }
    }
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    auto picture = apply_orientation(std::move(decoded->picture), decoded->orientation, budget);
    if (!picture) return picture;
    picture->has_alpha = any_transparency(picture->pixels);
    return picture;
}

}  // namespace

CoreResult<DecodedPicture> decode_picture(std::span<const uint8_t> bytes, uint64_t memory_limit) {
    decoders::DecodeBudget budget(memory_limit);
    try {
        return decode_within(bytes, budget);
    } catch (const std::bad_alloc&) {
        // What the decode had allocated is given back as the exception
        // unwinds; the caller keeps whatever it held before.
        return std::unexpected(budget.not_free());
    }
}

CoreResult<DecodedPicture> read_picture_file(const std::filesystem::path& path, uint64_t memory_limit) {
    auto bytes = read_regular_file(path);
    if (!bytes) {
        const std::error_code& error = bytes.error();
        if (error.category() == std::system_category()) return std::unexpected(CoreError::os(error.value()));
        return std::unexpected(CoreError::io(error.message()));
    }
    return decode_picture(*bytes, memory_limit);
}

RgbImage composite_over_background(const DecodedPicture& picture, const Rgb8& background) {
    RgbImage out;
    out.width = picture.width;
    out.height = picture.height;
    out.pixels = large_buffer<float>(size_t(picture.width) * picture.height * 3);
    const float bg[3] = {float(background[0]), float(background[1]), float(background[2])};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, out.pixel_count(), 4096),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t i = range.begin(); i < range.end(); ++i) {
                              const uint8_t* p = picture.pixels.data() + 4 * i;
                              const float t = float(p[3]) / 255.0f;
                              float* o = out.pixels.data() + 3 * i;
                              for (int c = 0; c < 3; ++c)
                                  o[c] = bg[c] * (1.0f - t) + float(p[c]) * t;
                          }
                      });
    return out;
}

RgbImage alpha_to_rgb_f32(const DecodedPicture& picture) {
    RgbImage out;
    out.width = picture.width;
    out.height = picture.height;
    out.pixels = large_buffer<float>(size_t(picture.width) * picture.height * 3);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, out.pixel_count(), 4096),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t i = range.begin(); i < range.end(); ++i) {
                              const float a = float(picture.pixels[4 * i + 3]);
                              out.pixels[3 * i] = out.pixels[3 * i + 1] = out.pixels[3 * i + 2] = a;
                          }
                      });
    return out;
}

namespace decoders {

CoreError format_error(std::string_view format, std::string_view what) {
    return CoreError::image("Format error decoding " + std::string(format) + ": " +
                            std::string(what));
}

CoreError unsupported_feature(std::string_view format, std::string_view feature) {
    return CoreError::image("The decoder for " + std::string(format) +
                                " does not support the format features " + std::string(feature),
                            true);
}

bool DecodeBudget::admit(uint64_t width, uint64_t height, uint64_t bytes_per_pixel, uint64_t extra) {
    width_ = width;
    height_ = height;
    if (extra > limit_) return false;
    const uint64_t room = limit_ - extra;
    if (width == 0 || height == 0 || bytes_per_pixel == 0) return true;
    if (width > room / bytes_per_pixel) return false;
    return height <= room / (width * bytes_per_pixel);
}

CoreError DecodeBudget::refusal() const {
    return CoreError::picture_memory(CoreError::Memory::over_limit, width_, height_);
}

CoreError DecodeBudget::not_free() const {
    return CoreError::picture_memory(CoreError::Memory::not_free, width_, height_);
}

int exif_orientation(std::span<const uint8_t> exif) {
    if (exif.size() >= 6 && std::equal(exif.begin(), exif.begin() + 6, "Exif\0\0"))
        exif = exif.subspan(6);
    if (exif.size() < 8) return 1;
    bool little;
    if (exif[0] == 'I' && exif[1] == 'I') little = true;
    else if (exif[0] == 'M' && exif[1] == 'M') little = false;
    else return 1;
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? exif[at] | exif[at + 1] << 8 : exif[at] << 8 | exif[at + 1];
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42) return 1;
    const uint64_t ifd = u32(4);
    if (ifd + 2 > exif.size()) return 1;
    const uint32_t count = u16(ifd);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = ifd + 2 + uint64_t(i) * 12;
        if (entry + 12 > exif.size()) return 1;
        if (u16(entry) != 0x0112) continue;
        // A SHORT value sits in the first two bytes of the value field.
        if (u16(entry + 2) != 3 || u32(entry + 4) != 1) return 1;
        const uint32_t value = u16(entry + 8);
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

}  // namespace decoders
}  // namespace zentaril
