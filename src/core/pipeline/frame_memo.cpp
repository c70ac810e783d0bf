#include "core/pipeline/frame_memo.h"

#include <cstring>

#include "core/convert/resample.h"

namespace zentaril {

bool FrameMemo::matches(const SharedImage& image, const Rect& rect, size_t w, size_t h,
                        Filter filter, const Rgb& fill) const {
    if (!key_ || key_->address != image.get() || key_->image.lock() != image) return false;
    // The rectangle and fill bit for bit, so that nothing a resample might
    // tell apart (a signed zero) is taken as the same.
    return std::memcmp(&key_->rect, &rect, sizeof rect) == 0 && key_->w == w && key_->h == h &&
           key_->filter == filter && std::memcmp(key_->fill.data(), fill.data(), sizeof fill) == 0;
}

RgbImage FrameMemo::resampled(const SharedImage& image, const Rect& rect, size_t w, size_t h,
                              Filter filter, const Rgb& fill) {
    {
        std::lock_guard lock(mutex_);
        if (matches(image, rect, w, h, filter, fill)) return frame_;
    }
    RgbImage frame = resample_frame(*image, rect, w, h, filter, fill);
    std::lock_guard lock(mutex_);
    key_ = Key{image, image.get(), rect, w, h, filter, fill};
    frame_ = frame;
    return frame;
}

}  // namespace zentaril
