#include "core/export/known_formats.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace zentaril {
namespace {

constexpr std::string_view koala_ext[] = {"koa", "kla"};
constexpr std::string_view ocp_ext[] = {"ocp", "mpic"};
constexpr std::string_view ipt_ext[] = {"ipt"};
constexpr std::string_view art_ext[] = {"art", "aas"};
constexpr std::string_view doodle_ext[] = {"dd", "ddl"};
constexpr std::string_view hed_ext[] = {"hed"};
constexpr std::string_view iph_ext[] = {"iph"};

// One row a format, every field named; a part the format does not have is
// left out (none).
const std::array<KnownFormat, 7> table = {{
    {.id = "koala",
     .name = "Koala Painter",
     .extensions = koala_ext,
     .description = "Koala Painter's picture file: load address $6000, 10,003 bytes. Most C64 "
                    "graphics software and emulators open it.",
     .size = 10003,
     .load_address = 0x6000,
     .multicolor = true,
     .bitmap = 2,
     .screen = 8002,
     .colour_ram = 9002,
     .background = 10002},
    {.id = "ocp",
     .name = "Advanced Art Studio",
     .extensions = ocp_ext,
     .description = "OCP Advanced Art Studio's multicolor picture: load address $2000, 10,018 "
                    "bytes, with the border color.",
     .size = 10018,
     .load_address = 0x2000,
     .multicolor = true,
     .bitmap = 2,
     .screen = 8002,
     .colour_ram = 9018,
     .background = 9003,
     .border = 9002},
    {.id = "ipt",
     .name = "Interpaint multicolor",
     .extensions = ipt_ext,
     .description = "Interpaint's multicolor picture: Koala's layout at load address $4000, "
                    "10,003 bytes.",
     .size = 10003,
     .load_address = 0x4000,
     .multicolor = true,
     .bitmap = 2,
     .screen = 8002,
     .colour_ram = 9002,
     .background = 10002},
    {.id = "art",
     .name = "Art Studio",
     .extensions = art_ext,
     .description = "OCP Art Studio's hires picture: load address $2000, 9,009 bytes, with the "
                    "border color.",
     .size = 9009,
     .load_address = 0x2000,
     .multicolor = false,
     .bitmap = 2,
     .screen = 8002,
     .border = 9002},
    {.id = "doodle",
     .name = "Doodle!",
     .extensions = doodle_ext,
     .description = "Doodle!'s hires picture (uncompressed): load address $5C00, 9,218 bytes, "
                    "the screen first.",
     .size = 9218,
     .load_address = 0x5C00,
     .multicolor = false,
     .bitmap = 1026,
     .screen = 2},
    {.id = "hed",
     .name = "Hi-Eddi",
     .extensions = hed_ext,
     .description = "Hi-Eddi's hires picture: load address $2000, 9,218 bytes, the screen at "
                    "$4000.",
     .size = 9218,
     .load_address = 0x2000,
     .multicolor = false,
     .bitmap = 2,
     .screen = 8194},
    {.id = "iph",
     .name = "Interpaint hires",
     .extensions = iph_ext,
     .description = "Interpaint's hires picture: load address $4000, 9,002 bytes (bitmap and "
                    "screen).",
     .size = 9002,
     .load_address = 0x4000,
     .multicolor = false,
     .bitmap = 2,
     .screen = 8002},
}};

// The bytes a row reads: every part must lie inside a file it accepts.
size_t row_end(const KnownFormat& f) {
    size_t end = std::max(f.bitmap + bitmap_bytes, f.screen + screen_bytes);
    if (f.colour_ram) end = std::max(end, *f.colour_ram + screen_bytes);
    if (f.background) end = std::max(end, *f.background + 1);
    if (f.border) end = std::max(end, *f.border + 1);
    return end;
}

bool lists(const KnownFormat& f, std::string_view extension) {
    return std::find(f.extensions.begin(), f.extensions.end(), extension) != f.extensions.end();
}

}  // namespace

