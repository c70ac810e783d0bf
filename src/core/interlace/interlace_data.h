#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/result.h"

namespace zentaril {

// Two multicolour bitmaps shown in turn, one a frame, the second one hires
// pixel right of the first: the eye mixes each hires pixel's two colours.
// Drazlace's frames share the screen RAM; MCI's have a screen RAM each. The
// colour RAM and the background ($D021) are one for both in either.
enum class InterlaceKind : uint8_t { drazlace, mci };

inline constexpr size_t interlace_columns = 40;
inline constexpr size_t interlace_rows = 25;
inline constexpr size_t interlace_cells = interlace_columns * interlace_rows;
inline constexpr size_t interlace_bitmap_size = 8000;
inline constexpr size_t interlace_frame_width = 160;  // wide pixels of one frame
inline constexpr size_t interlace_width = 320;        // hires pixels the eye sees
inline constexpr size_t interlace_height = 200;

// The C64 data of both frames. For Drazlace the two screens are always the
// same bytes.
struct InterlaceData {
    InterlaceKind kind = InterlaceKind::drazlace;
    std::array<std::vector<uint8_t>, 2> bitmap{std::vector<uint8_t>(interlace_bitmap_size, 0),
                                               std::vector<uint8_t>(interlace_bitmap_size, 0)};
    std::array<std::vector<uint8_t>, 2> screen{std::vector<uint8_t>(interlace_cells, 0),
                                               std::vector<uint8_t>(interlace_cells, 0)};
    std::vector<uint8_t> colour = std::vector<uint8_t>(interlace_cells, 0);  // low nibbles
    uint8_t background = 0;

    bool operator==(const InterlaceData&) const = default;
};

// The four colours of a cell in one frame, indexed by the bit pair: the
// background, the screen's high and low nibble, the colour RAM.
[[nodiscard]] std::array<uint8_t, 4> interlace_cell_colours(const InterlaceData& data, size_t frame,
                                                            size_t cell);

// One frame's 160 x 200 wide pixels as colour numbers, row by row.
[[nodiscard]] std::vector<uint8_t> interlace_frame_pixels(const InterlaceData& data, size_t frame);

// One frame as the screen shows it, 320 x 200 hires pixels: frame 1 one
// pixel right, its first column the background and its last half pixel
// under the border.
[[nodiscard]] Picture interlace_frame_screen(const InterlaceData& data, size_t frame);

// The colour of frame 1 under hires column x of a row of its wide pixels.
[[nodiscard]] inline uint8_t interlace_b_at(const uint8_t* row_b, size_t x, uint8_t background) {
    return x == 0 ? background : row_b[(x - 1) >> 1];
}

// The two frames' colour numbers as the C64 data: each cell's colours taken
// from `colours` (per frame and cell: background, screen high, screen low,
// colour RAM), each pixel's bits the first slot holding its colour. A pixel
// whose colour its cell lacks is an internal error.
[[nodiscard]] InterlaceData encode_interlace(InterlaceKind kind,
                                            const std::array<std::vector<uint8_t>, 2>& frames,
                                            const std::vector<std::array<std::array<uint8_t, 4>, 2>>& colours);

// The colours a cell of two frames' pixels is saved with, a function of
// its pixels and the background alone, so that the same pixels always give
// the same bytes: the background, then the colours the cell uses in
// ascending order, the slots left over given the background. For MCI the
// colour RAM holds the lowest colour both frames use (else the lowest of a
// frame that needs three, else the background) and each frame's screen the
// rest of its own. None when the cell uses more colours than the format
// lets it.
[[nodiscard]] std::optional<std::array<std::array<uint8_t, 4>, 2>> interlace_cell_fit(
    InterlaceKind kind, const std::array<std::vector<uint8_t>, 2>& frames, size_t cell, uint8_t background);

// Two frames' pixels as the C64 data, every cell by `interlace_cell_fit`;
// none when a cell's colours don't fit.
[[nodiscard]] std::optional<InterlaceData> encode_interlace_pixels(
    InterlaceKind kind, const std::array<std::vector<uint8_t>, 2>& frames, uint8_t background);

// The mean of two colours as the eye sees them in turn: their Lab mean.
[[nodiscard]] inline Lab interlace_mix(const Lab& p, const Lab& q) {
    return Lab{(p.l + q.l) * 0.5f, (p.a + q.a) * 0.5f, (p.b + q.b) * 0.5f};
}

// The mixed picture, 320 x 200 sRGB, of two frames' wide pixels (160 x 200
// each) and the background.
[[nodiscard]] RgbImage interlace_mixed_image(std::span<const uint8_t> frame_a,
                                             std::span<const uint8_t> frame_b, uint8_t background,
                                             const PaletteRgb& palette);

// How much a picture flickers: the L* difference of the two colours under
// each hires pixel, its largest and its mean over the 64,000 pixels.
struct InterlaceFlicker {
    float worst = 0.0f;
    float mean = 0.0f;
};
[[nodiscard]] InterlaceFlicker interlace_flicker(std::span<const uint8_t> frame_a,
                                                 std::span<const uint8_t> frame_b,
                                                 uint8_t background, const PaletteLab& lab);

// The paint programs' files. Drazlace saves (unpacked) at $5800: colour
// RAM, screen RAM at $5C00, bitmap 1 at $6000, the background at $7F40, the
// second frame's $D016 shift at $7F42, bitmap 2 at $8000: 18,242 bytes with
// the load address. MCI (True Paint's "Multi Color Interlace") saves at
// $9C00: screen 1, the background at $9FE8, bitmap 1 at $A000, bitmap 2 at
// $C000, screen 2 at $E000, colour RAM at $E400: 19,434 bytes.
inline constexpr size_t drazlace_file_size = 18242;
inline constexpr size_t mci_file_size = 19434;
inline constexpr uint16_t drazlace_load_address = 0x5800;
inline constexpr uint16_t mci_load_address = 0x9C00;

[[nodiscard]] std::vector<uint8_t> write_interlace_file(const InterlaceData& data);

// Reads a file of the kind; a file of another size or load address is
// refused with a sentence saying what it is and what was expected. An MCI
// file whose two screens are the same is still an MCI picture. A packed
// Drazlace file is unpacked first.
[[nodiscard]] Result<InterlaceData> read_interlace_file(InterlaceKind kind,
                                                        std::span<const uint8_t> bytes);

// Drazlace's packed files: after the load address the text "drazlace! 1.0"
// (in PETSCII, either case), the byte that marks a run, then the memory
// from $5800 as bytes that stand for themselves and runs (the mark, a count,
// the byte repeated; a count of 0 is 256). Unpacking gives the unpacked
// file, or a sentence when the stream is cut or overruns the picture's
// memory (up to $9FFF).
[[nodiscard]] bool is_packed_drazlace(std::span<const uint8_t> bytes);
[[nodiscard]] Result<std::vector<uint8_t>> unpack_drazlace(std::span<const uint8_t> bytes);

// "Drazlace" or "MCI".
[[nodiscard]] std::string_view interlace_program_name(InterlaceKind kind);

}  // namespace zentaril
