#include "core/scpu/scpu_solution.h"

#include <stdexcept>

#include "core/convert/colour/edge_mask.h"
#include "core/convert/target.h"
#include "core/prg/program.h"
#include "core/prg/raster_usage.h"
#include "core/scpu/scpu_solver.h"
#include "core/scpu/scpu_viewer.h"

namespace zentaril {
namespace {

ScpuEncoding encode(const ScpuSolution& solution, std::span<const uint8_t> edited) {
    return encode_scpu(edited, solution.data, solution.palette, solution.vic);
}

}  // namespace

std::array<uint8_t, scpu_rows> scpu_badline_backgrounds(const ScpuData& data) {
    std::array<uint8_t, scpu_rows> out{};
    for (size_t r = 0; r < scpu_rows; ++r) out[r] = data.backgrounds.at(r * 320);
    return out;
}

ModeView ScpuSolution::view(const Picture& edited) const {
    ScpuEncoding e = encode(*this, edited.pixels);
    std::vector<uint8_t> marks(scpu_backgrounds, 0);
    size_t unshown = 0;
    for (size_t i = 0; i < scpu_pixels; ++i)
        if (e.differs[i]) {
            ++unshown;
            marks[(i / scpu_width) * scpu_columns + (i % scpu_width) / 4] = 1;
        }
    ModeView out;
    for (size_t i = 0; i < marks.size(); ++i)
        if (marks[i]) out.cells.emplace_back(uint32_t(i % scpu_columns), uint32_t(i / scpu_columns));

    nlohmann::json report = nlohmann::json::object();
    report["kind"] = "koalascpu";
    // The screen's first hires column, left of the picture, shows each
    // line's first background; on a C64C the grey dot of the line's first
    // write lands there off the badlines.
    nlohmann::json edge = nlohmann::json::array();
    for (size_t y = 0; y < scpu_height; ++y)
        edge.push_back(vic == VicModel::c64c && y % 8 != 0 ? uint8_t(15)
                                                           : e.data.backgrounds[y * scpu_columns]);
    report["edge"] = std::move(edge);
    const std::array<uint8_t, scpu_rows> badlines = scpu_badline_backgrounds(e.data);
    report["badlines"] = badlines;
    report["unshown"] = unshown;
    report["bytes"] = scpu_data_size;
    Result<nlohmann::json> usage = usage_to_json(scpu_usage_note());
    if (!usage) throw std::logic_error("the SuperCPU viewer's fixed usage is not UTF-8");
    report["frame_use"] = std::move(*usage);
    out.report = std::move(report);
    out.picture = Picture{std::move(e.shown), scpu_width, scpu_height};
    return out;
}

Result<std::vector<uint8_t>> ScpuSolution::c64_data(std::span<const uint8_t> edited) const {
    return scpu_data_bytes(encode(*this, edited).data);
}

Result<Program> ScpuSolution::viewer_program(std::span<const uint8_t> edited) const {
    if (edited.size() != scpu_pixels)
        throw std::logic_error("a SuperCPU picture of other than 160 x 200 pixels");
    return build_scpu_viewer(encode(*this, edited).data);
}

ScpuSolution convert_scpu(const ConvertJob& job) {
    return convert_scpu(job, prepare_target(job, scpu_width, scpu_height));
}

ScpuSolution convert_scpu(const ConvertJob& job, const RgbImage& target) {
    const Settings& s = job.settings;
    // The majority filter's target is palette colours already: nothing on
    // it is an edge to keep free of dither.
    const std::optional<EdgeMask> edges =
        s.frame.filter == Filter::majority ? std::nullopt : edge_mask(target, s.edges.protect, s.edges.grow);
    ScpuSolved solved = solve_scpu(target, job.palette, job.allowed, s.dither, s.cells.reserve, edges,
                                   s.quality, s.scpu.vic);
    ScpuSolution out;
    out.picture_ = Picture{std::move(solved.pixels), scpu_width, scpu_height};
    out.data = std::move(solved.data);
    out.palette = job.palette;
    out.vic = s.scpu.vic;
    return out;
}

}  // namespace zentaril
