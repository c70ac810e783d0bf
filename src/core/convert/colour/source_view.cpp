#include "core/convert/colour/source_view.h"

#include <atomic>
#include <memory>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace zentaril {
namespace {

// Rows of the view in parallel, each with its row's floats, until `body`
// says the answer is known (returns true); whether any row said so.
template <typename Body>
bool any_row(const SourceView& view, Body&& body) {
    std::atomic<bool> found{false};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, view.height), [&](const auto& range) {
        if (found.load(std::memory_order_relaxed)) return;
        const std::unique_ptr<float[]> scratch =
            view.image ? nullptr : std::make_unique_for_overwrite<float[]>(3 * view.width);
        for (size_t y = range.begin(); y != range.end(); ++y) {
            if (found.load(std::memory_order_relaxed)) return;
            if (body(view.read(y, 0, view.width, scratch.get()))) found.store(true);
        }
    });
    return found.load();
}

}  // namespace

bool view_is_uniform(const SourceView& view, const Rgb& c) {
    if (!view || view.width == 0) return true;
    const size_t n = view.width;
    return !any_row(view, [&](const float* p) {
        for (size_t x = 0; x < n; ++x, p += 3)
            if (p[0] != c[0] || p[1] != c[1] || p[2] != c[2]) return true;
        return false;
    });
}

bool view_spans_half(const SourceView& view) {
    if (!view || view.width == 0) return false;
    const size_t n = view.width;
    std::atomic<bool> below{false}, above{false};
    (void)any_row(view, [&](const float* p) {
        bool lo = false, hi = false;
        for (size_t x = 0; x < n && !(lo && hi); ++x, p += 3) {
            lo = lo || p[0] < 128.0f;
            hi = hi || p[0] >= 128.0f;
        }
        if (lo) below.store(true);
        if (hi) above.store(true);
        return below.load() && above.load();
    });
    return below.load() && above.load();
}

}  // namespace zentaril
