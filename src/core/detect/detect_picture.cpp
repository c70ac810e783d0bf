#include "core/detect/detect_picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/convert/colour/palette.h"
#include "core/detect/cells_fit.h"
#include "core/detect/index_image.h"
#include "core/detect/palette_match.h"
#include "core/detect/screenshot.h"
#include "core/detect/vice_palettes.h"
#include "core/export/pixel_scale.h"

namespace zentaril {
namespace {

// The image as colour numbers in the order of first appearance, 16 for a
// transparent pixel; none for a pixel neither opaque nor transparent, or a
// 17th colour.
struct Indexed {
    IndexImage image;
    std::vector<Rgb8> colours;
    bool transparent = false;
};

std::optional<Indexed> index_colours(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
    Indexed out;
    out.image = IndexImage::filled(width, height);
    std::array<uint32_t, 16> seen{};
    size_t count = 0;
    uint32_t last = 0;
    uint8_t last_index = 0;
    bool have_last = false;
    const size_t n = size_t(width) * height;
    for (size_t i = 0; i < n; ++i) {
        uint32_t value;
        std::memcpy(&value, rgba.data() + 4 * i, 4);
        // Runs of one colour are the rule in pixel art: the previous pixel
        // answers most of them.
        if (have_last && value == last) {
            out.image.pixels[i] = last_index;
            continue;
        }
        const uint8_t alpha = rgba[4 * i + 3];
        uint8_t index;
        if (alpha == 0) {
            index = transparent_index;
            out.transparent = true;
        } else if (alpha == 255) {
            const auto found = std::find(seen.begin(), seen.begin() + count, value);
            if (found != seen.begin() + count) {
                index = uint8_t(found - seen.begin());
            } else {
                if (count == 16) return std::nullopt;
                seen[count] = value;
                out.colours.push_back({rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]});
                index = uint8_t(count++);
            }
        } else {
            return std::nullopt;
        }
        out.image.pixels[i] = index;
        last = value;
        last_index = index;
        have_last = true;
    }
    if (count == 0 || (count == 1 && !out.transparent)) return std::nullopt;
    return out;
}

struct ChosenPalette {
    PaletteRgb palette{};
    std::optional<std::string_view> id;
    std::optional<std::string_view> name;
    PaletteMatch match;
};

PaletteRgb with_own_colours(PaletteRgb palette, const std::vector<Rgb8>& colours, const PaletteMatch& match) {
    for (size_t i = 0; i < colours.size(); ++i) palette[match.index[i]] = colours[i];
    return palette;
}

std::optional<ChosenPalette> palette_of_colours(const std::vector<Rgb8>& colours) {
    const std::span<const BuiltinPalette> builtin = builtin_palettes();
    // The two built-in palettes, exactly, then VICE's, then the built-in
    // ones again with the image's own shades kept.
    std::optional<ChosenPalette> best;
    for (const BuiltinPalette& row : builtin) {
        auto match = match_palette_strict(colours, row.colors);
        if (match && (!best || match->largest < best->match.largest))
            best = ChosenPalette{row.colors, row.id, std::nullopt, *match};
    }
    if (best) return best;
    for (const BuiltinPalette& row : vice_palettes()) {
        auto match = match_palette_strict(colours, row.colors);
        if (match && (!best || match->largest < best->match.largest))
            best = ChosenPalette{with_own_colours(row.colors, colours, *match), std::nullopt, row.name, *match};
    }
    if (best) return best;
    for (const BuiltinPalette& row : builtin) {
        auto match = match_palette_loose(colours, row.colors);
        if (match && (!best || match->largest < best->match.largest))
            best = ChosenPalette{with_own_colours(row.colors, colours, *match), std::nullopt, std::nullopt, *match};
    }
    if (best && best->match.largest <= 48) return best;
    return std::nullopt;
}

bool has_pixel_pairs(const IndexImage& picture) {
    if (picture.width % 2 != 0) return false;
    for (size_t i = 0; i < picture.pixels.size(); i += 2)
        if (picture.pixels[i] != picture.pixels[i + 1]) return false;
    return true;
}

struct ModeFit {
    CellFit fit;
    size_t q = 1;  // picture pixels a C64 pixel, across
};

}  // namespace

