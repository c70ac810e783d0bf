#pragma once
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/settings/settings.h"

namespace zentaril {

// A character set a picture is drawn from as it stands: the glyph of every
// screen code (byte r of a glyph is its row r, as `CharCell` holds patterns),
// which codes the picture may use, and whether the set is a character ROM's,
// which a C64 shows with no set loaded.
struct GlyphSet {
    std::array<uint64_t, 256> glyphs{};
    std::bitset<256> usable;
    bool rom = false;
    bool lower = false;
};

// The glyph bytes of a file a user gives as a set, in the form the settings
// keep: a character ROM image (4,096 bytes, or 8,192 of which the C64's set is
// the first 4,096) as its 4,096 bytes, a set of 256 or 128 glyphs (2,048 or
// 1,024 bytes, either with a two-byte load address in front) without the
// address. Anything else is refused in a sentence.
[[nodiscard]] Result<std::vector<uint8_t>> read_charset_file(std::span<const uint8_t> bytes);

// The glyphs of a picture of glyphs: `pixels` holds width x height colour
// keys (any numbers, such as packed RGB), cut into 8 x 8 cells read row by
// row; the picture's most common key is the glyphs' 0 bits, every other key
// their 1 bits. The picture must divide into 8 x 8 cells and hold 128 or 256
// of them (a wider sheet's trailing cells beyond 256 are refused too).
[[nodiscard]] Result<std::vector<uint8_t>> glyphs_of_picture(std::span<const uint32_t> pixels,
                                                             size_t width, size_t height);

// The screen codes of an omit list: numbers 0-255 and ranges "a-b" between
// commas, spaces allowed; empty text leaves nothing out.
[[nodiscard]] Result<std::bitset<256>> read_omit_list(std::string_view text);

// The set of the settings for a character kind (0 hires, 1 multicolor, 2
// ECM): ECM pictures use the first 64 glyphs (a screen code's bits 6-7 pick
// the background), the others all 256, where a set of 128 glyphs gets its
// reversed half by inverting its glyphs, as the ROM holds it. Fails in a
// sentence when the glyphs are not a set, or when the rules leave no glyph.
[[nodiscard]] Result<GlyphSet> glyph_set_of(const CharSet& set, uint8_t kind);

}  // namespace zentaril
