#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/source_view.h"
#include "core/settings/enums.h"

namespace zentaril {

// The weights of one output sample along one axis: one weight for each input
// sample from `first` on. The core is the run of inputs whose centres lie
// within one kernel unit of the sample's centre (offsets core_start to
// core_end into `weights`); the clean filters clamp to the range over it. No
// weights means the sample lies outside the source and keeps the fill.
struct SampleWeights {
    std::vector<float> weights;
    size_t first = 0;
    size_t core_start = 0;
    size_t core_end = 0;
};

// A memory of a float function's answers, looked up by the bits of the
// value asked about, so that a hit holds the bits the call gives. `F` is
// the function; every slot starts as a true entry of a NaN no conversion
// gives.
template <float (*F)(float)>
class FloatFunctionMemo {
public:
    FloatFunctionMemo() { entries_.fill({0xFFFFFFFFu, F(std::bit_cast<float>(0xFFFFFFFFu))}); }
    [[nodiscard]] float operator()(float v) {
        const uint32_t bits = std::bit_cast<uint32_t>(v);
        Entry& e = entries_[(bits * 0x9E3779B1u) >> (32 - memo_bits)];
        if (e.bits != bits) e = {bits, F(v)};
        return e.value;
    }

private:
    static constexpr unsigned memo_bits = 12;
    struct Entry {
        uint32_t bits;
        float value;
    };
    std::array<Entry, size_t(1) << memo_bits> entries_;
};

namespace resample_detail {
[[nodiscard]] inline float decode_fraction(float v) { return srgb_unit_to_linear(v / 255.0f); }

// The floats a pixel takes in the frame's packed row: its three linear
// values and a fourth float, then its three gamma-space values and a
// fourth; the fourth floats are summed and no sum of them is kept.
inline constexpr size_t packed_pixel = 8;

// The weights of the columns as the wide form reads them, made once for
// all the rows of a pass: for each run of eight columns (from column 0 on)
// that all have weights, their taps up to the shortest one's count, a tap's
// eight weights side by side, so that the wide form finds every weight of a
// tap from one pointer. A run with a column without weights has none.
struct ColumnGroups {
    static constexpr size_t size = 8;
    static constexpr size_t none = size_t(-1);
    std::vector<float> weights;
    // Each run's first weight in `weights`, or `none`.
    std::vector<size_t> at;
};
[[nodiscard]] ColumnGroups group_columns(const SampleWeights* cols, size_t count);

// The frame's across pass on one source row: `packed` holds the row's
// pixels from source column `span_begin` on, `packed_pixel` floats each, and
// every one of the `count` output columns gets its nine sums at
// dst[9 j]: the linear sum, the same clamped to the range of its core's
// linear values, and the gamma-space sum (zeros for a column with no
// weights). Each channel's additions run in its weights' order from zero.
// `groups` are the columns' groups as `group_columns` makes them. The wide
// form sums several columns at once, each lane in the plain form's
// operations, so both give the same bits.
void frame_row_sums(const SampleWeights* cols, size_t count, size_t span_begin,
                    const ColumnGroups& groups, const float* packed, float* dst);
// frame_row_sums of two source rows at once, their packed pixels side by
// side in `pair` (the first row's `packed_pixel` floats of a pixel, then
// the second's), into `first` and `second`: each the floats the one-row
// form gives for its row.
void frame_row_pair_sums(const SampleWeights* cols, size_t count, size_t span_begin,
                         const ColumnGroups& groups, const float* pair, float* first, float* second);
}  // namespace resample_detail

// `linear_to_srgb255` with a memory of the values it has met: a conversion
// meets the same few values again and again (a picture at its own size
// gives back the linear values of its bytes, flat regions give one value),
// and each costs a power function. One memo a thread: it is changed by
// every call.
using SrgbEncodeMemo = FloatFunctionMemo<linear_to_srgb255>;

// `srgb255_to_linear` with the same kind of memory for the values that are
// not whole bytes (a shrunk or turned source holds mostly such values, each
// a power function): whole bytes still come from the table. One memo a
// thread.
class SrgbDecodeMemo {
public:
    [[nodiscard]] float operator()(float v, const std::array<float, 256>& table) {
        if (v >= 0.0f && v <= 255.0f) {
            const auto i = static_cast<unsigned>(v);
            if (static_cast<float>(i) == v) return table[i];
        }
        return fractions_(v);
    }

private:
    FloatFunctionMemo<resample_detail::decode_fraction> fractions_;
};

// The kernels, each of the distance from the sample centre in kernel units.
[[nodiscard]] double lanczos3_kernel(double x);
[[nodiscard]] double triangle_kernel(double x);
[[nodiscard]] double box_kernel(double x);

// The weights of `count` output samples spread over [start, end) of an axis
// of `length` input samples. `filter` is lanczos, box, bilinear or nearest;
// the callers map the other filters to these.
[[nodiscard]] std::vector<SampleWeights> resample_weights(size_t length, double start,
                                                          double end, size_t count,
                                                          Filter filter);

// Renders `rect` of the source into an out_w x out_h image with the filter,
// in linear light when `linear` is set. Output pixels whose centres map
// outside the source keep `fill`. Only the source rows some output row's
// weights reach are read, a band of output rows at a time, so the working
// memory follows the output and the filter's reach, not the source's size.
[[nodiscard]] RgbImage resample(const SourceView& source, const Rect& rect, size_t out_w,
                                size_t out_h, Filter filter, const Rgb& fill, bool linear);

// Renders the framed source for a conversion, always in linear light.
// Lanczos keeps the sharpness of linear-light Lanczos but never leaves the
// span between the gamma-space result and the ringing-free one, so bright
// edges get neither overshoot nor dark fringes.
[[nodiscard]] RgbImage resample_frame(const SourceView& source, const Rect& rect, size_t out_w,
                                      size_t out_h, Filter filter, const Rgb& fill);

}  // namespace zentaril
