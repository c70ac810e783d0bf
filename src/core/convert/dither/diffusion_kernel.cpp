#include "core/convert/dither/diffusion_kernel.h"

#include <cassert>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace zentaril {
namespace {

constexpr DiffusionTap floyd_steinberg[] = {
    {1, 0, 7.0f / 16}, {-1, 1, 3.0f / 16}, {0, 1, 5.0f / 16}, {1, 1, 1.0f / 16}};

// Atkinson passes on only three quarters of the error, which keeps highlights
// and shadows clean at the cost of some contrast.
constexpr DiffusionTap atkinson[] = {{1, 0, 1.0f / 8},  {2, 0, 1.0f / 8}, {-1, 1, 1.0f / 8},
                                     {0, 1, 1.0f / 8},  {1, 1, 1.0f / 8}, {0, 2, 1.0f / 8}};

constexpr DiffusionTap sierra_lite[] = {{1, 0, 1.0f / 2}, {-1, 1, 1.0f / 4}, {0, 1, 1.0f / 4}};

constexpr DiffusionTap jarvis_judice_ninke[] = {
    {1, 0, 7.0f / 48},  {2, 0, 5.0f / 48},  {-2, 1, 3.0f / 48}, {-1, 1, 5.0f / 48},
    {0, 1, 7.0f / 48},  {1, 1, 5.0f / 48},  {2, 1, 3.0f / 48},  {-2, 2, 1.0f / 48},
    {-1, 2, 3.0f / 48}, {0, 2, 5.0f / 48},  {1, 2, 3.0f / 48},  {2, 2, 1.0f / 48}};

constexpr DiffusionTap stucki[] = {
    {1, 0, 8.0f / 42},  {2, 0, 4.0f / 42}, {-2, 1, 2.0f / 42}, {-1, 1, 4.0f / 42},
    {0, 1, 8.0f / 42},  {1, 1, 4.0f / 42}, {2, 1, 2.0f / 42},  {-2, 2, 1.0f / 42},
    {-1, 2, 2.0f / 42}, {0, 2, 4.0f / 42}, {1, 2, 2.0f / 42},  {2, 2, 1.0f / 42}};

constexpr DiffusionTap burkes[] = {{1, 0, 8.0f / 32},  {2, 0, 4.0f / 32}, {-2, 1, 2.0f / 32},
                                   {-1, 1, 4.0f / 32}, {0, 1, 8.0f / 32}, {1, 1, 4.0f / 32},
                                   {2, 1, 2.0f / 32}};

constexpr DiffusionTap sierra_three_rows[] = {
    {1, 0, 5.0f / 32},  {2, 0, 3.0f / 32}, {-2, 1, 2.0f / 32}, {-1, 1, 4.0f / 32},
    {0, 1, 5.0f / 32},  {1, 1, 4.0f / 32}, {2, 1, 2.0f / 32},  {-1, 2, 2.0f / 32},
    {0, 2, 3.0f / 32},  {1, 2, 2.0f / 32}};

constexpr DiffusionTap sierra_two_rows[] = {{1, 0, 4.0f / 16},  {2, 0, 3.0f / 16},
                                            {-2, 1, 1.0f / 16}, {-1, 1, 2.0f / 16},
                                            {0, 1, 3.0f / 16},  {1, 1, 2.0f / 16},
                                            {2, 1, 1.0f / 16}};

using Key = std::tuple<uint8_t, size_t, size_t>;

struct KernelCache {
    std::mutex lock;
    // The vectors are never moved or freed once inserted, so spans handed out
    // stay valid after the lock is released.
    std::map<Key, std::unique_ptr<const std::vector<DiffusionTap>>> prepared;
};

KernelCache& kernel_cache() {
    static KernelCache cache;
    return cache;
}

std::vector<DiffusionTap> prepare_taps(std::span<const DiffusionTap> table, size_t px_w,
                                       size_t px_h) {
    std::vector<DiffusionTap> taps(table.begin(), table.end());
    float table_sum = 0.0f;
    float scaled_sum = 0.0f;
    const auto pw = static_cast<long long>(px_w);
    const auto ph = static_cast<long long>(px_h);
    for (DiffusionTap& t : taps) {
        table_sum += t.weight;
        const long long grid = static_cast<long long>(t.dx) * t.dx + static_cast<long long>(t.dy) * t.dy;
        const long long sx = pw * t.dx;
        const long long sy = ph * t.dy;
        const long long seen = sx * sx + sy * sy;
        t.weight = t.weight * std::sqrt(static_cast<float>(grid)) /
                   std::sqrt(static_cast<float>(seen));
        scaled_sum += t.weight;
    }
    const float rescale = table_sum / scaled_sum;
    for (DiffusionTap& t : taps) t.weight *= rescale;
    return taps;
}

}  // namespace

std::span<const DiffusionTap> diffusion_taps(uint8_t method) {
    switch (method) {
        case 8: return atkinson;
        case 9: return sierra_lite;
        case 10: return jarvis_judice_ninke;
        case 11: return stucki;
        case 12: return burkes;
        case 13: return sierra_three_rows;
        case 14: return sierra_two_rows;
        default: return floyd_steinberg;
    }
}

DiffusionKernel diffusion_kernel(uint8_t method, size_t px_w, size_t px_h) {
    assert(px_w > 0 && px_h > 0);
    const auto table = diffusion_taps(method);
    if (px_w == px_h) return {table, 0.0f, false};

    KernelCache& cache = kernel_cache();
    std::lock_guard guard(cache.lock);
    auto& slot = cache.prepared[Key{method, px_w, px_h}];
    if (!slot)
        slot = std::make_unique<const std::vector<DiffusionTap>>(prepare_taps(table, px_w, px_h));
    return {std::span<const DiffusionTap>(*slot), 0.6f, px_w > px_h};
}

}  // namespace zentaril
