#include "core/interlace/interlace_solution.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "core/interlace/interlace_viewer.h"
#include "core/prg/program.h"

namespace zentaril {

namespace {

constexpr size_t frame_pixels = interlace_frame_width * interlace_height;

// The colours other than `skip` most used among `counts`, most first (ties
// by colour number), padded with `pad`.
template <size_t N>
std::array<uint8_t, N> most_used(const std::array<uint32_t, 16>& counts, uint8_t skip, uint8_t pad) {
    std::array<uint8_t, 16> order{};
    std::iota(order.begin(), order.end(), uint8_t(0));
    std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) { return counts[a] > counts[b]; });
    std::array<uint8_t, N> out;
    out.fill(pad);
    size_t n = 0;
    for (uint8_t c : order)
        if (c != skip && counts[c] > 0 && n < N) out[n++] = c;
    return out;
}

uint8_t nearest_of(const std::array<uint8_t, 4>& slots, uint8_t colour, const PaletteLab& lab) {
    uint8_t best = slots[0];
    for (uint8_t s : slots)
        if (s == colour) return s;
    for (uint8_t s : slots)
        if (lab_distance(lab[s], lab[colour & 15]) < lab_distance(lab[best], lab[colour & 15])) best = s;
    return best;
}

}  // namespace

Picture interlace_picture(const InterlaceData& data) {
    const std::vector<uint8_t> a = interlace_frame_pixels(data, 0), b = interlace_frame_pixels(data, 1);
    Picture out = Picture::filled(interlace_width, interlace_height);
    for (size_t i = 0; i < frame_pixels; ++i) {
        out.pixels[2 * i] = a[i];
        out.pixels[2 * i + 1] = b[i];
    }
    return out;
}

InterlaceFit fit_interlace(const InterlaceData& solved, std::span<const uint8_t> edited, const PaletteLab& lab) {
    if (edited.size() != interlace_width * interlace_height)
        throw std::logic_error("an interlace picture of other than 320 x 200 pixels");
    const uint8_t bg = uint8_t(solved.background & 15);
    std::array<std::vector<uint8_t>, 2> frames{std::vector<uint8_t>(frame_pixels), std::vector<uint8_t>(frame_pixels)};
    for (size_t i = 0; i < frame_pixels; ++i) {
        frames[0][i] = edited[2 * i] & 15;
        frames[1][i] = edited[2 * i + 1] & 15;
    }
    InterlaceFit out;
    out.unshown.assign(interlace_cells, 0);
    for (size_t cell = 0; cell < interlace_cells; ++cell) {
        // A cell whose pixels fit keeps them; its colours are then what its
        // pixels alone say, so that the same picture always gives the same
        // file. Another is given its most used colours.
        if (interlace_cell_fit(solved.kind, frames, cell, bg)) continue;
        const size_t cx = cell % interlace_columns, cy = cell / interlace_columns;
        std::array<std::array<uint32_t, 16>, 2> counts{};
        for (size_t f = 0; f < 2; ++f)
            for (size_t y = cy * 8; y < cy * 8 + 8; ++y)
                for (size_t x = cx * 4; x < cx * 4 + 4; ++x) ++counts[f][frames[f][y * interlace_frame_width + x]];
        std::array<std::array<uint8_t, 4>, 2> cc{};
        std::array<uint32_t, 16> both{};
        for (size_t c = 0; c < 16; ++c) both[c] = counts[0][c] + counts[1][c];
        if (solved.kind == InterlaceKind::drazlace) {
            const auto three = most_used<3>(both, bg, bg);
            cc[0] = cc[1] = {bg, three[0], three[1], three[2]};
        } else {
            const uint8_t ram = most_used<1>(both, bg, bg)[0];
            for (size_t f = 0; f < 2; ++f) {
                std::array<uint32_t, 16> own = counts[f];
                own[ram] = 0;
                const auto two = most_used<2>(own, bg, bg);
                cc[f] = {bg, two[0], two[1], ram};
            }
        }
        for (size_t f = 0; f < 2; ++f)
            for (size_t y = cy * 8; y < cy * 8 + 8; ++y)
                for (size_t x = cx * 4; x < cx * 4 + 4; ++x) {
                    uint8_t& p = frames[f][y * interlace_frame_width + x];
                    const uint8_t shown = nearest_of(cc[f], p, lab);
                    if (shown != p) out.unshown[cell] = 1;
                    p = shown;
                }
    }
    std::optional<InterlaceData> data = encode_interlace_pixels(solved.kind, frames, bg);
    if (!data) throw std::logic_error("an interlace cell refitted to more colours than it holds");
    out.data = std::move(*data);
    return out;
}

ModeView InterlaceSolution::view(const Picture& edited) const {
    const PaletteLab lab = palette_to_lab(palette);
    InterlaceFit fit = fit_interlace(data, edited.pixels, lab);
    ModeView out;
    for (size_t cell = 0; cell < interlace_cells; ++cell)
        if (fit.unshown[cell])
            for (uint32_t half = 0; half < 2; ++half)
                out.cells.emplace_back(uint32_t(cell % interlace_columns), uint32_t(cell / interlace_columns));
    out.cells.erase(std::unique(out.cells.begin(), out.cells.end()), out.cells.end());
    const std::vector<uint8_t> a = interlace_frame_pixels(fit.data, 0), b = interlace_frame_pixels(fit.data, 1);
    const InterlaceFlicker flicker = interlace_flicker(a, b, fit.data.background, lab);
    nlohmann::json report = nlohmann::json::object();
    report["kind"] = fit.data.kind == InterlaceKind::drazlace ? "drazlace" : "mci";
    if (!target.pixels.empty()) report["metric"] = interlace_metric(target, fit.data, palette);
    report["worst_flicker"] = flicker.worst;
    report["mean_flicker"] = flicker.mean;
    report["flicker_limit"] = flicker_limit;
    report["unshown"] = std::count(fit.unshown.begin(), fit.unshown.end(), uint8_t(1));
    report["frame_use"] = interlace_frame_use();
    out.report = std::move(report);
    out.picture = interlace_picture(fit.data);
    return out;
}

Result<std::vector<uint8_t>> InterlaceSolution::c64_data(std::span<const uint8_t> edited) const {
    std::vector<uint8_t> file = write_interlace_file(fit_interlace(data, edited, palette_to_lab(palette)).data);
    file.erase(file.begin(), file.begin() + 2);
    return file;
}

Result<Program> InterlaceSolution::viewer_program(std::span<const uint8_t> edited) const {
    return build_interlace_viewer(fit_interlace(data, edited, palette_to_lab(palette)).data, 0);
}

InterlaceSolution convert_interlace(const ConvertJob& job, const RgbImage& target, InterlaceKind kind) {
    if (target.width != interlace_width || target.height != interlace_height)
        throw std::logic_error("an interlace target of other than 320 x 200 pixels");
    const Settings& s = job.settings;
    const float flicker_limit = s.interlace.flicker;
    InterlaceSolution out;
    out.data = solve_interlace(
        {target, job.palette, job.allowed, s.dither, s.quality, kind, flicker_limit, s.cells.bg});
    out.picture_ = interlace_picture(out.data);
    out.palette = job.palette;
    out.target = target;
    out.flicker_limit = flicker_limit;
    return out;
}

}  // namespace zentaril