std::span<const KnownFormat> known_formats() { return table; }

const KnownFormat* known_format_by_id(std::string_view id) {
    for (const KnownFormat& f : table)
        if (f.id == id) return &f;
    return nullptr;
}

const KnownFormat* find_known_format(std::span<const uint8_t> file, std::string_view extension) {
    if (file.size() < 2) return nullptr;
    const uint16_t load = uint16_t(file[0] | file[1] << 8);
    const KnownFormat* first = nullptr;
    for (const KnownFormat& f : table) {
        if (f.size != file.size() || f.load_address != load || row_end(f) > file.size()) continue;
        if (lists(f, extension)) return &f;
        if (!first) first = &f;
    }
    if (first) return first;
    for (const KnownFormat& f : table) {
        const size_t diff = f.size > file.size() ? f.size - file.size() : file.size() - f.size;
        if (f.load_address == load && row_end(f) <= file.size() && lists(f, extension) &&
            diff <= 256)
            return &f;
    }
    return nullptr;
}

DecodedKnownFile decode_known_format(const KnownFormat& f, std::span<const uint8_t> file) {
    if (row_end(f) > file.size())
        throw std::logic_error("a paint-program file shorter than its format's parts");
    DecodedKnownFile out;
    if (f.background) out.background = file[*f.background] & 0x0F;
    if (f.border) out.border = file[*f.border] & 0x0F;
    const auto bitmap = file.subspan(f.bitmap, bitmap_bytes);
    const auto screen = file.subspan(f.screen, screen_bytes);
    if (f.multicolor) {
        const std::vector<uint8_t> no_colour_ram(screen_bytes, 0);
        const auto colour_ram = f.colour_ram ? file.subspan(*f.colour_ram, screen_bytes)
                                             : std::span<const uint8_t>(no_colour_ram);
        out.picture = multicolor_decode(bitmap, screen, colour_ram, out.background.value_or(0));
    } else {
        out.picture = hires_decode(bitmap, screen);
    }
    return out;
}

std::vector<uint8_t> new_known_file(size_t size, uint16_t load_address) {
    std::vector<uint8_t> out(std::max<size_t>(size, 2), 0);
    out[0] = uint8_t(load_address & 0xFF);
    out[1] = uint8_t(load_address >> 8);
    out.resize(size);
    return out;
}

std::vector<uint8_t> encode_known_hires(const KnownFormat& f, std::span<const uint8_t> data,
                                        uint8_t border) {
    if (data.size() < hires_data_bytes) throw std::logic_error("hires data is 9,000 bytes");
    std::vector<uint8_t> out = new_known_file(f.size, f.load_address);
    std::memcpy(out.data() + f.bitmap, data.data(), bitmap_bytes);
    std::memcpy(out.data() + f.screen, data.data() + bitmap_bytes, screen_bytes);
    if (f.border) out[*f.border] = border & 0x0F;
    return out;
}

std::vector<uint8_t> encode_known_format(const KnownFormat& f, const MulticolorEncoding& encoding,
                                         uint8_t border) {
    const std::vector<uint8_t>& data = encoding.data;
    if (data.size() < multicolor_data_bytes)
        throw std::logic_error("multicolor data is 10,001 bytes");
    std::vector<uint8_t> out = new_known_file(f.size, f.load_address);
    std::memcpy(out.data() + f.bitmap, data.data(), bitmap_bytes);
    std::memcpy(out.data() + f.screen, data.data() + bitmap_bytes, screen_bytes);
    if (f.colour_ram)
        std::memcpy(out.data() + *f.colour_ram, data.data() + bitmap_bytes + screen_bytes,
                    screen_bytes);
    if (f.background) out[*f.background] = encoding.background;
    if (f.border) out[*f.border] = border & 0x0F;
    return out;
}

std::vector<std::string> known_format_names() {
    std::vector<std::string> out;
    for (const KnownFormat& f : table) out.push_back(fmt::format("{} (.{})", f.name, f.extensions[0]));
    return out;
}

}  // namespace zentaril
