#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/convert/colour.h"
#include "core/convert/image.h"
#include "core/settings/enums.h"

namespace zentaril {

// The last few frames resampled from one rendered source, kept so that a
// conversion whose frames did not change (a slider of the tone, the
// dither, the colours or the cells moving) takes them again instead of
// filtering the whole source anew. A format that converts its picture in
// parts of their own resolution resamples a frame a part, hence more than
// one. The image is named by a weak reference: a hit needs
// the very image the frame was made from to be alive still, so a new
// picture at a recycled address can never be mistaken for the old one.
class FrameMemo {
public:
    // `resample_frame(*image, rect, w, h, filter, fill)`, from the memo
    // where the last call had the same arguments.
    [[nodiscard]] RgbImage resampled(const SharedImage& image, const Rect& rect, size_t w, size_t h,
                                     Filter filter, const Rgb& fill);

    // How many frames were resampled here rather than taken again: for the
    // tests of the memo.
    [[nodiscard]] size_t resamples() const { return resamples_; }

private:
    struct Key {
        std::weak_ptr<const RgbImage> image;
        const RgbImage* address = nullptr;
        Rect rect;
        size_t w = 0, h = 0;
        Filter filter = Filter::lanczos;
        Rgb fill{};
    };

    struct Entry {
        Key key;
        RgbImage frame;
    };
    // The most frames kept: the parts of the "mixed" format and one more.
    static constexpr size_t most_frames = 4;
    [[nodiscard]] static bool matches(const Key& key, const SharedImage& image, const Rect& rect, size_t w,
                                      size_t h, Filter filter, const Rgb& fill);

    std::mutex mutex_;
    std::vector<Entry> entries_;  // the latest first
    size_t resamples_ = 0;
};

}  // namespace zentaril
