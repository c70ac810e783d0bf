#include "core/fli/fli_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace zentaril {
namespace {

constexpr size_t height = 200;
constexpr size_t last_line = 196;
constexpr size_t columns = 40;
constexpr size_t cells = 1000;
constexpr size_t screen_bytes = 1024;
constexpr size_t bitmap_bytes = 8000;
constexpr size_t color_ram_offset = 256;
// FLI Designer files hold the plain data from its colour RAM on.
constexpr size_t designer_body = fli_multicolor_data_bytes - color_ram_offset;

constexpr std::array<FliFileKind, 3> kinds{{
    {"afl", "AFLI (.afl)", "afl",
     "Hires FLI as AFLI: load address $4000, 16,385 bytes (eight screens, the bitmap at $6000). "
     "Other viewers show garbage or nothing in the left 24 pixels (the FLI bug).",
     16385, 0x4000, false},
    {"fli", "FLI Designer (.fli)", "fli",
     "Multicolor FLI as FLI Designer saves it: load address $3C00, 17,409 bytes (color RAM, eight "
     "screens, the bitmap). It has no background color: viewers show black.",
     17409, 0x3C00, true},
    {"bml", "Blackmail FLI (.bml)", "bml",
     "Multicolor FLI as Blackmail FLI: load address $3B00, 17,474 bytes (a background color for "
     "each line, color RAM, eight screens, the bitmap).",
     17474, 0x3B00, true},
}};

// The sizes each kind takes under its own extension: the exact size less
// the 191 zero bytes at the end of the body (none for Blackmail FLI, whose
// body ends in the bitmap) up to 256 bytes over.
struct SizeWindow {
    size_t low;
    size_t high;
};
constexpr std::array<SizeWindow, 3> windows{{{16194, 16641}, {17218, 17665}, {17474, 17730}}};

// The byte of screen k for cell column c of row r: the line it carries.
size_t screen_line(size_t k, size_t r) { return std::min(8 * r + k, last_line); }

bool is_designer(const FliFileKind& kind) { return kind.id == "fli"; }

}  // namespace

std::span<const FliFileKind> fli_file_kinds() { return kinds; }

const FliFileKind* fli_file_kind(std::span<const uint8_t> bytes, std::string_view ext) {
    if (bytes.size() < 2) return nullptr;
    const unsigned load = unsigned(bytes[0]) | (unsigned(bytes[1]) << 8);
    const size_t n = bytes.size();
    for (size_t i = 0; i < kinds.size(); ++i) {
        const FliFileKind& k = kinds[i];
        if (load != k.load_address) continue;
        if (n == k.size || (ext == k.ext && n >= windows[i].low && n <= windows[i].high)) return &k;
    }
    return nullptr;
}

std::vector<std::string_view> fli_format_names() {
    std::vector<std::string_view> out;
    for (const FliFileKind& k : kinds) out.push_back(k.name);
    return out;
}

Result<FliData> read_fli_file(const FliFileKind& kind, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> plain(fli_data_bytes(kind.multicolor), 0);
    const std::span<const uint8_t> body = bytes.size() > 2 ? bytes.subspan(2) : std::span<const uint8_t>{};
    const size_t at = is_designer(kind) ? color_ram_offset : 0;
    const size_t count = std::min(body.size(), plain.size() - at);
    std::copy_n(body.begin(), count, plain.begin() + ptrdiff_t(at));
    return decode_fli_bytes(plain, kind.multicolor);
}

