#pragma once
// Small helpers shared by the export tests: a picture of random colours,
// the ids of a catalogue's targets, and a PNG chunk's big-endian length.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/export/export_target.h"

namespace zentaril::testing {

// A w x h picture of colours 0-15 drawn from the seed.
inline Picture noisy(size_t w, size_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Picture p = Picture::filled(w, h);
    for (auto& px : p.pixels) px = uint8_t(rng() % 16);
    return p;
}

inline std::vector<std::string> ids(const std::vector<ExportTarget>& targets) {
    std::vector<std::string> out;
    for (const ExportTarget& t : targets) out.push_back(t.id);
    return out;
}

inline uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

}  // namespace zentaril::testing
