#include "core/convert/dither/threshold.h"

#include <cassert>
#include <cmath>
#include <limits>
#include <mutex>

namespace zentaril {
namespace {

constexpr size_t noise_side = 64;
constexpr size_t noise_cells = noise_side * noise_side;
constexpr size_t noise_seeds = 409;

// Thresholds straight from ranks already on the scale of `levels`.
ThresholdMatrix from_level_ranks(size_t width, size_t height, std::span<const uint32_t> ranks,
                                 size_t levels) {
    ThresholdMatrix m{{}, width, height, levels};
    m.thresholds.resize(ranks.size());
    for (size_t i = 0; i < ranks.size(); ++i)
        m.thresholds[i] = (static_cast<float>(ranks[i]) + 0.5f) / static_cast<float>(levels);
    return m;
}

// The two hand-made 4 x 4 patterns for wide pixels. Each row shifts the one
// above so that the dots of a mix run along diagonals rather than columns,
// which on double-wide pixels would show as vertical stripes.
constexpr uint32_t fixed_four_levels[16] = {0, 2, 1, 3, 2, 0, 3, 1, 1, 3, 0, 2, 3, 1, 2, 0};
constexpr uint32_t fixed_sixteen_levels[16] = {0, 8, 6, 12, 10, 2, 14, 4,
                                               7, 13, 1, 9, 15, 5, 11, 3};

size_t reverse_bits(size_t value, size_t side) {
    size_t bits = 0;
    while ((size_t{1} << bits) < side) ++bits;
    size_t out = 0;
    for (size_t b = 0; b < bits; ++b)
        if (value & (size_t{1} << b)) out |= size_t{1} << (bits - 1 - b);
    return out;
}

ThresholdMatrix bit_reversal_thresholds(size_t width, size_t height) {
    const auto ranks = bit_reversal_matrix(width, height);
    return normalize_thresholds(width, height, ranks, width * height);
}

// The set cell of highest energy; the last in cell order among equals.
size_t tightest_cluster(std::span<const uint8_t> pattern, std::span<const float> energy) {
    size_t best = pattern.size();
    float best_energy = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] && (best == pattern.size() || energy[i] >= best_energy)) {
            best = i;
            best_energy = energy[i];
        }
    return best;
}

// The empty cell of lowest energy; the first in cell order among equals.
size_t largest_void(std::span<const uint8_t> pattern, std::span<const float> energy) {
    size_t best = pattern.size();
    float best_energy = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < pattern.size(); ++i)
        if (!pattern[i] && (best == pattern.size() || energy[i] < best_energy)) {
            best = i;
            best_energy = energy[i];
        }
    return best;
}

}  // namespace

ThresholdMatrix normalize_thresholds(size_t width, size_t height, std::span<const uint32_t> ranks,
                                     size_t levels) {
    assert(ranks.size() == width * height);
    const size_t cells = width * height;
    ThresholdMatrix m{{}, width, height, levels};
    m.thresholds.resize(cells);
    for (size_t i = 0; i < cells; ++i) {
        const size_t step = static_cast<size_t>(ranks[i]) * levels / cells;
        m.thresholds[i] = (static_cast<float>(step) + 0.5f) / static_cast<float>(levels);
    }
    return m;
}

ThresholdMatrix bayer_matrix(size_t size) {
    std::vector<uint32_t> ranks{0};
    size_t n = 1;
    while (n < size) {
        std::vector<uint32_t> grown(4 * n * n);
        const size_t side = 2 * n;
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j) {
                const uint32_t v = ranks[i * n + j];
                grown[i * side + j] = 4 * v;
                grown[i * side + j + n] = 4 * v + 2;
                grown[(i + n) * side + j] = 4 * v + 3;
                grown[(i + n) * side + j + n] = 4 * v + 1;
            }
        ranks = std::move(grown);
        n = side;
    }
    return normalize_thresholds(n, n, ranks, n * n);
}

std::vector<uint32_t> bit_reversal_matrix(size_t width, size_t height) {
    std::vector<uint32_t> ranks(width * height);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            ranks[y * width + x] =
                static_cast<uint32_t>(width * reverse_bits(y, height) + reverse_bits(x, width));
    return ranks;
}

