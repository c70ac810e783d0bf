#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/core_error.h"
#include "core/picture/source.h"
#include "core/settings/settings.h"

namespace zentaril {

// The whole source as the frame turns and mirrors it, laid over the matte
// colour and shrunk with the Lanczos kernel to fit `max` pixels each way:
// full_w x full_h is the turned picture's size, w x h the preview's, and
// rgba holds its pixels, four bytes each with alpha 255.
struct SourcePreview {
    size_t full_w = 0;
    size_t full_h = 0;
    size_t w = 0;
    size_t h = 0;
    std::vector<uint8_t> rgba;
};

// The preview is made from the decoded bytes a band of rows at a time:
// its cost grows with the preview's size and one band of the turned picture,
// never with a float copy of the whole source. Its bytes are those of
// compositing, turning and resampling the whole picture one step after the
// other, but for a general turn (not a whole number of quarter turns)
// shrunk to 5/12 of its side or less: every pixel of a turned picture is
// read from sixteen taps, so that turn is made of the source first
// averaged down, in blocks of k x k pixels laid over the matte, by the
// largest whole k that leaves the turned picture 1.2 times the preview's
// longest side, and its cost follows the preview rather than the source.
// A preview that would itself take more than the picture memory limit is
// refused.
[[nodiscard]] CoreResult<SourcePreview> make_source_preview(const DecodedPicture& picture,
                                                            const FrameSettings& frame,
                                                            uint32_t max);

}  // namespace zentaril
