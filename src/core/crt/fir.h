#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace zentaril {

// An odd-length linear-phase FIR filter: the centre tap and the taps to one
// side of it, which the other side mirrors. Shared read-only between threads
// once designed.
struct SymmetricFir {
    float centre = 0.0f;
    std::vector<float> side;  // h1 ... h_half
};

using SharedFir = std::shared_ptr<const SymmetricFir>;

// A Hamming-windowed sinc low-pass of `taps` taps summing to 1, its design
// cut-off searched so that the gain at `cutoff_mhz` is -3 dB (0.70711).
[[nodiscard]] std::vector<double> design_lowpass(double cutoff_mhz, double rate_mhz, size_t taps);

// A low-pass with cut-off `frequency` (band false), or a band-pass centred on
// `frequency` whose low-pass prototype has cut-off `width` (band true). Kept
// in a process-wide cache by the exact arguments; an even length is a fault
// of the caller.
[[nodiscard]] SharedFir design_symmetric_fir(bool band, double frequency, double width,
                                             double rate_mhz, size_t taps);

// The number of designs the cache holds now; it never holds more than 33.
[[nodiscard]] size_t fir_cache_size();

// Filters one line (at least one sample) into `out` (at least as long),
// treating the line as continuing with its first and last values. `scratch`
// is reused between calls so that a line costs no allocation once it has
// grown.
void apply_fir(const SymmetricFir& fir, std::span<const float> in, std::span<float> out,
               std::vector<float>& scratch);

}  // namespace zentaril
