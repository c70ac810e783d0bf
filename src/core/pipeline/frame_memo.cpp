#include "core/pipeline/frame_memo.h"

#include "core/convert/colour/resample.h"

namespace zentaril {

RgbImage FrameMemo::resampled(const OwnedView& image, const Rect& rect, size_t w, size_t h,
                              Filter filter, const Rgb& fill) {
    const ResampleKey key = ResampleKey::of(image, rect, w, h, filter, fill);
    {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_)
            if (entry.key.matches(key)) return entry.frame;
    }
    RgbImage frame = resample_frame(image.view, rect, w, h, filter, fill);
    std::lock_guard lock(mutex_);
    ++resamples_;
    // Frames of an image no longer alive can never match again.
    std::erase_if(entries_, [](const Entry& entry) { return entry.key.expired(); });
    entries_.insert(entries_.begin(), Entry{key, frame});
    if (entries_.size() > most_frames) entries_.pop_back();
    return frame;
}

}  // namespace zentaril
