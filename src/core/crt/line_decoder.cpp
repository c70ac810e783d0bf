#include "core/crt/line_decoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zentaril {
namespace {

constexpr double degrees_to_radians = 0.017453292519943295;
// The I and Q axes lie 33 degrees from U and V.
constexpr float sin33 = 0.54463905f;
constexpr float cos33 = 0.83867055f;
constexpr size_t band_taps = 121;
constexpr size_t lowpass_taps = 161;

}  // namespace

LineDecoder new_line_decoder(size_t samples_per_line) {
    const std::vector<float> line(samples_per_line, 0.0f);
    return {line, line, line, line, line, line, line, line, {}};
}

DecoderSetup decoder_setup(const VicTiming& t, const SignalOptions& options) {
    const bool ntsc = is_ntsc(t.chip);
    DecoderSetup setup;
    setup.comb = options.decoder == Decoder::comb && ntsc &&
                 t.cycles_per_line != std::floor(t.cycles_per_line);
    setup.iq = ntsc && options.chroma == Chroma::iq;
    setup.band_fir = design_symmetric_fir(true, t.fsc_mhz, t.notch_half_band_mhz,
                                          t.sample_rate_mhz, band_taps);
    setup.u_fir = design_symmetric_fir(false, setup.iq ? 1.3 : t.chroma_band_mhz, 0.0,
                                       t.sample_rate_mhz, lowpass_taps);
    setup.v_fir = design_symmetric_fir(false, setup.iq ? 0.5 : t.chroma_band_mhz, 0.0,
                                       t.sample_rate_mhz, lowpass_taps);

    const double k = std::tan(((2.0 * t.fsc_mhz / t.sample_rate_mhz) /
                               (t.fsc_mhz / (2.0 * t.notch_half_band_mhz))) *
                              std::numbers::pi * 0.5);
    const double cos_w0 = std::cos((2.0 * t.fsc_mhz / t.sample_rate_mhz) * std::numbers::pi);
    const double c = 1.0 / (1.0 + k);
    setup.notch = {c, -2.0 * cos_w0 * c, c, 1.0, -2.0 * cos_w0 * c, 2.0 * c - 1.0};
    setup.band_pass = {1.0 - c, 0.0, c - 1.0, 1.0, -2.0 * cos_w0 * c, 2.0 * c - 1.0};
    return setup;
}

void run_biquad(const Biquad& q, std::span<const float> in, std::span<float> out) {
    // Transposed direct form II, its two states set as a constant input of
    // the first sample would have left them.
    const double x0 = in[0];
    const double g = (q.b0 + q.b1 + q.b2) / (q.a0 + q.a1 + q.a2);
    double z1 = x0 * (q.b1 - g * q.a1) + x0 * (q.b2 - g * q.a2);
    double z2 = x0 * (q.b2 - g * q.a2);
    for (size_t i = 0; i < in.size(); ++i) {
        const double x = in[i];
        const double y = q.b0 * x + z1;
        out[i] = float(y);
        z1 = q.b1 * x - q.a1 * y + z2;
        z2 = q.b2 * x - q.a2 * y;
    }
}

void decode_line(const FrameTables& tables, const DecoderSetup& setup, const SignalOptions& options,
                 const Screen& screen, size_t line, LineDecoder& d, std::span<float> y,
                 std::span<float> u, std::span<float> v) {
    const size_t n = tables.timing->samples_per_line;
    if (options.connection == Connection::rgb) {
        resample_line_colors(tables, screen, line, ResampleMode::direct, y, u, v, {});
        return;
    }
    const bool composite = options.connection == Connection::composite;
    resample_line_colors(tables, screen, line,
                         composite ? ResampleMode::composite : ResampleMode::separate, d.y, d.u,
                         d.v, d.signal);

    // Separate luma from chroma; the Y/C cable keeps them apart already.
    std::span<const float> chroma = d.chroma;
    if (!composite) {
        std::copy_n(d.y.begin(), n, y.begin());
        chroma = d.signal;
    } else if (setup.comb) {
        if (line == 0) {
            std::fill_n(d.diff.begin(), n, 0.0f);
        } else {
            // The line above as the chip sent it, rebuilt from the screen in
            // the chroma and demodulation lines, which are free until later.
            std::span<float> y_above = d.chroma;
            std::span<float> u_above = d.du;
            std::span<float> v_above = d.dv;
            resample_line_colors(tables, screen, line - 1, ResampleMode::direct, y_above, u_above,
                                 v_above, {});
            const Subcarrier above = subcarrier_samples(tables.phases, line - 1, 0.0);
            const float sign = tables.v_switch[line - 1];
            for (size_t s = 0; s < n; ++s) {
                const float sent = y_above[s] + u_above[s] * above.sin[s % 8] +
                                   v_above[s] * above.cos[s % 8] * sign;
                d.diff[s] = (d.signal[s] - sent) * 0.5f;
            }
        }
        run_biquad(setup.band_pass, d.diff, d.chroma);
        for (size_t s = 0; s < n; ++s) y[s] = d.signal[s] - d.chroma[s];
    } else {
        run_biquad(setup.notch, d.signal, y);
        apply_fir(*setup.band_fir, d.signal, d.chroma, d.scratch);
    }

    // Demodulate against the set's own reference, which the phase error turns.
    const Subcarrier ref =
        subcarrier_samples(tables.phases, line, double(options.phase_error) * degrees_to_radians);
    const float sign = tables.v_switch[line];
    for (size_t s = 0; s < n; ++s) {
        d.du[s] = 2.0f * chroma[s] * ref.sin[s % 8];
        d.dv[s] = 2.0f * chroma[s] * ref.cos[s % 8] * sign;
    }

    if (setup.iq) {
        std::span<float> i_line = d.diff;
        std::span<float> q_line = d.chroma;
        for (size_t s = 0; s < n; ++s) {
            i_line[s] = -sin33 * d.du[s] + cos33 * d.dv[s];
            q_line[s] = cos33 * d.du[s] + sin33 * d.dv[s];
        }
        apply_fir(*setup.u_fir, i_line, d.du, d.scratch);
        apply_fir(*setup.v_fir, q_line, d.dv, d.scratch);
        for (size_t s = 0; s < n; ++s) {
            u[s] = cos33 * d.dv[s] - sin33 * d.du[s];
            v[s] = cos33 * d.du[s] + sin33 * d.dv[s];
        }
    } else {
        apply_fir(*setup.u_fir, d.du, u, d.scratch);
        apply_fir(*setup.v_fir, d.dv, v, d.scratch);
    }
}

}  // namespace zentaril
