#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/conversion.h"
#include "core/result.h"
#include "core/scpu/scpu_data.h"
#include "core/settings/enums.h"

namespace zentaril {

// The solved "koalascpu" picture. Every operation on an edited picture
// encodes its pixels afresh, starting from the solver's own data, so the
// view, the data and the viewer follow the user's edits.
class ScpuSolution final : public ModeSolution {
public:
    Picture picture_;  // 160 x 200
    ScpuData data;
    PaletteRgb palette{};
    VicModel vic = VicModel::c64;

    [[nodiscard]] SolutionAny as_any() const override { return {this, &typeid(ScpuSolution)}; }
    [[nodiscard]] const Picture& picture() const override { return picture_; }
    // The mode has a background a 4 x 1 cell, never one for the picture.
    [[nodiscard]] std::optional<uint8_t> background() const override { return std::nullopt; }
    // The picture as the C64 shows it, the 4 x 1 cells holding a pixel it
    // can't show, and the report.
    [[nodiscard]] ModeView view(const Picture& edited) const override;
    // The 18,000 bytes; it always succeeds.
    [[nodiscard]] Result<std::vector<uint8_t>> c64_data(std::span<const uint8_t> edited) const override;
    [[nodiscard]] Result<Program> viewer_program(std::span<const uint8_t> edited) const override;
};

// The badline background of each character row, top to bottom.
[[nodiscard]] std::array<uint8_t, scpu_rows> scpu_badline_backgrounds(const ScpuData& data);

// Converts the job's framed source into a "koalascpu" picture; it does not
// fail.
[[nodiscard]] ScpuSolution convert_scpu(const ConvertJob& job);

// The same from the job's target prepared already at 160 x 200
// (`prepare_target(job, 160, 200)`); a target of another size is an
// internal error.
[[nodiscard]] ScpuSolution convert_scpu(const ConvertJob& job, const RgbImage& target);

}  // namespace zentaril
