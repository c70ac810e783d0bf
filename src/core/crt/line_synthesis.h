#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/crt/screen.h"
#include "core/crt/vic_timing.h"
#include "core/settings/palette_types.h"

namespace zentaril {

// Y, U and V of every screen value: the 16 palette colours and, at 16, the
// blanked value (black level, no colour).
struct Yuv {
    float y = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
};
using YuvTable = std::array<Yuv, 17>;

// For every sample of a line, the pixel columns the chip's edge softening
// reaches and their weights. A sample touches at most three columns; the
// unused slots repeat the first column with weight 0, so every sample is the
// same fixed four-tap gather.
struct EdgeTaps {
    std::vector<std::array<uint32_t, 4>> columns;
    std::vector<std::array<float, 4>> weights;
};

// The subcarrier of one line at its eight sample phases: a sample s uses
// entry s mod 8, since a cycle is exactly eight samples.
struct Subcarrier {
    std::array<float, 8> sin{};
    std::array<float, 8> cos{};
};

// What resample_line_colors makes besides Y, U and V: nothing (direct), the
// modulated chroma alone (separate, the Y/C cable) or luma plus chroma
// (composite).
enum class ResampleMode : uint8_t { separate, composite, direct };

// The tables of one frame, built once and shared read-only by every line.
struct FrameTables {
    const VicTiming* timing = nullptr;
    YuvTable yuv{};
    EdgeTaps taps;
    std::vector<double> phases;   // subcarrier phase in cycles at sample 0, a line
    std::vector<float> v_switch;  // +1 or -1, a line
};

[[nodiscard]] YuvTable yuv_table(const PaletteRgb& palette);
[[nodiscard]] EdgeTaps edge_taps(const VicTiming& t);
[[nodiscard]] std::vector<double> line_phases(const VicTiming& t, size_t lines, unsigned frame);
[[nodiscard]] std::vector<float> v_switch(const VicTiming& t, size_t lines);
// The subcarrier of line `line` turned by `offset` radians; a line past the
// phases is a fault of the caller.
[[nodiscard]] Subcarrier subcarrier_samples(std::span<const double> phases, size_t line,
                                            double offset);

// The tables of frame `frame` of a screen of `t` with the palette.
[[nodiscard]] FrameTables frame_tables(const VicTiming& t, const PaletteRgb& palette,
                                       unsigned frame);

// Line `line` of the screen as the chip sends it: Y, U and V a sample after
// the edge softening, and, unless direct, the signal line. Every output is
// samples_per_line long.
void resample_line_colors(const FrameTables& tables, const Screen& screen, size_t line,
                          ResampleMode mode, std::span<float> y, std::span<float> u,
                          std::span<float> v, std::span<float> signal);

}  // namespace zentaril
