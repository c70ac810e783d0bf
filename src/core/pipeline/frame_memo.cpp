#include "core/pipeline/frame_memo.h"

#include <cstring>

#include "core/convert/resample.h"

namespace zentaril {

bool FrameMemo::matches(const Key& key, const SharedImage& image, const Rect& rect, size_t w, size_t h,
                        Filter filter, const Rgb& fill) {
    if (key.address != image.get() || key.image.lock() != image) return false;
    // The rectangle and fill bit for bit, so that nothing a resample might
    // tell apart (a signed zero) is taken as the same.
    return std::memcmp(&key.rect, &rect, sizeof rect) == 0 && key.w == w && key.h == h &&
           key.filter == filter && std::memcmp(key.fill.data(), fill.data(), sizeof fill) == 0;
}

RgbImage FrameMemo::resampled(const SharedImage& image, const Rect& rect, size_t w, size_t h,
                              Filter filter, const Rgb& fill) {
    {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_)
            if (matches(entry.key, image, rect, w, h, filter, fill)) return entry.frame;
    }
    RgbImage frame = resample_frame(*image, rect, w, h, filter, fill);
    std::lock_guard lock(mutex_);
    ++resamples_;
    // Frames of an image no longer alive can never match again.
    std::erase_if(entries_, [](const Entry& entry) { return entry.key.image.expired(); });
    entries_.insert(entries_.begin(), Entry{Key{image, image.get(), rect, w, h, filter, fill}, frame});
    if (entries_.size() > most_frames) entries_.pop_back();
    return frame;
}

}  // namespace zentaril
