#include "core/flispr/fli_sprites_solution.h"

#include <stdexcept>
#include <string>

#include "core/convert/colour/edge_mask.h"
#include "core/convert/target.h"
#include "core/flispr/fli_sprites_encode.h"
#include "core/flispr/fli_sprites_solve.h"
#include "core/flispr/fli_sprites_split.h"
#include "core/flispr/fli_sprites_view.h"
#include "core/flispr/fli_sprites_viewer.h"
#include "core/prg/program.h"
#include "core/settings/enums.h"

namespace zentaril {
namespace {

// Checked in every build: the later encoders read that many pixels.
void check_edited(const FliSpritesSolution& solution, size_t count) {
    if (count != solution.picture_.pixels.size())
        throw std::logic_error("an edited FLI + sprites picture of the wrong number of pixels");
}

// Hand edits may have changed any pixel: every operation splits the pixels
// it is given afresh with the solution's colours.
FliSpritesSplit split_of(const FliSpritesSolution& s, std::span<const uint8_t> pixels) {
    return split_fli_sprites(pixels, s.kind != 0, s.shared_colors(), s.band_colors, s.background(), s.palette);
}

}  // namespace

ModeView FliSpritesSolution::view(const Picture& edited) const {
    check_edited(*this, edited.pixels.size());
    FliSpritesSplit split = split_of(*this, edited.pixels);
    std::vector<uint8_t> layer = render_fli_layer(split.layers, background_);
    return fli_sprites_view(*this, {std::move(split.shown), std::move(split.unshown), std::move(layer)});
}

Result<std::vector<uint8_t>> FliSpritesSolution::c64_data(std::span<const uint8_t> edited) const {
    check_edited(*this, edited.size());
    return fli_sprites_data_bytes(split_of(*this, edited).layers, shared_colors(), band_colors, background_);
}

Result<Program> FliSpritesSolution::viewer_program(std::span<const uint8_t> edited) const {
    return viewer_program_playing(edited, nullptr);
}

Result<Program> FliSpritesSolution::viewer_program_playing(std::span<const uint8_t> edited,
                                                           const ViewerTune* tune) const {
    check_edited(*this, edited.size());
    return build_fli_sprites_viewer(
        fli_sprites_data_bytes(split_of(*this, edited).layers, shared_colors(), band_colors, background_),
        kernel_chips, tune);
}

Result<FliSpritesSolution> convert_fli_sprites(const ConvertJob& job) {
    const Settings& s = job.settings;
    if (s.format != Format::hiresfli && s.format != Format::koalafli)
        return std::unexpected("not an FLI + sprites format");
    const uint8_t kind = s.format == Format::koalafli ? 1 : 0;
    return convert_fli_sprites(job, prepare_target(job, kind ? 160 : 320, 200));
}

Result<FliSpritesSolution> convert_fli_sprites(const ConvertJob& job, const RgbImage& target) {
    const Settings& s = job.settings;
    if (s.format != Format::hiresfli && s.format != Format::koalafli)
        return std::unexpected("not an FLI + sprites format");
    const uint8_t kind = s.format == Format::koalafli ? 1 : 0;
    const size_t w = kind ? 160 : 320;
    if (target.width != w || target.height != 200)
        return std::unexpected("an FLI + sprites target of the wrong size");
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
