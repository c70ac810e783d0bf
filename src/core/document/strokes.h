#pragma once
#include <array>
#include <cstdint>

namespace zentaril {

// The page paints with its own tools and sends each finished stroke as a
// list of changed pixels; the document applies the list as one undoable step
// (Document::paint, Document::paint_sketch).

// One pixel of a hand-edit stroke: its place in the picture, row by row, and
// its colour, 255 to take the hand edit away (only the low four bits of any
// other value count).
struct EditPixel {
    uint32_t index = 0;
    uint8_t colour = 0;
    friend bool operator==(const EditPixel&, const EditPixel&) = default;
};

// One pixel of a sketch stroke: its place and its red, green, blue and alpha
// bytes; alpha 0 empties the pixel whatever the colour bytes say.
struct SketchPixel {
    uint32_t index = 0;
    std::array<uint8_t, 4> rgba{};
    friend bool operator==(const SketchPixel&, const SketchPixel&) = default;
};

}  // namespace zentaril
