#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/convert/conversion.h"
#include "core/prg/program.h"
#include "core/prg/viewer_tune.h"
#include "core/result.h"
#include "core/settings/settings.h"

namespace zentaril {

// The glyph budget of a charset logo: the charset's size (64 in ECM, 256 in
// plain character mode), the glyphs kept free at its start, the glyphs the
// conversion may use (at least reserved + 2, at most max) and the mode.
// Glyph `reserved` is the blank glyph, `reserved` + 1 the full one, and the
// logo's other patterns follow from `reserved` + 2 on.
struct LogoLimits {
    size_t max = 64;
    size_t reserved = 0;
    size_t limit = 64;
    bool charset_mode = false;

    friend bool operator==(const LogoLimits&, const LogoLimits&) = default;
};

// The budget of the settings' `ecm` record.
[[nodiscard]] LogoLimits logo_limits(const Ecm& ecm);

// A charset logo: the picture (1 letter, shown white; 0 ink, shown black),
// the cells whose pattern the glyph fit replaced, the notes for the user,
// the budget and the shape that decided what is letter. Built once,
// read-only afterwards. Its operations take the edited picture and encode it
// afresh, so letters drawn by hand count like converted ones.
class EcmLogoSolution final : public ModeSolution {
public:
    Picture picture_;
    std::vector<std::pair<size_t, size_t>> changed;
    std::vector<std::string> notes;
    LogoLimits limits;
    EcmShape shape = EcmShape::dark;

    [[nodiscard]] SolutionAny as_any() const override { return {this, &typeid(EcmLogoSolution)}; }
    [[nodiscard]] const Picture& picture() const override { return picture_; }
    [[nodiscard]] std::optional<uint8_t> background() const override { return std::nullopt; }
    // The 0/1 picture, the cells of the patterns the whole charset can't
    // hold and the report.
    [[nodiscard]] ModeView view(const Picture& edited) const override;
    // The charset, then the map; fails when the charset can't hold the logo.
    [[nodiscard]] Result<std::vector<uint8_t>> c64_data(std::span<const uint8_t> edited) const override;
    [[nodiscard]] Result<Program> viewer_program(std::span<const uint8_t> edited) const override;
    // The viewer playing `tune` (none: the silent viewer).
    [[nodiscard]] Result<Program> viewer_program_playing(std::span<const uint8_t> edited,
                                                         const ViewerTune* tune) const;
};

// The C64 data of a 0/1 logo: `max` glyphs of 8 bytes (the reserved and
// unused ones zero, the blank glyph zero, the full glyph $FF, then the
// patterns in ascending order), then a glyph number a cell. Fails with "the
// logo needs {} glyphs: {} more than {} charset holds" when the charset is
// too small; the limit is not checked here.
[[nodiscard]] Result<std::vector<uint8_t>> encode_logo_charset(const Picture& picture,
                                                               const LogoLimits& limits);

// The report of a 0/1 logo: the glyphs it needs against the charset and the
// limit, its cells, lone cells and changed cells, the shape and the
// warnings (the notes, then at most one on the glyph count).
[[nodiscard]] nlohmann::json logo_fit_report(const Picture& picture, const LogoLimits& limits,
                                             std::span<const std::pair<size_t, size_t>> changed,
                                             EcmShape shape, std::span<const std::string> notes);

// The cells, in cell order, of the rarest patterns that the whole charset
// has no room for (none when every pattern fits).
[[nodiscard]] std::vector<std::pair<size_t, size_t>> over_charset_cells(const Picture& picture,
                                                                        const LogoLimits& limits);

}  // namespace zentaril
