#include "core/export/picture_data.h"


#include <algorithm>
#include <stdexcept>

#include "core/bitmapspr/koala_sprites_solution.h"
#include "core/chars/cell_pattern.h"
#include "core/chars/chars_mode.h"
#include "core/convert/colour/normalize.h"
#include "core/export/bitmap_codec.h"
#include "core/fli/fli_solution.h"
#include "core/hires240/hires240_layout.h"
#include "core/mixed/mixed_data.h"
#include "core/sprites/sheet_solution.h"

namespace zentaril {

namespace {

std::optional<uint8_t> conversion_background(const Conversion& conversion) {
    return conversion.background;
}

MulticolorEncoding koala_encoding(const Conversion& conversion, const Picture& picture) {
    return multicolor_encode(picture, conversion_background(conversion),
                             conversion.settings.cells.reserve, conversion.palette);
}

}  // namespace

Result<std::vector<uint8_t>> picture_data(const Conversion& conversion, const Picture& picture) {
    const Format format = conversion.settings.format;
    switch (format) {
        case Format::hires: return hires_encode(picture, conversion.palette).data;
        case Format::koala: return koala_encoding(conversion, picture).data;
        case Format::hires16: return pack_column_pairs(picture);
        case Format::chunky160:
        case Format::chunky80: return pixels_by_column(picture);
        case Format::mixed:
            return encode_mixed_data(picture, conversion.settings.mixed,
                                     conversion.settings.clock == Clock::mhz48);
        case Format::hires240: return pack_column_pairs(encode_hires240_data(picture));
        default: break;
    }
    if (!conversion.solution)
        return std::unexpected("this picture has no data of its own to export");
    return conversion.solution->c64_data(picture.pixels);
}

Picture as_shown(const Conversion& conversion, const Picture& picture) {
    switch (conversion.settings.format) {
        case Format::hires: return hires_encode(picture, conversion.palette).picture;
        case Format::koala: return koala_encoding(conversion, picture).picture;
        case Format::ecm:
            // Every colour but 0 is a letter, shown white; 0 is ink, black.
            return letter_and_ink(picture.pixels, picture.width, picture.height);
        case Format::hireschars:
        case Format::mcchars:
        case Format::ecmchars:
            if (const auto* chars = solution_cast<CharsSolution>(conversion.solution))
                return render_chars_as_shown(*chars, picture);
            return picture;
        case Format::sprites:
            if (const auto* sheet = solution_cast<SheetSolution>(conversion.solution))
                return sheet->shown(picture.pixels);
            return picture;
        case Format::afli:
        case Format::fli:
            if (const auto* fli = solution_cast<FliSolution>(conversion.solution))
                return fli->view(picture).picture;
            return picture;
        case Format::hiresspr:
        case Format::koalaspr:
            if (const auto* ks = solution_cast<KoalaSpritesSolution>(conversion.solution))
                return ks->parts(picture).shown;
            return picture;
        default: return picture;
    }
}

KoalaSprites reopen_koala_sprites(const KoalaSprites& settings,
                                  std::span<const PlacedSprite> placed, uint8_t d025,
                                  uint8_t d026) {
    KoalaSprites out = settings;
    std::vector<bool> matched(settings.pins.size(), false);
    std::vector<Pin> pins;
    pins.reserve(placed.size());
    for (const PlacedSprite& s : placed) {
        Pin pin;
        pin.x = s.x;
        pin.y = s.y;
        pin.kind = s.multicolor ? PinKind::mc : PinKind::hires;
        pin.own = s.own;
        pin.id = 0;
        for (size_t i = 0; i < settings.pins.size(); ++i) {
            if (!matched[i] && settings.pins[i].x == s.x && settings.pins[i].y == s.y) {
                matched[i] = true;
                pin.id = settings.pins[i].id;
                break;
            }
        }
        pins.push_back(pin);
    }
    assign_pin_ids(pins);
    out.pins = std::move(pins);
    out.avoid.clear();
    out.auto_ = 0;
    out.d025 = d025;
    out.d026 = d026;
    return out;
}

ReopenSettings exact_reopen_settings(const Conversion& conversion) {
    ReopenSettings out;
    if (!conversion.solution) return out;
    if (const auto* layer = dynamic_cast<const PlacedSpriteLayer*>(conversion.solution.get())) {
        const auto [d025, d026] = layer->shared_sprite_colors();
        out.ks = reopen_koala_sprites(conversion.settings.ks, layer->placed_sprites(), d025, d026);
    } else if (const auto* sheet = solution_cast<SheetSolution>(conversion.solution)) {
        out.sheet = sheet_settings_from_roles(sheet->roles());
    }
    return out;
}

std::optional<std::vector<uint8_t>> bitmap_layer_data(const Conversion& conversion,
                                                      const Picture& picture) {
    size_t layer = 0;
    if (conversion.settings.format == Format::hiresspr)
        layer = hires_data_bytes;
    else if (conversion.settings.format == Format::koalaspr)
        layer = multicolor_data_bytes;
    else
        return std::nullopt;
    if (!conversion.solution) return std::nullopt;
    auto data = conversion.solution->c64_data(picture.pixels);
    if (!data || data->size() != layer + 3 || data->back() != 0) return std::nullopt;
    data->resize(layer);
    return std::move(*data);
}

std::vector<uint8_t> sprite_blocks_bytes(std::span<const std::array<uint8_t, 64>> blocks,
                                         std::span<const uint8_t> own_colours) {
    const size_t n = std::min(blocks.size(), own_colours.size());
    std::vector<uint8_t> out;
    out.reserve(n * 64);
    for (size_t i = 0; i < n; ++i) {
        out.insert(out.end(), blocks[i].begin(), blocks[i].begin() + 63);
        out.push_back(uint8_t((own_colours[i] & 0x0F) | 0x80));
    }
    return out;
}

std::vector<uint8_t> picture_to_rgb(const Picture& picture, const PaletteRgb& palette) {
    std::vector<uint8_t> out(picture.pixels.size() * 3);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const Rgb8& c = palette[picture.pixels[i] & 0x0F];
        out[3 * i] = c[0];
        out[3 * i + 1] = c[1];
        out[3 * i + 2] = c[2];
    }
    return out;
}

