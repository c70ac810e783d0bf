#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/convert/conversion.h"
#include "core/interlace/interlace_data.h"
#include "core/interlace/interlace_solver.h"

namespace zentaril {

// The picture of an interlace solution as the document edits it: 320 x 200
// colour numbers, column 2i frame 0's wide pixel i and column 2i + 1 frame
// 1's (the hires column where the two first overlap), so that each pixel
// painted is one frame's pixel.
[[nodiscard]] Picture interlace_picture(const InterlaceData& data);

// Edited pixels made into data again over the solved background: a cell
// whose pixels fit the format keeps them, saved with the colours they alone
// say (`interlace_cell_fit`); another takes the colours its pixels use most
// (Drazlace's screen from both frames' pixels, MCI's from each frame's own,
// the colour RAM from both), and a pixel whose colour the cell then lacks
// shows its nearest colour of the cell.
struct InterlaceFit {
    InterlaceData data;
    std::vector<uint8_t> unshown;  // a flag a cell: some pixel shows another colour
};
[[nodiscard]] InterlaceFit fit_interlace(const InterlaceData& solved, std::span<const uint8_t> edited,
                                         const PaletteLab& lab);

// A solved Drazlace or MCI picture. Every operation on an edited picture
// fits its pixels afresh from the solver's data, so that the view, the data
// and the viewer follow the user's edits.
class InterlaceSolution final : public ModeSolution {
public:
    Picture picture_;  // 320 x 200, as `interlace_picture`
    InterlaceData data;
    PaletteRgb palette{};
    RgbImage target;  // what the metric of the report compares with
    float flicker_limit = interlace_default_flicker_limit;

    [[nodiscard]] SolutionAny as_any() const override { return {this, &typeid(InterlaceSolution)}; }
    [[nodiscard]] const Picture& picture() const override { return picture_; }
    [[nodiscard]] std::optional<uint8_t> background() const override { return data.background; }
    // The edited picture as the C64 shows it (each pixel of each frame), the
    // cells holding a pixel it can't show, and the report: the metric of the
    // mixed picture, its worst and mean flicker, the flicker limit.
    [[nodiscard]] ModeView view(const Picture& edited) const override;
    // The paint program's file of the kind, without its load address.
    [[nodiscard]] Result<std::vector<uint8_t>> c64_data(std::span<const uint8_t> edited) const override;
    [[nodiscard]] Result<Program> viewer_program(std::span<const uint8_t> edited) const override;
};

// Solves the job's target prepared at 320 x 200 as `kind`, under the
// settings' flicker limit; a target of another size is an internal error.
[[nodiscard]] InterlaceSolution convert_interlace(const ConvertJob& job, const RgbImage& target,
                                                  InterlaceKind kind);

}  // namespace zentaril
