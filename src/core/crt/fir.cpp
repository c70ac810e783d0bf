#include "core/crt/fir.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace zentaril {
namespace {

constexpr double minus_3db = 0.70711;
constexpr size_t cache_limit = 33;

// A Hamming-windowed sinc at `cutoff`, normalised to a sum of 1.
void windowed_sinc(double cutoff, double nyquist, std::vector<double>& h) {
    const size_t n = h.size();
    const double c = cutoff / nyquist;
    const double middle = (double(n) - 1.0) / 2.0;
    double sum = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const double x = c * (double(k) - middle);
        const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double window =
            n > 1 ? 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * double(k) / (double(n) - 1.0))
                  : 1.0;
        h[k] = c * sinc * window;
        sum += h[k];
    }
    for (double& tap : h) tap /= sum;
}

double gain_at(const std::vector<double>& h, double f, double rate) {
    const double t = 2.0 * std::numbers::pi * f / rate;
    double re = 0.0;
    double im = 0.0;
    for (size_t k = 0; k < h.size(); ++k) {
        re += h[k] * std::cos(double(k) * t);
        im += h[k] * std::sin(double(k) * t);
    }
    return std::hypot(re, im);
}

struct FirKey {
    bool band;
    uint64_t frequency;
    uint64_t width;
    uint64_t rate;
    size_t taps;
    bool operator==(const FirKey&) const = default;
};

struct FirCache {
    std::mutex mutex;
    std::vector<std::pair<FirKey, SharedFir>> entries;
};

FirCache& fir_cache() {
    static FirCache cache;
    return cache;
}

}  // namespace

std::vector<double> design_lowpass(double cutoff_mhz, double rate_mhz, size_t taps) {
    const double nyquist = rate_mhz / 2.0;
    double lo = 0.3 * cutoff_mhz;
    double hi = std::isnan(0.98 * nyquist) ? 3.0 * cutoff_mhz : std::min(3.0 * cutoff_mhz, 0.98 * nyquist);
    std::vector<double> h(taps);
    // Bisection on the design cut-off: the window widens the transition, so
    // the sinc's own cut-off is not where the response falls by 3 dB.
    for (int step = 0; step < 40; ++step) {
        const double mid = (lo + hi) / 2.0;
        windowed_sinc(mid, nyquist, h);
        if (gain_at(h, cutoff_mhz, rate_mhz) < minus_3db)
            lo = mid;
        else
            hi = mid;
    }
    windowed_sinc((lo + hi) / 2.0, nyquist, h);
    return h;
}

SharedFir design_symmetric_fir(bool band, double frequency, double width, double rate_mhz,
                               size_t taps) {
    const FirKey key{band, std::bit_cast<uint64_t>(frequency), std::bit_cast<uint64_t>(width),
                     std::bit_cast<uint64_t>(rate_mhz), taps};
    FirCache& cache = fir_cache();
    {
        std::lock_guard lock(cache.mutex);
        for (const auto& [entry_key, fir] : cache.entries)
            if (entry_key == key) return fir;
    }
    if (taps % 2 == 0) throw std::logic_error("a symmetric FIR has an odd length");

    std::vector<double> h;
    if (!band) {
        h = design_lowpass(frequency, rate_mhz, taps);
    } else {
        // The low-pass prototype shifted up to the centre frequency: the band
        // reaches about `width` to each side of it.
        h = design_lowpass(width, rate_mhz, taps);
        const double middle = (double(taps) - 1.0) / 2.0;
        for (size_t k = 0; k < taps; ++k)
            h[k] = 2.0 * h[k] *
                   std::cos(2.0 * std::numbers::pi * frequency * (double(k) - middle) / rate_mhz);
    }
    const size_t half = (taps - 1) / 2;
    auto fir = std::make_shared<SymmetricFir>();
    fir->centre = float(h[half]);
    fir->side.resize(half);
    for (size_t i = 0; i < half; ++i) fir->side[i] = float(h[half + 1 + i]);

    std::lock_guard lock(cache.mutex);
    if (cache.entries.size() >= cache_limit) cache.entries.clear();
    cache.entries.emplace_back(key, fir);
    return fir;
}

size_t fir_cache_size() {
    FirCache& cache = fir_cache();
    std::lock_guard lock(cache.mutex);
    return cache.entries.size();
}

void apply_fir(const SymmetricFir& fir, std::span<const float> in, std::span<float> out,
               std::vector<float>& scratch) {
    const size_t n = in.size();
    const size_t half = fir.side.size();
    if (n == 0 || out.size() < n) throw std::logic_error("a filtered line fits its output");
    scratch.assign(half, in[0]);
    scratch.insert(scratch.end(), in.begin(), in.end());
    scratch.insert(scratch.end(), half, in[n - 1]);
    const float* x = scratch.data() + half;
    float* y = out.data();
    const float centre = fir.centre;
    const float* side = fir.side.data();
    // Each output is the centre tap's product plus one tap pair after the
    // other, k = 1, 2, ...; zero taps, of which half-band designs have many,
    // add nothing and are skipped. Eight outputs at a time stay in registers
    // across all the taps, which the compiler turns into vector arithmetic
    // without changing any output's order of additions.
    constexpr size_t lanes = 8;
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        float acc[lanes];
        for (size_t j = 0; j < lanes; ++j) acc[j] = centre * x[i + j];
        for (size_t k = 1; k <= half; ++k) {
            const float tap = side[k - 1];
            if (tap == 0.0f) continue;
            const float* left = x + i - k;
            const float* right = x + i + k;
            for (size_t j = 0; j < lanes; ++j) acc[j] += tap * (left[j] + right[j]);
        }
        for (size_t j = 0; j < lanes; ++j) y[i + j] = acc[j];
    }
    for (; i < n; ++i) {
        float acc = centre * x[i];
        for (size_t k = 1; k <= half; ++k) {
            const float tap = side[k - 1];
            if (tap == 0.0f) continue;
            acc += tap * (x[i - k] + x[i + k]);
        }
        y[i] = acc;
    }
}

}  // namespace zentaril
