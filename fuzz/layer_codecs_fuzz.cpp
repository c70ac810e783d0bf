// libFuzzer target over the layer text codes of the project file (built and
// run by scripts/fuzz, under AddressSanitizer and UndefinedBehaviorSanitizer).
//
// The first two bytes give the layer's width and height (0 to 63 each), the
// rest is the text. Besides not crashing or writing past a layer, every text
// that a reader takes must come back the same through its writer: the
// writer's text reads back as the very same layer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/document/layer_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zentaril;
    if (size < 2) return 0;
    const size_t w = data[0] % 64, h = data[1] % 64;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    if (auto edits = decode_edits(w, h, text)) {
        if (edits->bytes.size() != w * h) std::abort();
        auto again = decode_edits(w, h, encode_edits(edits->bytes));
        if (!again || again->bytes != edits->bytes) std::abort();
    }
    if (auto sketch = decode_sketch(w, h, text)) {
        if (sketch->pixels.size() != w * h) std::abort();
        auto again = decode_sketch(w, h, encode_sketch(sketch->pixels));
        if (!again || again->pixels != sketch->pixels) std::abort();
    }
    if (auto selection = read_saved_selection("f", w, h, 1, 1, text)) {
        if (selection->mask->size() != w * h) std::abort();
        auto again = read_saved_selection("f", w, h, 1, 1, encode_mask(*selection->mask));
        if (!again || *again->mask != *selection->mask) std::abort();
    }
    return 0;
}
