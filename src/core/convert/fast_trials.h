#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/convert/colour/edge_mask.h"
#include "core/settings/enums.h"
#include "core/settings/palette_types.h"
#include "core/settings/settings.h"

namespace zentaril {

// The fast trials of the last solve of a solver that tries an ordered
// method beside no dithering. The refinement at best that follows a slider
// step solves the same target again, and its first two searches are those
// trials to the bit; they are taken from here when every input they read is
// the same bit for bit, so only the search at best is new work. `Inputs`
// holds copies of those inputs and compares them bit for bit.

[[nodiscard]] inline bool same_bits(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

[[nodiscard]] inline bool same_bits(std::span<const float> a, std::span<const float> b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

[[nodiscard]] inline bool same_bits(const Dither& a, const Dither& b) {
    return a.method == b.method && same_bits(a.strength, b.strength) && same_bits(a.spread, b.spread) &&
           a.serpentine == b.serpentine && a.wide == b.wide;
}

// The inputs every solver's trials read: the target, the palette, the
// allowed colours, the dither and the edge mask, copied.
struct TrialTarget {
    std::vector<float> target;
    PaletteRgb palette{};
    uint16_t allowed = 0;
    Dither dither;
    std::optional<EdgeMask> edges;

    friend bool operator==(const TrialTarget& a, const TrialTarget& b) {
        return a.palette == b.palette && a.allowed == b.allowed && same_bits(a.dither, b.dither) &&
               a.edges == b.edges && same_bits(a.target, b.target);
    }
};

template <typename Inputs, typename Result>
class FastTrials {
public:
    using Trials = std::vector<std::pair<DitherMethod, Result>>;

    // The kept result of `method`'s trial for these inputs, if there is one.
    [[nodiscard]] std::optional<Result> find(const Inputs& inputs, DitherMethod method) const {
        const std::lock_guard lock(mutex_);
        if (!kept_ || !(kept_->first == inputs)) return std::nullopt;
        for (const auto& [m, result] : kept_->second)
            if (m == method) return result;
        return std::nullopt;
    }

    // Keeps the trials of one solve in place of the last ones.
    void keep(Inputs inputs, Trials trials) {
        auto kept = std::make_unique<const std::pair<Inputs, Trials>>(std::move(inputs), std::move(trials));
        const std::lock_guard lock(mutex_);
        kept_ = std::move(kept);
    }

private:
    mutable std::mutex mutex_;
    std::unique_ptr<const std::pair<Inputs, Trials>> kept_;
};

}  // namespace zentaril
