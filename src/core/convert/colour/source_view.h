#pragma once
#include <cstddef>
#include <cstdint>

#include "core/convert/colour/colour.h"
#include "core/convert/colour/image.h"

namespace zentaril {

// Rows of a float picture made on demand rather than kept: a source far
// larger than the frame needs is read from its decoded bytes a row segment
// at a time, so a conversion holds only what it reads.
class RowSource {
public:
    virtual ~RowSource() = default;
    // Pixels [x0, x1) of row y, three floats a pixel, into `out`: the very
    // floats a kept picture of the same source would hold.
    virtual void read(size_t y, size_t x0, size_t x1, float* out) const = 0;
    // The same floats where the source keeps them: a pointer into its own
    // memory, good while the source lives, or made into `scratch` (room
    // for 3 (x1 - x0) floats) by `read`.
    [[nodiscard]] virtual const float* segment(size_t y, size_t x0, size_t x1, float* scratch) const {
        read(y, x0, x1, scratch);
        return scratch;
    }

protected:
    RowSource() = default;
    RowSource(const RowSource&) = default;
    RowSource& operator=(const RowSource&) = default;
};

// A float picture as the conversion reads it: a kept picture or rows made
// on demand, width x height either way. Borrowed: what it names outlives
// it. An empty view (neither) stands for no picture, as a source without
// transparency has no alpha.
struct SourceView {
    const RgbImage* image = nullptr;
    const RowSource* rows = nullptr;
    size_t width = 0;
    size_t height = 0;

    SourceView() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a kept picture is a view
    SourceView(const RgbImage& kept) : image(&kept), width(kept.width), height(kept.height) {}
    // NOLINTNEXTLINE(google-explicit-constructor): null is the empty view
    SourceView(const RgbImage* kept)
        : image(kept), width(kept ? kept->width : 0), height(kept ? kept->height : 0) {}
    SourceView(const RowSource& made, size_t w, size_t h) : rows(&made), width(w), height(h) {}

    [[nodiscard]] explicit operator bool() const { return image != nullptr || rows != nullptr; }
    [[nodiscard]] size_t pixel_count() const { return width * height; }
    // What the view reads from, for memories that must know the very picture.
    [[nodiscard]] const void* identity() const {
        return image != nullptr ? static_cast<const void*>(image) : static_cast<const void*>(rows);
    }

    // Pixels [x0, x1) of row y, three floats a pixel: inside the kept
    // picture, inside the rows' own memory where they keep what they made,
    // or made into `scratch` (room for 3 (x1 - x0) floats).
    [[nodiscard]] const float* read(size_t y, size_t x0, size_t x1, float* scratch) const {
        if (image != nullptr) return image->row(y) + 3 * x0;
        return rows->segment(y, x0, x1, scratch);
    }
};

// Whether every pixel of the view is exactly (r, g, b); rows in parallel,
// stopping at the first other pixel. An empty view is uniform.
[[nodiscard]] bool view_is_uniform(const SourceView& view, const Rgb& colour);

// Whether the first channel of the view holds a value below 128 and one of
// at least 128 (a NaN is neither): an alpha picture that splits the
// picture into see-through and opaque parts. Stops once both are found.
[[nodiscard]] bool view_spans_half(const SourceView& view);

}  // namespace zentaril
