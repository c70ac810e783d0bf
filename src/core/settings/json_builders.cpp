#include "core/settings/json_builders.h"

#include <string>

#include <nlohmann/json.hpp>

namespace zentaril {

nlohmann::json dither_method_name(DitherMethod method) {
    return std::string(enum_id(method));
}

nlohmann::json json_palette(const PaletteRgb& rgb) {
    nlohmann::json colours = nlohmann::json::array();
    for (const Rgb8& c : rgb)
        colours.push_back(nlohmann::json::array({uint64_t{c[0]}, uint64_t{c[1]}, uint64_t{c[2]}}));
    return colours;
}

nlohmann::json json_bytes(std::span<const uint8_t> bytes) {
    nlohmann::json list = nlohmann::json::array();
    for (uint8_t b : bytes) list.push_back(uint64_t{b});
    return list;
}

}  // namespace zentaril
