#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "core/crt/fir.h"
#include "core/crt/line_synthesis.h"
#include "core/crt/screen.h"
#include "core/crt/signal_options.h"
#include "core/crt/vic_timing.h"

namespace zentaril {

// The work lines of one worker, allocated once and reused for every line it
// decodes.
struct LineDecoder {
    std::vector<float> y, u, v;  // the line resampled
    std::vector<float> signal;
    std::vector<float> diff;     // the comb's difference with the line above
    std::vector<float> chroma;
    std::vector<float> du;       // demodulated U, or I
    std::vector<float> dv;       // demodulated V, or Q
    std::vector<float> scratch;  // apply_fir's extended line
};

// A second-order section; a0 is 1.
struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a0 = 1.0, a1 = 0.0, a2 = 0.0;
};

// The set's filters for one frame, read-only while the lines decode.
struct DecoderSetup {
    bool comb = false;  // a line comb: only where the subcarrier flips from line to line
    bool iq = false;    // chroma filtered along the NTSC I and Q axes
    SharedFir band_fir;
    SharedFir u_fir;
    SharedFir v_fir;
    Biquad notch;
    Biquad band_pass;
};

[[nodiscard]] LineDecoder new_line_decoder(size_t samples_per_line);
[[nodiscard]] DecoderSetup decoder_setup(const VicTiming& t, const SignalOptions& options);

// Filters a non-empty line, starting in the steady state of a constant input
// equal to its first sample so that the line starts without a transient.
void run_biquad(const Biquad& q, std::span<const float> in, std::span<float> out);

// Decodes screen line `line` as the set does, into the line's Y, U and V
// planes (samples_per_line each). Lines are independent of each other: the
// comb rebuilds the line above from the screen.
void decode_line(const FrameTables& tables, const DecoderSetup& setup, const SignalOptions& options,
                 const Screen& screen, size_t line, LineDecoder& decoder, std::span<float> y,
                 std::span<float> u, std::span<float> v);

}  // namespace zentaril
