#pragma once
#include <cstddef>
#include <memory>
#include <utility>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/source_view.h"
#include "core/settings/enums.h"

namespace zentaril {

// A view of a rendered picture together with what keeps it alive.
struct OwnedView {
    std::shared_ptr<const void> owner;
    SourceView view;

    OwnedView() = default;
    OwnedView(std::shared_ptr<const void> keeps, const SourceView& seen)
        : owner(std::move(keeps)), view(seen) {}
    // NOLINTNEXTLINE(google-explicit-constructor): a shared picture owns itself
    OwnedView(const SharedImage& image) : owner(image), view(image.get()) {}
};

// What a kept resample was made from, for the memories that take one again:
// the picture by a weak reference to its owner (a hit needs the very
// picture to be alive still, so a new one at a recycled address is never
// taken for the old one), and the rectangle, size, filter and fill bit for
// bit, so that nothing a resample might tell apart (a signed zero) is taken
// as the same.
struct ResampleKey {
    std::weak_ptr<const void> owner;
    const void* address = nullptr;
    Rect rect;
    size_t w = 0, h = 0;
    Filter filter = Filter::box;
    Rgb fill{};

    [[nodiscard]] static ResampleKey of(const OwnedView& image, const Rect& rect, size_t w, size_t h,
                                        Filter filter, const Rgb& fill) {
        return ResampleKey{image.owner, image.view.identity(), rect, w, h, filter, fill};
    }
    // Whether `other` (a key of a live picture) names the same resample.
    [[nodiscard]] bool matches(const ResampleKey& other) const;
    [[nodiscard]] bool expired() const { return owner.expired(); }
};

}  // namespace zentaril