std::vector<EnergyTap> blue_noise_kernel(float horizontal_scale) {
    // The reach across is ceil(6 / scale): a scale that is not a positive
    // number would make it unbounded.
    assert(horizontal_scale > 0.0f && std::isfinite(horizontal_scale));
    const int reach = static_cast<int>(std::ceil(6.0f / horizontal_scale));
    std::vector<EnergyTap> kernel;
    kernel.reserve(static_cast<size_t>(13 * (2 * reach + 1)));
    for (int dy = -6; dy <= 6; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const float sx = static_cast<float>(dx) * horizontal_scale;
            const float sy = static_cast<float>(dy);
            kernel.push_back({dx, dy, std::exp(-(sx * sx + sy * sy) / 4.5f)});
        }
    return kernel;
}

void add_gaussian_energy(size_t size, std::span<const EnergyTap> kernel, std::span<float> energy,
                         size_t cell, float factor) {
    const auto side = static_cast<long>(size);
    const long x = static_cast<long>(cell % size);
    const long y = static_cast<long>(cell / size);
    for (const EnergyTap& t : kernel) {
        const long ex = ((x + t.dx) % side + side) % side;
        const long ey = ((y + t.dy) % side + side) % side;
        energy[static_cast<size_t>(ey * side + ex)] += factor * t.weight;
    }
}

RelaxOutcome relax_pattern(size_t size, std::span<const EnergyTap> kernel,
                           std::span<uint8_t> pattern, std::span<float> energy, size_t cap) {
    RelaxOutcome out;
    const size_t cells = pattern.size();
    while (out.steps < cap) {
        const size_t cluster = tightest_cluster(pattern, energy);
        if (cluster == cells) {
            out.settled = true;  // no points: nothing to move
            return out;
        }
        pattern[cluster] = 0;
        add_gaussian_energy(size, kernel, energy, cluster, -1.0f);
        const size_t hole = largest_void(pattern, energy);
        pattern[hole] = 1;
        add_gaussian_energy(size, kernel, energy, hole, 1.0f);
        if (hole == cluster) {
            out.settled = true;
            return out;
        }
        ++out.steps;
    }
    return out;
}

ThresholdMatrix build_blue_noise_64(float horizontal_scale, RelaxOutcome* relax, size_t cap) {
    const auto kernel = blue_noise_kernel(horizontal_scale);

    std::vector<uint8_t> pattern(noise_cells, 0);
    uint64_t state = 1541;
    for (size_t set = 0; set < noise_seeds;) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const size_t cell = static_cast<size_t>((state >> 33) & 4095);
        if (!pattern[cell]) {
            pattern[cell] = 1;
            ++set;
        }
    }

    std::vector<float> energy(noise_cells, 0.0f);
    for (size_t cell = 0; cell < noise_cells; ++cell)
        if (pattern[cell]) add_gaussian_energy(noise_side, kernel, energy, cell, 1.0f);

    const RelaxOutcome outcome = relax_pattern(noise_side, kernel, pattern, energy, cap);
    if (relax) *relax = outcome;

    std::vector<uint32_t> ranks(noise_cells, 0);
    {
        std::vector<uint8_t> seeds = pattern;
        std::vector<float> seed_energy = energy;
        for (size_t i = 0; i < noise_seeds; ++i) {
            const size_t cluster = tightest_cluster(seeds, seed_energy);
            seeds[cluster] = 0;
            add_gaussian_energy(noise_side, kernel, seed_energy, cluster, -1.0f);
            ranks[cluster] = static_cast<uint32_t>(noise_seeds - 1 - i);
        }
    }
    for (size_t r = noise_seeds; r < noise_cells; ++r) {
        const size_t hole = largest_void(pattern, energy);
        pattern[hole] = 1;
        add_gaussian_energy(noise_side, kernel, energy, hole, 1.0f);
        ranks[hole] = static_cast<uint32_t>(r);
    }
    return from_level_ranks(noise_side, noise_side, ranks, noise_cells);
}

