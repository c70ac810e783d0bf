#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/convert/conversion.h"
#include "core/fli/fli_data.h"
#include "core/prg/viewer_tune.h"
#include "core/result.h"

namespace zentaril {

// The solved picture of "afli" (kind 0, 296 x 200) or "fli" (kind 1, 148 x
// 200 wide pixels). Every operation on an edited picture encodes its pixels
// afresh, so the view, the data and the viewer follow the user's edits,
// never the solver's untouched output.
class FliSolution final : public ModeSolution {
public:
    Picture picture_;
    PaletteRgb palette{};
    std::optional<uint8_t> background_;  // multicolor only, always set there
    uint8_t kind = 0;

    [[nodiscard]] SolutionAny as_any() const override { return {this, &typeid(FliSolution)}; }
    [[nodiscard]] const Picture& picture() const override { return picture_; }
    [[nodiscard]] std::optional<uint8_t> background() const override { return background_; }
    // The picture as the C64 shows it, the 8 x 1 (AFLI) or 4 x 1
    // (multicolor) cells holding a pixel it can't show, and the report.
    [[nodiscard]] ModeView view(const Picture& edited) const override;
    [[nodiscard]] Result<std::vector<uint8_t>> c64_data(std::span<const uint8_t> edited) const override;
    [[nodiscard]] Result<Program> viewer_program(std::span<const uint8_t> edited) const override;
    // The same viewer playing `tune`, when given.
    [[nodiscard]] Result<Program> viewer_program_playing(std::span<const uint8_t> edited,
                                                         const ViewerTune* tune) const;
};

// The view's report: "bg", "bytes", "frame_use", "kind" and "unshown".
[[nodiscard]] nlohmann::json fli_report(const FliSolution& solution, size_t unshown);

// Converts the job's framed source into an "afli" or "fli" picture; any
// other format fails with "not a plain FLI format".
[[nodiscard]] Result<FliSolution> convert_fli(const ConvertJob& job);

// The same from the job's target prepared already at the format's size
// (`prepare_target(job, 296 or 148, 200)`); a target of another size fails.
[[nodiscard]] Result<FliSolution> convert_fli(const ConvertJob& job, const RgbImage& target);

}  // namespace zentaril