std::optional<DetectedPicture> detect_c64_picture(std::span<const uint8_t> rgba, uint32_t width,
                                                  uint32_t height) {
    if (width > detect_max_width || height > detect_max_height) return std::nullopt;
    if (rgba.size() < size_t(width) * height * 4) return std::nullopt;
    auto indexed = index_colours(rgba, width, height);
    if (!indexed) return std::nullopt;
    const auto chosen = palette_of_colours(indexed->colours);
    if (!chosen) return std::nullopt;
    for (uint8_t& p : indexed->image.pixels)
        if (p != transparent_index) p = chosen->match.index[p];

    std::optional<ScaledReading> reading;
    for (size_t a = 1; a <= 8 && !reading; ++a) reading = detect_at_scale(indexed->image, a);
    if (!reading) return std::nullopt;
    const IndexImage& picture = reading->picture;

    std::optional<std::pair<double, double>> preferred;
    double left = 0, top = 0, image_w = double(picture.width), image_h = double(picture.height);
    if (reading->screenshot) {
        left = double(reading->left);
        top = double(reading->top);
        image_w = double(reading->shrunk_w);
        image_h = double(reading->shrunk_h);
        preferred = std::pair{left - (image_w - 320.0) / 2.0, top - (image_h - 200.0) / 2.0};
    }

    const bool blocks2 = is_made_of_blocks(picture, 2, 2);
    if (reading->scale > 1 && blocks2 && !(picture.width == 320 && picture.height == 200))
        return std::nullopt;

    std::array<uint64_t, 16> counts{};
    for (uint8_t p : picture.pixels)
        if (p < 16) ++counts[p];
    std::array<uint8_t, 16> order{};
    for (uint8_t i = 0; i < 16; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) { return counts[a] > counts[b]; });
    if (reading->screenshot) {
        // The border colour is tried first: the screen around a picture is
        // most often the border's colour.
        auto at = std::find(order.begin(), order.end(), reading->border);
        std::rotate(order.begin(), at, at + 1);
    }
    const size_t used = size_t(std::count_if(counts.begin(), counts.end(), [](uint64_t c) { return c > 0; }));

    const auto hires_fit = [&]() -> std::optional<ModeFit> {
        auto fit = detect_cells_fit(picture, false, order, preferred);
        if (!fit) return std::nullopt;
        return ModeFit{*fit, 1};
    };
    const auto multicolor_fit = [&]() -> std::optional<ModeFit> {
        const IndexImage halved = scale_down(picture, 2, 1);
        std::optional<std::pair<double, double>> half = preferred;
        if (half) half->first /= 2.0;
        auto fit = detect_cells_fit(halved, true, order, half);
        if (!fit) return std::nullopt;
        return ModeFit{*fit, 2};
    };

    const bool pairs = has_pixel_pairs(picture);
    std::optional<ModeFit> mode;
    if (pairs && used > 2 && !blocks2) {
        mode = multicolor_fit();
        if (!mode) mode = hires_fit();
    } else {
        mode = hires_fit();
        if (!mode && pairs) mode = multicolor_fit();
    }
    if (!mode && picture.width == 160 && picture.height == 200) {
        if (auto fit = detect_cells_fit(picture, true, order, preferred)) mode = ModeFit{*fit, 1};
    }
    if (!mode) return std::nullopt;

    const double q = double(mode->q);
    const double rw = mode->fit.multicolor ? 160.0 : 320.0;
    const double x = double(mode->fit.x), y = double(mode->fit.y);
    DetectedPicture out;
    out.place = {(x - left / q) / rw, (y - top) / 200.0, (x - left / q + image_w / q) / rw,
                 (y - top + image_h) / 200.0};
    out.palette_id = chosen->id;
    out.palette_name = chosen->name;
    out.palette = chosen->palette;
    out.width = picture.width / mode->q;
    out.height = picture.height;
    out.scale = reading->scale;
    out.fill = mode->fit.fill;
    out.multicolor = mode->fit.multicolor;
    out.format = mode->fit.multicolor ? Format::koala : Format::hires;
    out.background = mode->fit.background;
    return out;
}

}  // namespace zentaril
