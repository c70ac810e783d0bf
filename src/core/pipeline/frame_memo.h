#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/image.h"
#include "core/pipeline/resample_key.h"
#include "core/settings/enums.h"

namespace zentaril {

// The last few frames resampled from one rendered source, kept so that a
// conversion whose frames did not change (a slider of the tone, the
// dither, the colours or the cells moving) takes them again instead of
// filtering the whole source anew. A format that converts its picture in
// parts of their own resolution resamples a frame a part, hence more than
// one. The picture is named as `ResampleKey` says.
class FrameMemo {
public:
    // `resample_frame(image.view, rect, w, h, filter, fill)`, from the memo
    // where the last call had the same arguments.
    [[nodiscard]] RgbImage resampled(const OwnedView& image, const Rect& rect, size_t w, size_t h,
                                     Filter filter, const Rgb& fill);

    // How many frames were resampled here rather than taken again: for the
    // tests of the memo.
    [[nodiscard]] size_t resamples() const { return resamples_; }

private:
    struct Entry {
        ResampleKey key;
        RgbImage frame;
    };
    // The most frames kept: the parts of the "mixed" format and one more.
    static constexpr size_t most_frames = 4;

    std::mutex mutex_;
    std::vector<Entry> entries_;  // the latest first
    size_t resamples_ = 0;
};

}  // namespace zentaril
