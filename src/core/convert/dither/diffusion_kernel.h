#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace zentaril {

// One tap of an error-diffusion kernel: the share of a pixel's error that goes
// to the pixel dx columns right (negative: left) and dy rows down. Kernels
// only reach forward: a tap on the pixel's own row has dx > 0.
struct DiffusionTap {
    int32_t dx;
    int32_t dy;
    float weight;
};

// A kernel prepared for one pixel shape. The taps live as long as the process
// (the published table or an entry of the prepared-kernel cache).
struct DiffusionKernel {
    std::span<const DiffusionTap> taps;
    // Blue-noise jitter of the choice between two colours: 0 on square pixels.
    float jitter = 0.0f;
    bool wide_pixels = false;  // pixel width greater than pixel height
};

// The published taps of a diffusion method: 8 Atkinson, 9 Sierra Lite,
// 10 Jarvis-Judice-Ninke, 11 Stucki, 12 Burkes, 13 Sierra, 14 two-row Sierra;
// every other id (7 included) Floyd-Steinberg.
[[nodiscard]] std::span<const DiffusionTap> diffusion_taps(uint8_t method);

// The kernel of a method for pixels px_w hires pixels wide and px_h lines tall.
// Square pixels get the published taps. Other shapes weigh each tap by how
// much nearer it is in the picture than in the pixel grid and are rescaled to
// the published total; they are prepared once per process and shape.
// Safe to call from any thread.
[[nodiscard]] DiffusionKernel diffusion_kernel(uint8_t method, size_t px_w, size_t px_h);

}  // namespace zentaril
