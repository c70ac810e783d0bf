#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/conversion.h"
#include "core/prg/viewer_tune.h"
#include "core/result.h"

namespace zentaril {

// The solved picture of "hiresfli" (kind 0, 320 x 200) or "koalafli" (kind
// 1, 160 x 200 wide pixels): the FLI layer and the sprite bands as the C64
// shows them together, with the colours the bands and sprites were solved
// with.
class FliSpritesSolution final : public ModeSolution {
public:
    Picture picture_;
    PaletteRgb palette{};
    std::array<uint8_t, 36> band_colors{};
    std::optional<uint8_t> background_;  // multicolor only, always set there
    uint8_t d025 = 0;
    uint8_t d026 = 0;
    uint8_t kind = 1;

    [[nodiscard]] SolutionAny as_any() const override { return {this, &typeid(FliSpritesSolution)}; }
    [[nodiscard]] const Picture& picture() const override { return picture_; }
    [[nodiscard]] std::optional<uint8_t> background() const override { return background_; }
    // $D025 in the low byte, $D026 in the high byte, as the split and the
    // encoder take them.
    [[nodiscard]] uint16_t shared_colors() const { return uint16_t(d025 | d026 << 8); }
    // The edited picture split into its layer and bands again and shown as
    // the C64 shows it: every cell holding a pixel it shows otherwise is
    // marked, and the report gives the bands, the sprites' and the frame's
    // use and the unshown pixels.
    [[nodiscard]] ModeView view(const Picture& edited) const override;
    // The edited picture split into its layer and bands again and encoded:
    // 14,342 bytes ("hiresfli") or 15,343 ("koalafli"), no load address.
    [[nodiscard]] Result<std::vector<uint8_t>> c64_data(std::span<const uint8_t> edited) const override;
    [[nodiscard]] Result<Program> viewer_program(std::span<const uint8_t> edited) const override;
    // The same viewer playing `tune`, when given.
    [[nodiscard]] Result<Program> viewer_program_playing(std::span<const uint8_t> edited,
                                                         const ViewerTune* tune) const;
};

// Converts the job's framed source into a "hiresfli" or "koalafli" picture;
// any other format fails with "not an FLI + sprites format".
[[nodiscard]] Result<FliSpritesSolution> convert_fli_sprites(const ConvertJob& job);

// The same from the job's target prepared already at the format's size
// (`prepare_target(job, 320 or 160, 200)`); a target of another size fails.
[[nodiscard]] Result<FliSpritesSolution> convert_fli_sprites(const ConvertJob& job,
                                                             const RgbImage& target);

}  // namespace zentaril
