#include "core/crt/line_synthesis.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace zentaril {
namespace {

// The Gaussian whose response falls by 3 dB at 6 MHz, as its standard
// deviation in microseconds: sqrt(ln 2) / (2 pi x 6).
constexpr double edge_sigma_us = 0.022084196959949738;

double frac(double x) { return std::fmod(x, 1.0); }

}  // namespace

YuvTable yuv_table(const PaletteRgb& palette) {
    YuvTable table{};
    for (size_t i = 0; i < 16; ++i) {
        const double r = palette[i][0] / 255.0;
        const double g = palette[i][1] / 255.0;
        const double b = palette[i][2] / 255.0;
        const double y = 0.299 * r + 0.587 * g + 0.114 * b;
        table[i] = {float(y), float(0.492 * (b - y)), float(0.877 * (r - y))};
    }
    table[blank_value] = {0.0f, 0.0f, 0.0f};
    return table;
}

EdgeTaps edge_taps(const VicTiming& t) {
    // In half-samples: pixel column c covers h x c to h x c + h - 1 and
    // sample s sits at half-sample 2s.
    const auto h = static_cast<int64_t>(t.half_samples_per_pixel);
    const double sigma = 16.0 * t.fsc_mhz * edge_sigma_us;
    const auto reach = static_cast<int64_t>(std::floor(4.0 * sigma));
    std::vector<double> w(size_t(2 * reach + 1));
    double sum = 0.0;
    for (int64_t k = -reach; k <= reach; ++k) {
        const double z = double(k) / sigma;
        w[size_t(k + reach)] = std::exp(-(z * z) / 2.0);
        sum += w[size_t(k + reach)];
    }
    for (double& weight : w) weight /= sum;

    const int64_t last = h * int64_t(t.screen_w) - 1;
    EdgeTaps taps;
    taps.columns.resize(t.samples_per_line);
    taps.weights.resize(t.samples_per_line);
    for (size_t s = 0; s < t.samples_per_line; ++s) {
        std::array<uint32_t, 4> columns{};
        std::array<double, 4> weights{};
        size_t used = 0;
        for (int64_t k = -reach; k <= reach; ++k) {
            const int64_t m = std::clamp<int64_t>(2 * int64_t(s) + k, 0, last);
            const auto column = static_cast<uint32_t>(m / h);
            size_t slot = 0;
            while (slot < used && columns[slot] != column) ++slot;
            if (slot == used) {
                if (used == 4) throw std::logic_error("the edge filter reaches more than 4 pixels");
                columns[used++] = column;
            }
            weights[slot] += w[size_t(k + reach)];
        }
        for (size_t slot = used; slot < 4; ++slot) columns[slot] = columns[0];
        taps.columns[s] = columns;
        for (size_t slot = 0; slot < 4; ++slot) taps.weights[s][slot] = float(weights[slot]);
    }
    return taps;
}

std::vector<double> line_phases(const VicTiming& t, size_t lines, unsigned frame) {
    const double frame_term = frac(double(frame) * double(t.total_lines) * t.cycles_per_line);
    std::vector<double> phases(lines);
    for (size_t i = 0; i < lines; ++i)
        phases[i] = frac(double(t.top_raster + i) * t.cycles_per_line) -
                    t.samples_per_pixel * double(t.x0) / 8.0 + frame_term;
    return phases;
}

std::vector<float> v_switch(const VicTiming& t, size_t lines) {
    std::vector<float> signs(lines, 1.0f);
    // PAL turns the V component over from one raster line to the next.
    if (!is_ntsc(t.chip)) {
        for (size_t i = 0; i < lines; ++i)
            signs[i] = ((t.top_raster + i) % t.total_lines) % 2 == 0 ? 1.0f : -1.0f;
    }
    return signs;
}

Subcarrier subcarrier_samples(std::span<const double> phases, size_t line, double offset) {
    if (line >= phases.size()) throw std::logic_error("a line past the frame's phases");
    Subcarrier out;
    for (size_t k = 0; k < 8; ++k) {
        const double theta = 2.0 * std::numbers::pi * (phases[line] + double(k) / 8.0) + offset;
        out.sin[k] = float(std::sin(theta));
        out.cos[k] = float(std::cos(theta));
    }
    return out;
}

FrameTables frame_tables(const VicTiming& t, const PaletteRgb& palette, unsigned frame) {
    FrameTables tables;
    tables.timing = &t;
    tables.yuv = yuv_table(palette);
    tables.taps = edge_taps(t);
    tables.phases = line_phases(t, t.screen_h, frame);
    tables.v_switch = v_switch(t, t.screen_h);
    return tables;
}

void resample_line_colors(const FrameTables& tables, const Screen& screen, size_t line,
                          ResampleMode mode, std::span<float> y, std::span<float> u,
                          std::span<float> v, std::span<float> signal) {
    const size_t n = tables.timing->samples_per_line;
    const uint8_t* row = screen.pixels.data() + line * screen.width;
    const YuvTable& yuv = tables.yuv;
    const auto* columns = tables.taps.columns.data();
    const auto* weights = tables.taps.weights.data();
    for (size_t s = 0; s < n; ++s) {
        float ys = 0.0f;
        float us = 0.0f;
        float vs = 0.0f;
        for (size_t slot = 0; slot < 4; ++slot) {
            const float weight = weights[s][slot];
            const Yuv& c = yuv[std::min<uint8_t>(row[columns[s][slot]], blank_value)];
            ys += weight * c.y;
            us += weight * c.u;
            vs += weight * c.v;
        }
        y[s] = ys;
        u[s] = us;
        v[s] = vs;
    }
    if (mode == ResampleMode::direct) return;

    // The chip's own subcarrier has no phase error.
    const Subcarrier carrier = subcarrier_samples(tables.phases, line, 0.0);
    const float sign = tables.v_switch[line];
    for (size_t s = 0; s < n; ++s) {
        const float c = u[s] * carrier.sin[s % 8] + v[s] * carrier.cos[s % 8] * sign;
        signal[s] = mode == ResampleMode::composite ? y[s] + c : c;
    }
}

}  // namespace zentaril
