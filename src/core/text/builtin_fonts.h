#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentaril {

// The two fonts that are part of the program and need no font file. Their
// glyphs are drawn pixel for pixel: every lit glyph pixel becomes a solid
// k x k block of coverage 255, with no smoothing, so that lettering on a C64
// picture stays crisp.

inline constexpr std::string_view builtin_8x8_id = "builtin:8x8";
inline constexpr std::string_view builtin_8x8_name = "8 \xC3\x97 8 C64 style (built in)";
inline constexpr std::string_view builtin_3x5_id = "builtin:3x5";
inline constexpr std::string_view builtin_3x5_name = "3 \xC3\x97 5 pixels (built in)";

enum class BuiltinFont { c64_8x8, tiny_3x5 };

// The built-in font whose id is exactly `id` (case counts), if any.
[[nodiscard]] std::optional<BuiltinFont> builtin_font(std::string_view id);

// A 3 x 5 glyph: five rows of three "#" (lit) or "." (unlit), top row
// first, separated by single spaces.
struct Glyph3x5 {
    char32_t character;
    std::string_view rows;
};

// An 8 x 8 glyph: eight rows, top first, each 6 wide (7 for M, W, m and w).
struct Glyph8x8 {
    char32_t character;
    std::array<std::string_view, 8> rows;
};

extern const std::array<Glyph3x5, 76> glyphs_3x5;
extern const std::array<Glyph8x8, 96> glyphs_8x8;

// A rectangle of canvas pixels, left and top included, right and bottom not.
struct PixelBox {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;
    [[nodiscard]] uint64_t width() const { return right > left ? uint64_t(right - left) : 0; }
    [[nodiscard]] uint64_t height() const { return bottom > top ? uint64_t(bottom - top) : 0; }
};

// Coverage, one byte a pixel row by row from the top: 0 not covered, 255
// fully covered.
struct CoverageCanvas {
    std::vector<uint8_t> pixels;
    size_t w = 0;
    size_t h = 0;
};

// The whole canvas a text takes in a built-in font: `size` 4 to 200 and
// `spacing` -4 to 16 (the text command holds them there). For 3 x 5,
// k = max(size / 5, 1), advance 3k + max(k + spacing, 0), W = max(longest
// line, 1) x advance and H = 6k a line; for 8 x 8, k = max(size / 8, 1),
// advance max(8k + spacing, 1), W = max(longest line, 1) x advance + 8k and
// H = 8k a line.
[[nodiscard]] PixelBox builtin_canvas(BuiltinFont font, const std::vector<std::u32string>& lines,
                                      int size, int spacing);

// The smallest box holding every lit block of the text, or none when no
// glyph has a lit pixel. Found from the glyph tables alone, so that a huge
// canvas of mostly empty space is never allocated just to be cropped.
[[nodiscard]] std::optional<PixelBox> builtin_ink_box(BuiltinFont font,
                                                      const std::vector<std::u32string>& lines,
                                                      int size, int spacing);

// The part of the text's canvas inside `window`, as a canvas of the
// window's size. Letters a to z are drawn as A to Z in the 3 x 5 font; any
// character a font lacks is drawn as its question mark.
[[nodiscard]] CoverageCanvas draw_builtin(BuiltinFont font, const std::vector<std::u32string>& lines,
                                          int size, int spacing, const PixelBox& window);

// The text's whole canvas in one of the fonts.
[[nodiscard]] CoverageCanvas draw_builtin_3x5(const std::vector<std::u32string>& lines, int size,
                                              int spacing);
[[nodiscard]] CoverageCanvas draw_builtin_8x8(const std::vector<std::u32string>& lines, int size,
                                              int spacing);

}  // namespace zentaril
