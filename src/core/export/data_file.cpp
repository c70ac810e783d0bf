#include "core/export/data_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include <fmt/core.h>

#include "core/convert/colour/image.h"
#include "core/chars/char_encoding.h"
#include "core/export/bitmap_codec.h"
#include "core/export/element_data.h"
#include "core/export/picture_data.h"
#include "core/fli/fli_files.h"
#include "core/hires240/hires240_layout.h"
#include "core/mixed/mixed_data.h"
#include "core/interlace/interlace_solution.h"
#include "core/scpu/scpu_data.h"

namespace zentaril {
namespace {

using Opened = Result<std::optional<OpenedPicture>>;

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::optional<uint64_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

OpenedPicture from_picture(Format format, Picture picture, std::string read_as) {
    return opened_data_record(format, std::move(picture.pixels), picture.width, picture.height,
                              std::move(read_as));
}

// What a layout name of the hires band + chunky data says: the height, the
// band and the block kind as written, and the clock.
struct MixedName {
    uint64_t height = 0;
    uint64_t y0 = 0;
    uint64_t y1 = 0;
    ChunkySize chunky = ChunkySize::c2x2;
    bool at_48 = false;
};

std::optional<MixedName> parse_mixed_name(std::string_view name) {
    if (!starts_with(name, "mixed-h")) return std::nullopt;
    std::string_view rest = name.substr(7);
    const size_t cut = rest.find("-y");
    if (cut == std::string_view::npos) return std::nullopt;
    MixedName out;
    const auto height = parse_unsigned(rest.substr(0, cut));
    if (!height) return std::nullopt;
    out.height = *height;
    rest.remove_prefix(cut + 2);
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t dash = rest.find('-');
        parts.push_back(rest.substr(0, dash));
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    if (parts.size() < 3) return std::nullopt;
    const auto y0 = parse_unsigned(parts[0]);
    const auto y1 = parse_unsigned(parts[1]);
    if (!y0 || !y1) return std::nullopt;
    out.y0 = *y0;
    out.y1 = *y1;
    if (parts[2] == "2x1") out.chunky = ChunkySize::c2x1;
    else if (parts[2] == "2x2") out.chunky = ChunkySize::c2x2;
    else if (parts[2] == "4x4") out.chunky = ChunkySize::c4x4;
    else return std::nullopt;
    if (parts.size() > 3 && parts[3] != "48") return std::nullopt;
    out.at_48 = parts.size() > 3;
    return out;
}

// The split of a mixed name brought into its picture: both lines inside it,
// on block rows unless they are its last line, the band never upside down.
Mixed mixed_split(const MixedName& name) {
    const uint64_t h = name.height;
    const uint64_t b = name.chunky == ChunkySize::c2x1 ? 1 : name.chunky == ChunkySize::c2x2 ? 2 : 4;
    uint64_t y0 = std::min(name.y0, h);
    if (y0 < h) y0 -= y0 % b;
    uint64_t y1 = std::clamp(name.y1, std::min(name.y0, h), h);
    if (y1 < h) y1 = std::max(y1 - y1 % b, y0);
    return Mixed{y0, y1, name.chunky};
}

Opened read_mixed(std::span<const uint8_t> data, const MixedName& name) {
    const std::string wrong_size = "the mixed picture's data isn't the size its name says";
    // A name can say any height; only the heights a picture can have get a
    // layout made for them.
    if (name.height < 1 || name.height > 200) return std::unexpected(wrong_size);
    const size_t h = name.height;
    const Mixed split = mixed_split(name);
    size_t width = 0;
    for (const size_t w : {size_t(320), size_t(384)}) {
        if (mixed_data_layout(h, split, w, name.at_48).total() == data.size()) {
            width = w;
            break;
        }
    }
    if (width == 0) return std::unexpected(wrong_size);
    OpenedPicture out = from_picture(Format::mixed, decode_mixed_data(data, h, split, width, name.at_48),
                                     "mixed data (.bin)");
    out.mixed = split;
    out.clock = name.at_48 ? Clock::mhz48 : Clock::mhz64;
    return out;
}


// Plain FLI data, of exactly the size its decoder needs; a multicolor
// picture keeps the background its line backgrounds vote for.
Opened fli_data_record(std::span<const uint8_t> data, bool multicolor) {
    auto fli = decode_fli_bytes(data, multicolor);
    if (!fli) return std::unexpected(std::move(fli.error()));
    OpenedPicture out = from_picture(multicolor ? Format::fli : Format::afli, fli_data_to_picture(*fli),
                                     multicolor ? "FLI data (.bin)" : "AFLI data (.bin)");
    if (multicolor) out.background = fli->background;
    return out;
}

OpenedPicture hires16_picture(std::span<const uint8_t> data, size_t w, size_t h) {
    return from_picture(Format::hires16, unpack_nybble_pixels(data, w, h), "hires-16 data (.bin)");
}

Opened by_size(std::span<const uint8_t> data, std::string_view name) {
    const size_t n = data.size();
    const bool chunky80_name = name == "chunky80" || name == "chunky80-48";
    const bool chunky160_name = name == "chunky160" || name == "chunky160-48";
    const auto chunky = [&](size_t w, size_t h, std::string read_as) {
        OpenedPicture out = from_picture(w == 80 ? Format::chunky80 : Format::chunky160,
                                         picture_from_columns(data, w, h), std::move(read_as));
        if (name.ends_with("-48")) out.clock = Clock::mhz48;
        return out;
    };
    switch (n) {
        case 0: return std::nullopt;
        case 4000: {
            OpenedPicture out = chunky(80, 50, "chunky 80 × 50 data (.bin)");
            if (!chunky80_name)
                out.note = "Read as chunky 80 × 50 (4,000 bytes is also a 320 × 25 hires-16 picture: "
                           "name it NAME.hires16-320x25.bin to open it as one).";
            return out;
        }
        case hires_data_bytes:
            return from_picture(Format::hires,
                                hires_decode(data.subspan(0, bitmap_bytes), data.subspan(bitmap_bytes, screen_bytes)),
                                "hires data (.bin)");
        case multicolor_data_bytes: {
            OpenedPicture out = from_picture(
                Format::koala,
                multicolor_decode(data.subspan(0, bitmap_bytes), data.subspan(bitmap_bytes, screen_bytes),
                                  data.subspan(bitmap_bytes + screen_bytes, screen_bytes), data[10000]),
                "Koala data (.bin)");
            out.background = uint8_t(data[10000] & 15);
            return out;
        }
        case fli_afli_data_bytes:
            if (name != "fli") return fli_data_record(data, false);
            break;
        case fli_multicolor_data_bytes:
            if (name != "afli") return fli_data_record(data, true);
            break;
        case scpu_data_size: {
            Result<ScpuData> decoded = decode_scpu_data(data);
            if (!decoded) return std::unexpected(std::move(decoded.error()));
            return from_picture(Format::koalascpu, Picture{render_scpu(*decoded), scpu_width, scpu_height},
                                "SuperCPU multicolor data (.bin)");
        }
        case 32000:
            if (chunky160_name) return chunky(160, 200, "chunky 160 × 200 data (.bin)");
            break;
        default: break;
    }

    size_t w = 0;
    if (n % 160 == 0 && n >= 160 && n <= 32000) w = 320;
    else if (n % 192 == 0 && n >= 192 && n <= 38400) w = 384;
    else return std::nullopt;
    const size_t h = n / (w / 2);
    OpenedPicture out = hires16_picture(data, w, h);
    out.note = fmt::format("Read as a {} × {} hires-16 picture{}.", w, h,
                           n == 32000 ? " (32,000 bytes is also a chunky 160 × 200 picture: name it "
                                        "NAME.chunky160.bin to open it as one)"
                                      : "");
    return out;
}

}  // namespace

std::optional<LayoutSize> parse_layout_size(std::string_view text) {
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto w = parse_unsigned(text.substr(0, x));
    const auto h = parse_unsigned(text.substr(x + 1));
    if (!w || !h) return std::nullopt;
    return LayoutSize{*w, *h};
}

Result<OpenedPicture> read_interlace_picture(std::span<const uint8_t> file, bool drazlace) {
    const InterlaceKind kind = drazlace ? InterlaceKind::drazlace : InterlaceKind::mci;
    Result<InterlaceData> data = read_interlace_file(kind, file);
    if (!data) return std::unexpected(std::move(data.error()));
    Picture picture = interlace_picture(*data);
    OpenedPicture out = opened_data_record(drazlace ? Format::drazlace : Format::mci, std::move(picture.pixels),
                                           picture.width, picture.height,
                                           drazlace ? "Drazlace (.drl)" : "True Paint MCI (.mci)");
    out.background = data->background;
    return out;
}

std::string c64_program_message() {
    return "This is a C64 program: Zentaril opens picture files (Koala, Art Studio, Doodle..., .bin "
           "data, PNG), not programs. For one Zentaril made, open the picture's project, PNG or data "
           "instead.";
}

Opened open_data_file(std::span<const uint8_t> data, std::string_view name) {
    const size_t n = data.size();
    if (const auto mixed = parse_mixed_name(name)) return read_mixed(data, *mixed);

    if (starts_with(name, "hires240-")) {
        const auto size = parse_layout_size(name.substr(9));
        if (!size || size->w % 8 != 0 || size->w < 8 || size->w > 384 || size->h < 1 || size->h > 200 ||
            n != (size->w - size->w / 4) / 2 * size->h)
            return std::unexpected("the Hires 240 data isn't the size its name says");
        return from_picture(Format::hires240, decode_hires240_data(data, size->w, size->h),
                            "Hires 240 data (.bin)");
    }
    if (starts_with(name, "hires16-")) {
        const auto size = parse_layout_size(name.substr(8));
        if (!size || size->w < 1 || size->w > 384 || size->h < 1 || size->h > 200 ||
            n != (size->w + 1) / 2 * size->h)
            return std::unexpected("the hires-16 data isn't the size its name says");
        return hires16_picture(data, size->w, size->h);
    }

    // The element data: the grid is the name's, the readers check it and
    // the size.
    enum class Element { sprites, logo, chars };
    struct ElementName {
        std::string_view prefix;
        Element element;
        uint8_t kind;
    };
    static constexpr std::array<ElementName, 5> elements{{{"spr-", Element::sprites, 0},
                                                          {"ecm-", Element::logo, 0},
                                                          {"hchars-", Element::chars, chars_hires},
                                                          {"mchars-", Element::chars, chars_multi},
                                                          {"echars-", Element::chars, chars_ecm}}};
    for (const ElementName& row : elements) {
        if (!starts_with(name, row.prefix)) continue;
        const auto grid = parse_layout_size(name.substr(row.prefix.size()));
        if (!grid) continue;
        Result<OpenedPicture> read = row.element == Element::sprites ? read_sprites_data(data, grid->w, grid->h)
                                     : row.element == Element::logo
                                         ? read_logo_data(data, grid->w, grid->h)
                                         : read_chars_data(data, row.kind, grid->w, grid->h);
        if (!read) return std::unexpected(std::move(read.error()));
        return std::move(*read);
    }

    if (starts_with(name, "ks-") || starts_with(name, "hs-") || starts_with(name, "kfli") ||
        starts_with(name, "hfli"))
        return std::unexpected(
            "This is a bitmap + sprites or FLI + sprites picture's data: it doesn't keep where the "
            "conversion put its sprites, so it can't be opened again. Open its project or its PNG "
            "instead.");

    // Interlace data is the paint program's file without its load address.
    if (name == "drazlace" || name == "mci") {
        const bool drazlace = name == "drazlace";
        std::vector<uint8_t> file{0x00, uint8_t(drazlace ? drazlace_load_address >> 8 : mci_load_address >> 8)};
        file.insert(file.end(), data.begin(), data.end());
        Result<OpenedPicture> read = read_interlace_picture(file, drazlace);
        if (!read) return std::unexpected("the interlace data isn't the size its name says");
        read->read_as = drazlace ? "Drazlace data (.bin)" : "MCI data (.bin)";
        return std::move(*read);
    }
    if ((name == "chunky80" || name == "chunky80-48") && n != 4000)
        return std::unexpected("the chunky data isn't the size its name says");
    if ((name == "chunky160" || name == "chunky160-48") && n != 32000)
        return std::unexpected("the chunky data isn't the size its name says");
    return by_size(data, name);
}

}  // namespace zentaril
