#pragma once
// A picture that takes most of the picture memory: a GIF's 11000 x 11000
// see-through canvas with one black pixel, decoded once, as the server
// tests make it from a file of 43 bytes.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/picture/source.h"

namespace zentaril::bench {

inline std::shared_ptr<const DecodedPicture> giant_canvas() {
    static const auto decoded = [] {
        const std::vector<uint8_t> gif = {
            'G', 'I', 'F', '8', '9', 'a', 0xf8, 0x2a, 0xf8, 0x2a, 0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff,
            0x21, 0xf9, 0x04, 0, 0, 0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44, 0x01,
            0, 0x3b};
        auto picture = decode_picture(gif);
        return picture ? std::make_shared<const DecodedPicture>(std::move(*picture)) : nullptr;
    }();
    return decoded;
}

}  // namespace zentaril::bench
