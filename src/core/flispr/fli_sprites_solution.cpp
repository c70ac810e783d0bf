#include "core/flispr/fli_sprites_solution.h"

#include <stdexcept>
#include <string>

#include "core/convert/edge_mask.h"
#include "core/convert/target.h"
#include "core/flispr/fli_sprites_encode.h"
#include "core/flispr/fli_sprites_solve.h"
#include "core/flispr/fli_sprites_split.h"
#include "core/prg/program.h"
#include "core/settings/enums.h"

namespace zentaril {
namespace {

const char* kind_id(uint8_t kind) { return kind ? "koalafli" : "hiresfli"; }

// Checked in every build: the later encoders read that many pixels.
void check_edited(const FliSpritesSolution& solution, size_t count) {
    if (count != solution.picture_.pixels.size())
        throw std::logic_error("an edited FLI + sprites picture of the wrong number of pixels");
}

}  // namespace

ModeView FliSpritesSolution::view(const Picture& edited) const {
    check_edited(*this, edited.pixels.size());
    ModeView out;
    out.picture = edited;
    nlohmann::json report = nlohmann::json::object();
    report["kind"] = kind_id(kind);
    report["unbuilt"] = std::string("the view of the ") + kind_id(kind) + " format isn't built yet";
    out.report = std::move(report);
    return out;
}

Result<std::vector<uint8_t>> FliSpritesSolution::c64_data(std::span<const uint8_t> edited) const {
    check_edited(*this, edited.size());
    const FliSpritesSplit split = split_fli_sprites(edited, kind != 0, shared_colors(), band_colors, background_, palette);
    return fli_sprites_data_bytes(split.layers, shared_colors(), band_colors, background_);
}

Result<Program> FliSpritesSolution::viewer_program(std::span<const uint8_t> edited) const {
    check_edited(*this, edited.size());
    return std::unexpected(std::string("the C64 program of the ") + kind_id(kind) + " format isn't built yet");
}

Result<FliSpritesSolution> convert_fli_sprites(const ConvertJob& job) {
    const Settings& s = job.settings;
    if (s.format != Format::hiresfli && s.format != Format::koalafli)
        return std::unexpected("not an FLI + sprites format");
    const uint8_t kind = s.format == Format::koalafli ? 1 : 0;
    const size_t w = kind ? 160 : 320;
    const RgbImage target = prepare_target(job, w, 200);
    const std::optional<EdgeMask> edges = edge_mask(target, s.edges.protect, s.edges.grow);
    FliSpritesSearchResult found = solve_fli_sprites(kind, target, job.palette, job.allowed, s.dither, s.fli,
                                                     s.cells.bg, edges, s.quality);
    FliSpritesSolution out;
    out.picture_ = Picture{std::move(found.pixels), w, 200};
    out.palette = job.palette;
    out.band_colors = found.band_colors;
    out.background_ = found.background;
    out.d025 = found.d025;
    out.d026 = found.d026;
    out.kind = kind;
    return out;
}

}  // namespace zentaril
