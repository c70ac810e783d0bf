#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/convert/conversion.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/prg/program.h"
#include "core/prg/viewer_tune.h"
#include "core/result.h"
#include "core/sprites/sheet_roles.h"

namespace zentaril {

// The solved sprite sheet: the converted picture, the palette in Lab, the
// roles, and whether the conversion chose them itself. Its view, data and
// viewer first show every painted colour the way its sprite column can.
class SheetSolution final : public ModeSolution {
public:
    SheetSolution(Picture picture, const PaletteLab& palette, bool automatic, SheetRoles roles)
        : picture_(std::move(picture)), palette_(palette), auto_(automatic), roles_(roles) {}

    [[nodiscard]] SolutionAny as_any() const override { return {this, &typeid(SheetSolution)}; }
    [[nodiscard]] const Picture& picture() const override { return picture_; }
    // A sheet has no background colour: role 0 is transparent.
    [[nodiscard]] std::optional<uint8_t> background() const override { return std::nullopt; }
    // The shown sheet, the sprites with an unshown pixel marked, and the
    // report: `sheet_info` with "auto", "sprite_use" and "frame_use".
    [[nodiscard]] ModeView view(const Picture& edited) const override;
    [[nodiscard]] Result<std::vector<uint8_t>> c64_data(
        std::span<const uint8_t> edited) const override;
    [[nodiscard]] Result<Program> viewer_program(std::span<const uint8_t> edited) const override;
    // The viewer playing `tune` (none: the silent viewer).
    [[nodiscard]] Result<Program> viewer_program_playing(std::span<const uint8_t> edited,
                                                         const ViewerTune* tune) const;

    [[nodiscard]] const SheetRoles& roles() const { return roles_; }
    [[nodiscard]] bool automatic() const { return auto_; }
    [[nodiscard]] const PaletteLab& palette() const { return palette_; }
    // The edited pixels as the sheet shows them.
    [[nodiscard]] Picture shown(std::span<const uint8_t> edited) const;

private:
    Picture picture_;
    PaletteLab palette_;
    bool auto_;
    SheetRoles roles_;
};

}  // namespace zentaril
