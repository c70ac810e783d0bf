#include "core/export/png_read.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "core/export/meta_read.h"
#include "core/export/pixel_scale.h"
#include "core/picture/picture_decoders.h"

namespace zentaril {
namespace {

// The PNG as RGB bytes, its alpha left out.
struct PngRgb {
    size_t width = 0;
    size_t height = 0;
    std::vector<uint8_t> rgb;
};

// Where one picture column is read from: the PNG column, the columns to its
// left that share that PNG column (with the part of it each covers), and
// the part the column itself covers.
struct ColumnSource {
    size_t png_column = 0;
    std::vector<std::pair<size_t, double>> others;
    double own = 1.0;
};

constexpr double tiny = 1e-9;

std::vector<ColumnSource> column_plan(size_t png_w, size_t w) {
    const double q = double(png_w) / double(w);
    std::vector<ColumnSource> plan(w);
    std::vector<std::pair<size_t, double>> others;
    for (size_t x = 0; x < w; ++x) {
        const double a = double(x) * q, b = double(x + 1) * q;
        const size_t lo = std::min(png_w - 1, size_t(std::floor(a)));
        const double ceil_b = std::ceil(b);
        size_t hi = std::min(png_w, size_t(ceil_b));
        if (ceil_b <= double(lo)) hi = lo + 1;

        bool have_fallback = false, taken = false;
        size_t fallback = lo;
        double fallback_own = 0.0;
        ColumnSource best;
        for (size_t j = lo; j < hi; ++j) {
            const double own = std::min(double(j + 1), b) - std::max(a, double(j));
            if (own <= tiny) continue;
            if (!have_fallback || own > fallback_own) {
                have_fallback = true;
                fallback = j;
                fallback_own = own;
            }
            others.clear();
            bool usable = true;
            const size_t k0 = std::min(w - 1, size_t(std::floor(double(j) / q)));
            const size_t k1 = std::min(w, size_t(std::ceil(double(j + 1) / q)));
            for (size_t k = k0; k < k1; ++k) {
                if (k == x) continue;
                const double weight =
                    std::min(double(k + 1) * q, double(j + 1)) - std::max(double(k) * q, double(j));
                if (weight <= tiny) continue;
                if (k > x) usable = false;
                others.emplace_back(k, weight);
            }
            if (!usable) continue;
            if (!taken || own > best.own + tiny) {
                taken = true;
                best.png_column = j;
                best.others = others;
                best.own = own;
            }
        }
        if (taken) {
            plan[x] = std::move(best);
        } else {
            // No PNG column is free of columns not yet known: read the
            // column that it covers most, as it is.
            plan[x] = ColumnSource{fallback, {}, 1.0};
        }
    }
    return plan;
}

uint8_t unmix_channel(double value) {
    const double r = std::round(value);  // halves away from zero
    return uint8_t(std::clamp(r, 0.0, 255.0));
}

// Whether the settings keep a picture of this size in this format. A note
// of any other size would open as a blank picture of the size the settings
// make it, so such a note is refused before anything is allocated; this is
// also what bounds a forged note's width.
bool format_keeps_size(Format format, uint64_t w, uint64_t h) {
    Settings s = default_settings();
    s.format = format;
    s.w = w;
    s.h = h;
    const Settings kept = normalize_settings(s);
    return kept.w == w && kept.h == h;
}

CoreResult<PngPicture> note_road(const PngRgb& png, const Meta& meta) {
    if (png.width == 0 || meta.w == 0 || meta.h == 0 || meta.h > png.height ||
        !format_keeps_size(meta.format, meta.w, meta.h))
        return std::unexpected(CoreError::message("The PNG's Zentaril note doesn't match its size."));
    const size_t w = size_t(meta.w), h = size_t(meta.h);
    const std::vector<ColumnSource> plan = column_plan(png.width, w);
    Picture picture = Picture::filled(w, h);
    for (size_t y = 0; y < h; ++y) {
        const size_t png_y =
            std::min(png.height - 1, size_t(std::floor((double(y) + 0.5) * double(png.height) / double(h))));
        const uint8_t* row = png.rgb.data() + png_y * png.width * 3;
        uint8_t* out = picture.pixels.data() + y * w;
        for (size_t x = 0; x < w; ++x) {
            const ColumnSource& source = plan[x];
            const uint8_t* pixel = row + source.png_column * 3;
            Rgb8 rgb{};
            for (size_t c = 0; c < 3; ++c) {
                double value = pixel[c];
                for (const auto& [k, weight] : source.others)
                    value -= weight * double(meta.palette[out[k] & 15][c]);
                rgb[c] = unmix_channel(value / source.own);
            }
            out[x] = nearest_c64_color(meta.palette, rgb).first;
        }
    }
    PngPicture result;
    result.picture = std::move(picture);
    result.palette = meta.palette;
    result.format = meta.format;
    result.bg = meta.bg;
    result.reserve = meta.reserve;
    result.clock = meta.clock;
    result.mixed = meta.mixed;
    result.ks = meta.ks;
    result.sheet = meta.sheet;
    result.chars = meta.chars;
    return result;
}

uint32_t rgb_key(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
Rgb8 key_rgb(uint32_t key) { return {uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)}; }

CoreResult<PngPicture> plain_road(const PngRgb& png) {
    std::unordered_map<uint32_t, uint64_t> counts;
    const size_t n = png.width * png.height;
    for (size_t i = 0; i < n; ++i) ++counts[rgb_key(png.rgb.data() + 3 * i)];

    const auto total = [&](const PaletteRgb& palette) {
        uint64_t sum = 0;
        for (const auto& [key, count] : counts) sum += count * nearest_c64_color(palette, key_rgb(key)).second;
        return sum;
    };
    const PaletteRgb& palette =
        total(pepto_palette()) < total(colodore_palette()) ? pepto_palette() : colodore_palette();

    std::unordered_map<uint32_t, uint8_t> index;
    index.reserve(counts.size());
    for (const auto& [key, count] : counts) index.emplace(key, nearest_c64_color(palette, key_rgb(key)).first);
    Picture picture = Picture::filled(png.width, png.height);
    uint32_t last_key = UINT32_MAX;
    uint8_t last = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t key = rgb_key(png.rgb.data() + 3 * i);
        if (key != last_key) {
            last_key = key;
            last = index.at(key);
        }
        picture.pixels[i] = last;
    }

    auto scaled = find_pixel_scale(std::move(picture));
    if (!scaled) return std::unexpected(CoreError::message(std::move(scaled.error())));
    PngPicture result;
    result.picture = std::move(scaled->picture);
    result.palette = palette;
    result.format = scaled->format;
    result.bg = scaled->background;
    result.note = std::move(scaled->note);
    return result;
}

}  // namespace

CoreResult<PngPicture> read_png_picture(std::span<const uint8_t> bytes) {
    decoders::DecodeBudget budget;
    auto decoded = decoders::decode_png(bytes, budget);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const DecodedPicture& rgba = decoded->picture;
    PngRgb png;
    png.width = rgba.width;
    png.height = rgba.height;
    png.rgb.resize(png.width * png.height * 3);
    for (size_t i = 0, n = png.width * png.height; i < n; ++i) {
        png.rgb[3 * i] = rgba.pixels[4 * i];
        png.rgb[3 * i + 1] = rgba.pixels[4 * i + 1];
        png.rgb[3 * i + 2] = rgba.pixels[4 * i + 2];
    }
    if (auto meta = meta_from_json(bytes)) {
        auto read = note_road(png, *meta);
        if (read) read->look = look_from_png(bytes);
        return read;
    }
    return plain_road(png);
}

}  // namespace zentaril
