#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "api/reply.h"
#include "core/settings/palette_types.h"
#include "core/settings/stored_records.h"

namespace zentaril_api {

// The arguments of "dither_piece", read as an object by key or as an array
// in this order.
struct DitherPieceArgs {
    uint64_t w = 0;
    uint64_t h = 0;
    std::string method;
    float amount = 1.0f;
    zentaril::PxPair px{1, 1};
    zentaril::PaletteRgb palette{};
    uint16_t allowed = 0;
    std::optional<float> spread;
    std::optional<uint64_t> levels;
    std::optional<std::string> map;
    std::optional<zentaril::DitherCells> cells;
};

// "dither_piece": dithers one region of the picture for the page's dither
// fill. The body holds w x h RGB float triples (little-endian, sRGB
// 0-255), w x h mask bytes (1 = in the region) and, for "ordered", w x h
// float thresholds. Answers {"ms": time taken} and one colour index a
// pixel, 255 outside the region. Touches no document and takes no lock.
[[nodiscard]] CommandResult dither_piece_command(const Json& args, std::span<const uint8_t> body);

}  // namespace zentaril_api