Result<FliData> decode_fli_bytes(std::span<const uint8_t> bytes, bool multicolor) {
    const size_t need = fli_data_bytes(multicolor);
    if (bytes.size() < need)
        return std::unexpected(fmt::format("plain FLI data is {} bytes, not {}", need, bytes.size()));
    const uint8_t kind = multicolor ? fli_kind_multicolor : fli_kind_afli;
    const size_t fw = fli_full_width(kind);
    FliData out;
    out.multicolor = multicolor;

    if (multicolor) {
        std::array<uint32_t, 16> votes{};
        for (size_t y = 0; y < height; ++y) ++votes[bytes[y] & 15];
        // The first colour with the most votes: equal counts go to the lower colour.
        out.background = uint8_t(std::max_element(votes.begin(), votes.end()) - votes.begin());
        std::vector<uint8_t> ram(cells);
        for (size_t i = 0; i < cells; ++i) ram[i] = bytes[color_ram_offset + i] & 15;
        out.color_ram = std::move(ram);
    }

    const size_t screens = fli_screens_offset(multicolor);
    out.cell_colors.resize(columns * height);
    for (size_t y = 0; y < height; ++y) {
        const size_t m = std::min(y, last_line);
        const size_t row = screens + screen_bytes * (m % 8) + columns * (m / 8);
        for (size_t c = 0; c < columns; ++c) {
            const uint8_t s = bytes[row + c];
            out.cell_colors[y * columns + c] = uint16_t((s >> 4) | ((s & 15) << 8));
        }
    }

    const size_t bitmap = fli_bitmap_offset(multicolor);
    out.codes.resize(fw * height);
    for (size_t y = 0; y < height; ++y)
        for (size_t c = 0; c < columns; ++c) {
            const uint8_t b = bytes[bitmap + 320 * (y / 8) + 8 * c + y % 8];
            uint8_t* line = out.codes.data() + y * fw;
            if (multicolor)
                for (size_t p = 0; p < 4; ++p) line[4 * c + p] = uint8_t((b >> (6 - 2 * p)) & 3);
            else
                for (size_t p = 0; p < 8; ++p) line[8 * c + p] = uint8_t((b >> (7 - p)) & 1);
        }
    return out;
}

std::vector<uint8_t> fli_file_bytes(const FliData& data) {
    const bool mc = data.multicolor;
    const uint8_t kind = mc ? fli_kind_multicolor : fli_kind_afli;
    const size_t fw = fli_full_width(kind);
    if (data.codes.size() != fw * height || data.cell_colors.size() != columns * height ||
        (data.color_ram && data.color_ram->size() != cells))
        throw std::logic_error("FLI data of the wrong size");
    std::vector<uint8_t> out(fli_data_bytes(mc), 0);

    if (mc) {
        std::fill_n(out.begin(), height, uint8_t(data.background.value_or(0) & 15));
        if (data.color_ram)
            std::copy(data.color_ram->begin(), data.color_ram->end(),
                      out.begin() + ptrdiff_t(color_ram_offset));
    }

    const size_t screens = fli_screens_offset(mc);
    for (size_t k = 0; k < 8; ++k)
        for (size_t r = 0; r < 25; ++r) {
            const uint16_t* line = data.cell_colors.data() + screen_line(k, r) * columns;
            uint8_t* dst = out.data() + screens + screen_bytes * k + columns * r;
            for (size_t c = 0; c < columns; ++c)
                dst[c] = uint8_t(((line[c] & 15) << 4) | ((line[c] >> 8) & 15));
        }

    const size_t bitmap = fli_bitmap_offset(mc);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* line = data.codes.data() + y * fw;
        for (size_t c = 0; c < columns; ++c) {
            uint8_t b = 0;
            if (mc)
                for (size_t p = 0; p < 4; ++p) b = uint8_t((b << 2) | (line[4 * c + p] & 3));
            else
                for (size_t p = 0; p < 8; ++p) b = uint8_t((b << 1) | (line[8 * c + p] & 1));
            out[bitmap + 320 * (y / 8) + 8 * c + y % 8] = b;
        }
    }
    static_assert(bitmap_bytes == 320 * 25);
    return out;
}

Result<std::vector<uint8_t>> write_fli_file(const FliFileKind& kind, const FliData& data) {
    // A body of the other kind would be copied past the file's end (or leave
    // it half empty), and a colour RAM of another size has no place in it.
    if (data.multicolor != kind.multicolor)
        return std::unexpected(fmt::format("{} files hold {} data, not {} data", kind.name,
                                           kind.multicolor ? "multicolor FLI" : "AFLI",
                                           data.multicolor ? "multicolor FLI" : "AFLI"));
    if (data.color_ram && data.color_ram->size() != cells)
        return std::unexpected(fmt::format("FLI color RAM is {} bytes, not {}", cells, data.color_ram->size()));
    const std::vector<uint8_t> plain = fli_file_bytes(data);
    std::vector<uint8_t> out(kind.size, 0);
    out[0] = uint8_t(kind.load_address & 0xFF);
    out[1] = uint8_t(kind.load_address >> 8);
    const size_t from = is_designer(kind) ? color_ram_offset : 0;
    const size_t count = std::min(plain.size() - from, out.size() - 2);
    std::copy_n(plain.begin() + ptrdiff_t(from), count, out.begin() + 2);
    static_assert(designer_body + 2 + 191 == 17409);
    return out;
}

}  // namespace zentaril
