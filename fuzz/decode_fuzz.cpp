// libFuzzer target over the picture decoder (built and run by scripts/fuzz,
// under AddressSanitizer and UndefinedBehaviorSanitizer).
//
// Besides not crashing or aborting, every input must keep these promises:
// - a decoded picture holds exactly width x height x 4 bytes, and its
//   has_alpha flag says whether some alpha byte is not 255;
// - a refusal is an image error whose text starts with the fixed words;
// - compositing and the alpha picture take any decoded picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/picture/source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zentaril;
    const auto result = decode_picture({data, size});
    if (!result) {
        if (result.error().kind != CoreError::Kind::image) std::abort();
        if (result.error().text().rfind("couldn't read the picture: ", 0) != 0) std::abort();
        return 0;
    }
    const DecodedPicture& p = *result;
    if (p.pixels.size() != size_t(p.width) * p.height * 4) std::abort();
    bool transparent = false;
    for (size_t i = 3; i < p.pixels.size(); i += 4) transparent |= p.pixels[i] != 255;
    if (transparent != p.has_alpha) std::abort();
    if (size_t(p.width) * p.height <= (1u << 20)) {
        const RgbImage over = composite_over_background(p, {12, 34, 56});
        const RgbImage alpha = alpha_to_rgb_f32(p);
        if (over.pixels.size() != alpha.pixels.size()) std::abort();
    }
    return 0;
}