Picture picture_from_columns(std::span<const uint8_t> bytes, size_t width, size_t height) {
    if (height != 0 && bytes.size() / height < width)
        throw std::logic_error("fewer column bytes than the picture's pixels");
    Picture out = Picture::filled(width, height);
    for (size_t x = 0; x < width; ++x)
        for (size_t y = 0; y < height; ++y) out.pixels[y * width + x] = bytes[x * height + y] & 0x0F;
    return out;
}

std::string format_byte_count(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        out.push_back(digits[i]);
        const size_t after = digits.size() - 1 - i;
        if (after > 0 && after % 3 == 0) out.push_back(',');
    }
    return out;
}

std::string count_phrase(uint64_t n, std::string_view noun) {
    return format_byte_count(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

std::vector<uint16_t> read_u16_values(std::span<const uint8_t> bytes, size_t step) {
    std::vector<uint16_t> out;
    if (step == 0) return out;
    for (size_t at = 0; at + 2 <= bytes.size(); at += step)
        out.push_back(uint16_t(bytes[at] | bytes[at + 1] << 8));
    return out;
}

std::vector<uint16_t> identity_cells(size_t n) {
    std::vector<uint16_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = uint16_t(i);
    return out;
}

std::vector<uint8_t> cell_colors_by_method(uint8_t method, size_t start, size_t end,
                                           std::span<const uint16_t> chars,
                                           std::span<const uint16_t> tiles,
                                           std::span<const uint8_t> char_colours,
                                           std::span<const uint8_t> tile_colours,
                                           uint8_t file_colour) {
    std::vector<uint8_t> out;
    if (end <= start) return out;
    out.reserve(end - start);
    for (size_t cell = start; cell < end; ++cell) {
        uint8_t colour = file_colour;
        if (method == 2 && cell < chars.size() && chars[cell] < char_colours.size())
            colour = char_colours[chars[cell]];
        else if (method == 1 && cell < tiles.size() && tiles[cell] < tile_colours.size())
            colour = tile_colours[tiles[cell]];
        out.push_back(colour & 0x0F);
    }
    return out;
}

}  // namespace zentaril
