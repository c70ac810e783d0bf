#include "core/fixedset/glyph_set.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "core/base64.h"

namespace zentaril {
namespace {

constexpr size_t rom_bytes = 4096;
constexpr size_t c128_rom_bytes = 8192;
constexpr size_t full_set_bytes = 2048;
constexpr size_t half_set_bytes = 1024;

uint64_t glyph_at(std::span<const uint8_t> bytes, size_t code) {
    uint64_t g = 0;
    for (size_t r = 0; r < 8; ++r) g |= uint64_t(bytes[code * 8 + r]) << (8 * r);
    return g;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::optional<unsigned> code_number(std::string_view s) {
    s = trim(s);
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || v > 255) return std::nullopt;
    return v;
}

}  // namespace

Result<std::vector<uint8_t>> read_charset_file(std::span<const uint8_t> bytes) {
    const size_t n = bytes.size();
    if (n == rom_bytes || n == c128_rom_bytes)
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(rom_bytes));
    if (n == full_set_bytes || n == half_set_bytes) return std::vector<uint8_t>(bytes.begin(), bytes.end());
    if (n == full_set_bytes + 2 || n == half_set_bytes + 2)
        return std::vector<uint8_t>(bytes.begin() + 2, bytes.end());
    const size_t body = n % 8 == 2 ? n - 2 : n;
    if (n < half_set_bytes && body % 8 == 0)
        return std::unexpected(fmt::format(
            "The character set file holds {} glyphs, fewer than the 128 or 256 of a character set.",
            body / 8));
    return std::unexpected(fmt::format(
        "The file is {} bytes: a character ROM image is 4,096 or 8,192 bytes, a character set 2,048 "
        "or 1,024 (two more with a load address).",
        n));
}

Result<std::vector<uint8_t>> glyphs_of_picture(std::span<const uint32_t> pixels, size_t width,
                                               size_t height) {
    if (width == 0 || height == 0 || width % 8 != 0 || height % 8 != 0 || pixels.size() != width * height)
        return std::unexpected(fmt::format(
            "The picture of glyphs is {} \u00d7 {} pixels: it must divide into 8 \u00d7 8 cells, one "
            "glyph each.",
            width, height));
    const size_t glyphs = (width / 8) * (height / 8);
    if (glyphs != 128 && glyphs != 256)
        return std::unexpected(fmt::format(
            "The picture of glyphs holds {} cells of 8 \u00d7 8: a character set has 128 or 256 "
            "glyphs.",
            glyphs));
    std::unordered_map<uint32_t, size_t> counts;
    for (uint32_t p : pixels) ++counts[p];
    uint32_t ground = pixels[0];
    size_t most = 0;
    for (const auto& [key, count] : counts)
        if (count > most || (count == most && key < ground)) ground = key, most = count;
    std::vector<uint8_t> out(glyphs * 8, 0);
    const size_t columns = width / 8;
    for (size_t g = 0; g < glyphs; ++g) {
        const size_t x0 = (g % columns) * 8, y0 = (g / columns) * 8;
        for (size_t r = 0; r < 8; ++r) {
            uint8_t byte = 0;
            for (size_t x = 0; x < 8; ++x)
                if (pixels[(y0 + r) * width + x0 + x] != ground) byte = uint8_t(byte | 0x80 >> x);
            out[g * 8 + r] = byte;
        }
    }
    return out;
}

Result<std::bitset<256>> read_omit_list(std::string_view text) {
    std::bitset<256> out;
    while (!trim(text).empty()) {
        const size_t comma = text.find(',');
        const std::string_view part = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const size_t dash = part.find('-');
        const auto first = code_number(part.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : code_number(part.substr(dash + 1));
        if (!first || !last || *last < *first)
            return std::unexpected(fmt::format(
                "The glyphs to leave out are screen codes 0-255 and ranges such as 1-26 between "
                "commas, not \"{}\".",
                part));
        for (unsigned c = *first; c <= *last; ++c) out.set(c);
    }
    return out;
}

Result<GlyphSet> glyph_set_of(const CharSet& set, uint8_t kind) {
    if (set.glyphs.empty())
        return std::unexpected("The character set has no glyphs yet: give a character ROM image or set file.");
    const auto bytes = base64_decode(set.glyphs);
    if (!bytes) return std::unexpected("The character set's glyphs are not base64 text.");
    auto checked = read_charset_file(*bytes);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (checked->size() != bytes->size())
        return std::unexpected(fmt::format(
            "The character set's glyphs are {} bytes: a set keeps 4,096 (a ROM), 2,048 or 1,024.",
            bytes->size()));
    auto omit = read_omit_list(set.omit);
    if (!omit) return std::unexpected(std::move(omit.error()));

    GlyphSet out;
    out.rom = bytes->size() == rom_bytes;
    out.lower = out.rom && set.lower;
    const std::span<const uint8_t> glyphs =
        out.rom ? std::span<const uint8_t>(*bytes).subspan(set.lower ? full_set_bytes : 0, full_set_bytes)
                : std::span<const uint8_t>(*bytes);
    const size_t own = glyphs.size() / 8;
    for (size_t code = 0; code < 256; ++code)
        out.glyphs[code] = code < own ? glyph_at(glyphs, code) : ~glyph_at(glyphs, code - own);
    const size_t codes = kind == 2 ? 64 : set.reverse ? 256 : 128;
    for (size_t code = 0; code < codes; ++code) out.usable.set(code, !(*omit)[code]);
    if (out.usable.none())
        return std::unexpected(
            "The rules leave no glyph of the character set to draw with: leave fewer glyphs out.");
    return out;
}

}  // namespace zentaril
