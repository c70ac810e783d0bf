#include "core/export/png_export.h"

#include <png.h>
#include <zlib.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace zentaril {
namespace {

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> crc_table = make_crc_table();

// The state libpng's callbacks share with the encoder. It holds only plain
// data: the encoder leaves by longjmp on an error, which skips destructors.
struct PngSink {
    std::vector<uint8_t>* out;
    char message[256];
};

void on_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    bool ok = true;
    try {
        sink->out->insert(sink->out->end(), data, data + length);
    } catch (...) {
        ok = false;
    }
    if (!ok) png_error(png, "out of memory");
}

void on_flush(png_structp) {}

// Encodes with the row filters and matching suited to C64 pictures. Returns
// false with the encoder's message in the sink when libpng refuses.
bool encode_png(uint32_t width, uint32_t height, const uint8_t* rgb, PngSink* sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, on_error, on_warning);
    if (!png) {
        std::snprintf(sink->message, sizeof sink->message, "%s", "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(sink->message, sizeof sink->message, "%s", "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, on_write, on_flush);
    // A screen PNG repeats every row (y factor x scale) times and every
    // pixel across: Up makes the repeats free and Sub the runs. Trying the
    // other three filters as well costs a third more time for no gain on
    // these pictures.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
    // After those filters the rows are long runs of zeros, which run-length
    // matching finds at a third less time than the default search, and in
    // a smaller file.
    png_set_compression_strategy(png, Z_RLE);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t stride = size_t(width) * 3;
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb + size_t(y) * stride));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

}  // namespace

uint32_t png_crc32(std::span<const uint8_t> bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (const uint8_t b : bytes) c = crc_table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::pair<unsigned, unsigned> pixel_factors(Format format) {
    switch (format) {
        case Format::koala:
        case Format::koalafli:
        case Format::fli:
        case Format::mcchars:
        case Format::sprites:
        case Format::chunky160:
        case Format::koalascpu: return {2, 1};
        case Format::chunky80: return {4, 4};
        default: return {1, 1};
    }
}

RgbPixels render_png_pixels(const Picture& picture, const PaletteRgb& palette, unsigned x_factor,
                            unsigned y_factor, unsigned scale, Aspect aspect) {
    const size_t w = picture.width, h = picture.height;
    const unsigned s = scale == 0 ? 1 : scale;
    const double f = double(x_factor) * s;
    const double r = aspect_factor(aspect);

    const double wide = std::round(r * (double(w) * f));
    const uint32_t W = wide >= double(std::numeric_limits<uint32_t>::max())
                           ? std::numeric_limits<uint32_t>::max()
                           : std::max<uint32_t>(1, uint32_t(std::max(0.0, wide)));
    const uint64_t rows_per_row = uint64_t(y_factor) * s;
    const uint64_t H64 = rows_per_row * h;
    const uint32_t H = uint32_t(std::min<uint64_t>(H64, std::numeric_limits<uint32_t>::max()));

    // The weights of every output column, built once for all rows: the
    // overlap of the column's span with each picture column, as a share of
    // the column's span.
    const double t = double(w) * f / W;
    std::vector<uint32_t> first(size_t(W) + 1, 0);
    std::vector<uint32_t> source;
    std::vector<double> weight;
    for (uint32_t i = 0; i < W; ++i) {
        first[i] = uint32_t(source.size());
        const double u = i * t, v = (i + 1) * t;
        const size_t j0 = size_t(std::floor(u / f));
        const size_t j1 = std::min<size_t>(w, size_t(std::ceil(v / f)));
        for (size_t j = j0; j < j1; ++j) {
            const double share = (std::min(v, (j + 1) * f) - std::max(u, j * f)) / t;
            if (share > 0) {
                source.push_back(uint32_t(j));
                weight.push_back(share);
            }
        }
    }
    first[W] = uint32_t(source.size());

    RgbPixels out;
    out.width = W;
    out.height = H;
    const size_t stride = size_t(W) * 3;
    out.bytes.assign(stride * H, 0);
    if (H == 0) return out;
    tbb::parallel_for(size_t(0), h, [&](size_t y) {
        uint8_t* dst = out.bytes.data() + y * rows_per_row * stride;
        const uint8_t* src = picture.pixels.data() + y * w;
        for (uint32_t i = 0; i < W; ++i) {
            double sum[3] = {0, 0, 0};
            for (uint32_t k = first[i]; k < first[i + 1]; ++k) {
                const Rgb8& c = palette[src[source[k]] & 0x0F];
                for (int ch = 0; ch < 3; ++ch) sum[ch] += weight[k] * c[ch];
            }
            for (int ch = 0; ch < 3; ++ch)
                dst[size_t(i) * 3 + ch] = uint8_t(std::clamp(std::round(sum[ch]), 0.0, 255.0));
        }
        for (uint64_t k = 1; k < rows_per_row; ++k)
            std::memcpy(dst + k * stride, dst, stride);
    });
    return out;
}

CoreResult<std::vector<uint8_t>> write_png_with_note(uint32_t width, uint32_t height,
                                                 std::span<const uint8_t> rgb, const Meta* note,
                                                 std::string_view look) {
    if (rgb.size() != size_t(width) * height * 3)
        throw std::logic_error("the RGB bytes are not width x height x 3");
    std::vector<uint8_t> png;
    PngSink sink{&png, {}};
    if (!encode_png(width, height, rgb.data(), &sink))
        return std::unexpected(CoreError::image(sink.message));
    if (!note) return png;

    std::vector<uint8_t> chunks;
    const auto text_chunk = [&](std::string_view keyword, std::string_view text) {
        const size_t start = chunks.size();
        put_be32(chunks, uint32_t(keyword.size() + 1 + text.size()));
        for (const char c : std::string_view("tEXt")) chunks.push_back(uint8_t(c));
        chunks.insert(chunks.end(), keyword.begin(), keyword.end());
        chunks.push_back(0);
        chunks.insert(chunks.end(), text.begin(), text.end());
        put_be32(chunks, png_crc32(std::span<const uint8_t>(chunks).subspan(start + 4)));
    };
    text_chunk("Zentaril", meta_json_text(*note));
    if (!look.empty()) text_chunk(png_look_keyword, look);
    png.insert(png.begin() + 33, chunks.begin(), chunks.end());
    return png;
}

}  // namespace zentaril
