#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/chars/char_encoding.h"
#include "core/convert/conversion.h"
#include "core/fixedset/glyph_set.h"
#include "core/result.h"

namespace zentaril {

struct ViewerTune;

// The solved picture of a character format ("hireschars", "mcchars",
// "ecmchars"): the picture drawn back from its fitted cells, so it shows
// exactly what the charset, screen and colours hold; the cells whose glyph
// the charset fit replaced; the notes for the user; the charset's limits;
// the kind; the palette and the mode; with a fixed set, the set, whose own
// codes the screen then holds. Built once, read-only afterwards.
class CharsSolution final : public ModeSolution {
public:
    Picture picture_;
    std::vector<std::pair<size_t, size_t>> changed;
    std::vector<std::string> notes;
    CharsetLimits limits;
    uint8_t kind = 0;
    PaletteRgb palette{};
    CharsMode mode;
    std::optional<GlyphSet> set;

    [[nodiscard]] SolutionAny as_any() const override { return {this, &typeid(CharsSolution)}; }
    [[nodiscard]] const Picture& picture() const override { return picture_; }
    // Always a colour: $D021.
    [[nodiscard]] std::optional<uint8_t> background() const override { return mode.shared[0]; }
    [[nodiscard]] ModeView view(const Picture& edited) const override;
    [[nodiscard]] Result<std::vector<uint8_t>> c64_data(std::span<const uint8_t> edited) const override;
    [[nodiscard]] Result<Program> viewer_program(std::span<const uint8_t> edited) const override;
    // The same viewer playing `tune`, when given.
    [[nodiscard]] Result<Program> viewer_program_playing(std::span<const uint8_t> edited,
                                                         const ViewerTune* tune) const;
};

// The note of a picture with cells the encoder had to repair.
inline constexpr const char* repaired_cells_note =
    "Some cells came out with colors they can't show (an allowed color left out?): they're "
    "outlined.";

// How many of the pixels have each colour as their nearest allowed colour
// (`nearest_allowed`: the lower colour among equals); no colour allowed
// counts as colour 0 alone.
[[nodiscard]] std::array<uint64_t, 16> nearest_votes(std::span<const Lab> lab, uint16_t allowed,
                                                     const PaletteLab& palette);

// Converts the job's framed source into a character picture: the shared
// colours and each cell's colours are searched over the pair costs of the
// target, the pixels quantised under them, encoded into cells and fitted
// into the charset's budget when the settings ask for it. Fails with "not a
// character format" or, for a size the cells don't tile, "a picture in
// characters is whole {} × 8 cells".
[[nodiscard]] Result<CharsSolution> solve_chars(const ConvertJob& job);

// `solve_chars` over a target the caller has already: `target` must be
// `prepare_target(job, w, h)` at the settings' size (a conversion takes it
// from the source's frame memo, and shows it beside the picture).
[[nodiscard]] Result<CharsSolution> solve_chars(const ConvertJob& job, const RgbImage& target);

}  // namespace zentaril