const ThresholdMatrix& square_blue_noise() {
    static const ThresholdMatrix table = build_blue_noise_64(1.0f);
    return table;
}

const ThresholdMatrix& wide_blue_noise() {
    static const ThresholdMatrix table = build_blue_noise_64(2.0f);
    return table;
}

ThresholdMatrix blue_noise_64(float horizontal_scale) {
    if (horizontal_scale == 1.0f) return square_blue_noise();
    if (horizontal_scale == 2.0f) return wide_blue_noise();
    return build_blue_noise_64(horizontal_scale);
}

std::vector<uint32_t> blue_noise_ranks(size_t width, size_t height, float x_scale, float sigma) {
    const size_t cells = width * height;
    std::vector<float> energy(cells, 0.0f);
    std::vector<uint8_t> ranked(cells, 0);
    std::vector<uint32_t> ranks(cells, 0);
    const float spread = 2.0f * (sigma * sigma);
    const auto w = static_cast<long>(width);
    const auto h = static_cast<long>(height);
    for (size_t j = 0; j < cells; ++j) {
        size_t m = cells;
        for (size_t k = 0; k < cells; ++k)
            if (!ranked[k] && (m == cells || energy[k] < energy[m])) m = k;
        ranked[m] = 1;
        ranks[m] = static_cast<uint32_t>(j);
        const long mx = static_cast<long>(m % width);
        const long my = static_cast<long>(m / width);
        for (size_t k = 0; k < cells; ++k) {
            const long kx = static_cast<long>(k % width);
            const long ky = static_cast<long>(k / width);
            for (long p = -2; p <= 2; ++p)
                for (long q = -2; q <= 2; ++q) {
                    const float ox = static_cast<float>((kx - mx) + p * w) * x_scale;
                    const float oy = static_cast<float>((ky - my) + q * h);
                    energy[k] += std::exp(-(ox * ox + oy * oy) / spread);
                }
        }
    }
    return ranks;
}

const std::vector<uint32_t>& wide_blue_noise_ranks() {
    static const std::vector<uint32_t> table = blue_noise_ranks(8, 8, 2.0f, 1.5f);
    return table;
}

ThresholdMatrix threshold_matrix(DitherMethod method, size_t pixel_width, size_t pixel_height,
                                 WidePattern wide) {
    const bool wide_pixels = pixel_width > pixel_height;
    const WidePattern shape = wide_pixels ? wide : WidePattern::classic;

    if (method == DitherMethod::blue)
        return wide_pixels ? wide_blue_noise() : square_blue_noise();

    switch (shape) {
        case WidePattern::classic:
            switch (method) {
                case DitherMethod::bayer2:
                case DitherMethod::pair2: return bayer_matrix(2);
                case DitherMethod::bayer8: return bayer_matrix(8);
                default: return bayer_matrix(4);
            }
        case WidePattern::diagonal:
            switch (method) {
                case DitherMethod::bayer2: return from_level_ranks(4, 4, fixed_four_levels, 4);
                case DitherMethod::bayer8:
                    return normalize_thresholds(8, 8, wide_blue_noise_ranks(), 64);
                // Coarser steps of the same 8 x 8 ranks: floor(rank / 8) and
                // floor(rank / 4), which is what normalising to 8 and 16 levels does.
                case DitherMethod::pair2:
                    return normalize_thresholds(8, 8, wide_blue_noise_ranks(), 8);
                case DitherMethod::pair4:
                    return normalize_thresholds(8, 8, wide_blue_noise_ranks(), 16);
                default: return from_level_ranks(4, 4, fixed_sixteen_levels, 16);
            }
        case WidePattern::rows:
            switch (method) {
                case DitherMethod::bayer2: return bit_reversal_thresholds(1, 4);
                case DitherMethod::bayer8: return bit_reversal_thresholds(8, 8);
                case DitherMethod::pair2: return bit_reversal_thresholds(2, 4);
                default: return bit_reversal_thresholds(4, 4);
            }
    }
    return bayer_matrix(4);
}

}  // namespace zentaril
