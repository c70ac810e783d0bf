#include "core/fli/fli_solution.h"

#include <algorithm>
#include <stdexcept>

#include "core/convert/colour/edge_mask.h"
#include "core/convert/target.h"
#include "core/fli/fli_files.h"
#include "core/fli/fli_search.h"
#include "core/fli/fli_viewer.h"
#include "core/prg/program.h"
#include "core/settings/enums.h"

namespace zentaril {
namespace {

const char* kind_id(uint8_t kind) { return kind ? "fli" : "afli"; }

// The pixel count of an edited picture is the solution's own; checked in
// every build, as the encoder reads that many pixels.
void check_edited(const FliSolution& solution, size_t count) {
    if (count != fli_picture_width(solution.kind) * 200)
        throw std::logic_error("an edited FLI picture of the wrong number of pixels");
}

}  // namespace

nlohmann::json fli_report(const FliSolution& solution, size_t unshown) {
    nlohmann::json out = nlohmann::json::object();
    out["bg"] = solution.background_ ? nlohmann::json(*solution.background_) : nlohmann::json(nullptr);
    out["bytes"] = fli_data_bytes(solution.kind != 0);
    out["frame_use"] = fli_kernel_once()[solution.kind ? 1 : 0];
    out["kind"] = kind_id(solution.kind);
    out["unshown"] = unshown;
    return out;
}

ModeView FliSolution::view(const Picture& edited) const {
    check_edited(*this, edited.pixels.size());
    FliEncoding e = encode_fli(edited.pixels, kind, background_, palette);
    const size_t w = fli_picture_width(kind), cw = fli_cell_width(kind);
    std::vector<uint8_t> marks(37 * 200, 0);
    size_t unshown = 0;
    for (size_t i = 0; i < e.unshown.size(); ++i)
        if (e.unshown[i]) {
            ++unshown;
            marks[(i / w) * 37 + (i % w) / cw] = 1;
        }
    ModeView out;
    for (size_t i = 0; i < marks.size(); ++i)
        if (marks[i]) out.cells.emplace_back(uint32_t(i % 37), uint32_t(i / 37));
    out.report = fli_report(*this, unshown);
    out.picture = Picture{std::move(e.shown), w, 200};
    return out;
}

Result<std::vector<uint8_t>> FliSolution::c64_data(std::span<const uint8_t> edited) const {
    check_edited(*this, edited.size());
    return fli_file_bytes(encode_fli(edited, kind, background_, palette).data);
}

Result<Program> FliSolution::viewer_program(std::span<const uint8_t> edited) const {
    return viewer_program_playing(edited, nullptr);
}

Result<Program> FliSolution::viewer_program_playing(std::span<const uint8_t> edited,
                                                    const ViewerTune* tune) const {
    check_edited(*this, edited.size());
    return build_fli_viewer(encode_fli(edited, kind, background_, palette).data, 0, fli_chips, tune);
}

Result<FliSolution> convert_fli(const ConvertJob& job) {
    const Settings& s = job.settings;
    if (s.format != Format::afli && s.format != Format::fli) return std::unexpected("not a plain FLI format");
    const uint8_t kind = s.format == Format::fli ? fli_kind_multicolor : fli_kind_afli;
    return convert_fli(job, prepare_target(job, fli_picture_width(kind), 200));
}

Result<FliSolution> convert_fli(const ConvertJob& job, const RgbImage& target) {
    const Settings& s = job.settings;
    if (s.format != Format::afli && s.format != Format::fli) return std::unexpected("not a plain FLI format");
    const uint8_t kind = s.format == Format::fli ? fli_kind_multicolor : fli_kind_afli;
    const size_t w = fli_picture_width(kind);
    if (target.width != w || target.height != 200) return std::unexpected("an FLI target of the wrong size");
    const std::optional<EdgeMask> edges = edge_mask(target, s.edges.protect, s.edges.grow);
    FliSearchResult found =
        solve_fli(kind, target, job.palette, job.allowed, s.dither, s.cells.bg, edges, s.quality);
    FliSolution out;
    out.picture_ = Picture{std::move(found.pixels), w, 200};
    out.palette = job.palette;
    out.background_ = found.background;
    out.kind = kind;
    return out;
}

}  // namespace zentaril
