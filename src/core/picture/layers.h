#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentaril {

// The hand edits: one byte a pixel, row by row; 255 is "not edited", any
// other byte a C64 colour of which only the low four bits count.
struct EditLayer {
    static constexpr uint8_t no_edit = 255;

    std::vector<uint8_t> bytes;  // exactly width x height
    size_t width = 0;
    size_t height = 0;

    // A layer of the given size without a single edit.
    [[nodiscard]] static EditLayer blank(size_t width, size_t height) {
        return EditLayer{std::vector<uint8_t>(width * height, no_edit), width, height};
    }
    [[nodiscard]] bool has_edit() const {
        return std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != no_edit; });
    }

    friend bool operator==(const EditLayer&, const EditLayer&) = default;
};

// The sketch: one RGBA value a pixel (the bytes red, green, blue, alpha in
// memory order), 0 where nothing is sketched.
struct SketchLayer {
    std::vector<uint32_t> pixels;  // exactly width x height
    size_t width = 0;
    size_t height = 0;

    [[nodiscard]] static SketchLayer blank(size_t width, size_t height) {
        return SketchLayer{std::vector<uint32_t>(width * height, 0), width, height};
    }
    [[nodiscard]] bool is_empty() const {
        return std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p == 0; });
    }

    friend bool operator==(const SketchLayer&, const SketchLayer&) = default;
};

}  // namespace zentaril
