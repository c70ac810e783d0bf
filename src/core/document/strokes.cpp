#include "core/document/strokes.h"

#include <algorithm>
#include <cstring>

#include "core/document/document.h"

namespace zentaril {
namespace {

// A sketch pixel as the layer stores it: the four bytes in memory order,
// or 0 when it is transparent.
uint32_t sketch_value(const std::array<uint8_t, 4>& rgba) {
    if (rgba[3] == 0) return 0;
    uint32_t value = 0;
    std::memcpy(&value, rgba.data(), sizeof value);
    return value;
}

uint8_t sketch_alpha(uint32_t value) {
    std::array<uint8_t, 4> rgba;
    std::memcpy(rgba.data(), &value, sizeof value);
    return rgba[3];
}

}  // namespace

void Document::paint(std::string_view label, std::span<const EditPixel> pixels) {
    std::vector<EditChange> changes;
    const size_t count = content_.edits.bytes.size();
    changes.reserve(std::min(pixels.size(), count));
    uint8_t* layer = content_.edits.bytes.data();
    for (const EditPixel& pixel : pixels) {
        if (pixel.index >= count) continue;
        const uint8_t value =
            pixel.colour == EditLayer::no_edit ? EditLayer::no_edit : uint8_t(pixel.colour & 0x0F);
        const uint8_t old = layer[pixel.index];
        if (old == value) continue;
        layer[pixel.index] = value;
        changes.push_back({pixel.index, old, value});
    }
    if (changes.empty()) return;

    // A stroke painted over the refined picture pins that picture under the
    // edits; with no conversion cached, a pin already in force stays.
    const bool over_refined =
        conversion_ ? conversion_->settings.quality == Quality::best &&
                         content_.settings.quality == Quality::fast
                   : content_.painted && content_.painted->quality == Quality::best && content_.painted->settings == content_.settings;
    std::optional<PaintedChange> painted_change =
        set_painted(PaintedRecord{content_.settings, over_refined ? Quality::best : Quality::fast});

    HistoryStep step;
    step.label = std::string(label);
    step.edit_changes = std::move(changes);
    if (painted_change) step.painted = std::make_unique<PaintedChange>(std::move(*painted_change));
    push_step(std::move(step));
}

void Document::paint_sketch(std::string_view label, std::span<const SketchPixel> pixels) {
    std::vector<SketchChange> changes;
    const size_t count = content_.sketch.pixels.size();
    changes.reserve(std::min(pixels.size(), count));
    uint32_t* layer = content_.sketch.pixels.data();
    for (const SketchPixel& pixel : pixels) {
        if (pixel.index >= count) continue;
        const uint32_t value = sketch_value(pixel.rgba);
        const uint32_t old = layer[pixel.index];
        if (old == value) continue;
        layer[pixel.index] = value;
        changes.push_back({pixel.index, old, value});
    }
    if (changes.empty()) return;
    HistoryStep step;
    step.label = std::string(label);
    step.sketch_changes = std::move(changes);
    push_step(std::move(step));
}

void Document::clear_edits(std::string_view label) {
    const std::optional<EditLayer> base = base_picture();
    const EditLayer target = base ? *base : EditLayer::blank(content_.settings.w, content_.settings.h);
    const size_t n = std::min(target.bytes.size(), content_.edits.bytes.size());
    std::vector<EditPixel> pixels;
    for (size_t i = 0; i < n; ++i)
        if (target.bytes[i] != content_.edits.bytes[i]) pixels.push_back({uint32_t(i), target.bytes[i]});
    paint(label, pixels);
}

void Document::clear_sketch(std::string_view label) {
    if (std::none_of(content_.sketch.pixels.begin(), content_.sketch.pixels.end(),
                     [](uint32_t value) { return sketch_alpha(value) != 0; }))
        return;
    HistoryStep step;
    step.label = std::string(label);
    step.sketch_layers = std::make_unique<SketchLayersSwap>(
        SketchLayersSwap{std::exchange(content_.sketch, SketchLayer::blank(content_.settings.w, content_.settings.h)),
                         std::nullopt});
    push_step(std::move(step));
}

}  // namespace zentaril
