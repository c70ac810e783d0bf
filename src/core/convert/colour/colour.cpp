#include "core/convert/colour/colour.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <tbb/parallel_for.h>

#include "core/convert/colour/srgb_lanes.h"

namespace zentaril {

Lab srgb_to_lab(float r, float g, float b) {
    return linear_to_lab(srgb_unit_to_linear(r / 255.0f), srgb_unit_to_linear(g / 255.0f),
                         srgb_unit_to_linear(b / 255.0f));
}

Rgb lab_to_srgb(const Lab& lab) {
    const Rgb linear = lab_to_linear(lab);
    return Rgb{linear_to_srgb255(linear[0]), linear_to_srgb255(linear[1]),
               linear_to_srgb255(linear[2])};
}

namespace {

// A slider step that moves a dither setting renders the same target again,
// and one render asks for its Lab values in several places; a step of the
// tone converts its frame, the same every step, and then its new target.
// The last few conversions are kept and handed out again when the very same
// pixels (bit for bit) come back, so the answer is always what converting
// would give. The one used longest ago makes room, so the frame a drag
// keeps coming back to stays beside the targets that change every step.
template <typename Value>
class ConversionMemo {
public:
    template <typename Convert>
    std::vector<Value> get(std::span<const float> rgb, Convert convert) {
        const size_t n = rgb.size() / 3;
        if (n < min_pixels || n > max_pixels) return convert(rgb);
        {
            std::lock_guard lock(mutex_);
            for (Entry& e : entries_)
                if (same_pixels(e.rgb, rgb)) {
                    e.used = ++clock_;
                    return e.values;
                }
        }
        std::vector<Value> out = convert(rgb);
        std::lock_guard lock(mutex_);
        Entry& slot = *std::min_element(entries_.begin(), entries_.end(),
                                        [](const Entry& a, const Entry& b) { return a.used < b.used; });
        slot.used = ++clock_;
        slot.rgb.assign(rgb.begin(), rgb.end());
        slot.values = out;
        return out;
    }

private:
    static constexpr size_t min_pixels = 4096;
    static constexpr size_t max_pixels = 512 * 512;
    struct Entry {
        std::vector<float> rgb;
        std::vector<Value> values;
        uint64_t used = 0;  // the clock's time of the last use
    };
    static bool same_pixels(const std::vector<float>& kept, std::span<const float> rgb) {
        return kept.size() == rgb.size() &&
               std::memcmp(kept.data(), rgb.data(), rgb.size_bytes()) == 0;
    }
    std::mutex mutex_;
    std::array<Entry, 3> entries_;
    uint64_t clock_ = 0;
};

ConversionMemo<Lab> lab_memo;
ConversionMemo<float> linear_memo;

// The linear light comes through `colors_to_linear`: the picture scorer asks
// for the same target's, and so its transfer is worked out once. Those
// values are `srgb_unit_to_linear` of v / 255 to the bit (the table holds
// just that for whole values) but at -0, which the table takes to +0. A
// zero of either sign gives the same Lab: it adds nothing to X, Y or Z, and
// a zero X, Y or Z falls on the curve's straight part, whose offset is
// added to it.
std::vector<Lab> convert_to_lab(std::span<const float> rgb) {
    const size_t n = rgb.size() / 3;
    const std::vector<float> linear = colors_to_linear(rgb);
    std::vector<Lab> out(n);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t i = range.begin(); i != range.end(); ++i)
                              out[i] = linear_to_lab(linear[3 * i], linear[3 * i + 1], linear[3 * i + 2]);
                      });
    return out;
}

// A tone step leaves nearly every channel a different fraction, each a
// power function: the row decode works those out several lanes at once,
// to `srgb255_to_linear`'s bits, and keeps a memo a thread for the rest
// (a memo's answers are the function's own, whatever it held before).
std::vector<float> convert_to_linear(std::span<const float> rgb) {
    std::vector<float> out(rgb.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rgb.size(), 3 * 4096),
                      [&](const tbb::blocked_range<size_t>& range) {
                          thread_local SrgbDecodeMemo memo;
                          decode_srgb255_row(rgb.data() + range.begin(), range.size(), out.data() + range.begin(),
                                             memo);
                      });
    return out;
}

}  // namespace

std::vector<Lab> colors_to_lab(std::span<const float> rgb) {
    return lab_memo.get(rgb, convert_to_lab);
}

std::vector<float> colors_to_linear(std::span<const float> rgb) {
    return linear_memo.get(rgb, convert_to_linear);
}

const std::array<float, 256>& srgb_to_linear_table() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = srgb_unit_to_linear(static_cast<float>(i) / 255.0f);
        return t;
    }();
    return table;
}

}  // namespace zentaril
