#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "core/convert/colour.h"
#include "core/convert/image.h"
#include "core/settings/enums.h"

namespace zentaril {

// The last frame resampled from one rendered source, kept so that a
// conversion whose frame did not change (a slider of the dither, the
// colours or the cells moving) takes it again instead of filtering the
// whole source anew. The image is named by a weak reference: a hit needs
// the very image the frame was made from to be alive still, so a new
// picture at a recycled address can never be mistaken for the old one.
class FrameMemo {
public:
    // `resample_frame(*image, rect, w, h, filter, fill)`, from the memo
    // where the last call had the same arguments.
    [[nodiscard]] RgbImage resampled(const SharedImage& image, const Rect& rect, size_t w, size_t h,
                                     Filter filter, const Rgb& fill);

private:
    struct Key {
        std::weak_ptr<const RgbImage> image;
        const RgbImage* address = nullptr;
        Rect rect;
        size_t w = 0, h = 0;
        Filter filter = Filter::lanczos;
        Rgb fill{};
    };
    [[nodiscard]] bool matches(const SharedImage& image, const Rect& rect, size_t w, size_t h,
                               Filter filter, const Rgb& fill) const;

    std::mutex mutex_;
    std::optional<Key> key_;
    RgbImage frame_;
};

}  // namespace zentaril
