#include "run/ultimate.h"

#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/settings/json_value.h"

namespace zentaril {
namespace {

using namespace std::chrono_literals;

std::string spaces_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ') out += "%20";
        else out.push_back(c);
    }
    return out;
}

RunResult<nlohmann::json> get_json(std::string_view address, const std::string& path, const HttpLimits& limits) {
    auto body = http_request(address, "GET", path, {}, 4s, limits);
    if (!body) return std::unexpected(body.error());
    return ultimate_check_reply(*body, address);
}

}  // namespace

RunResult<nlohmann::json> ultimate_check_reply(std::span<const uint8_t> body, std::string_view address) {
    auto value = parse_json_value_bytes(body);
    if (!value)
        return std::unexpected(RunError::message(fmt::format("{} didn't answer as an Ultimate does (not JSON: {})",
                                                             one_line(address), value.error().to_string())));
    if (value->is_object())
        if (const auto errors = value->find("errors"); errors != value->end() && errors->is_array() && !errors->empty()) {
            std::string listed;
            for (const auto& error : *errors) {
                if (!listed.empty()) listed += "; ";
                listed += error.dump();
            }
            return std::unexpected(RunError::message(fmt::format("the Ultimate at {}: {}", one_line(address), listed)));
        }
    return std::move(*value);
}

RunResult<nlohmann::json> ultimate_get_info(std::string_view address, const HttpLimits& limits) {
    return get_json(address, "/v1/info", limits);
}

RunResult<nlohmann::json> ultimate_config(std::string_view address, std::string_view category, std::string_view item,
                                          const HttpLimits& limits) {
    return get_json(address, fmt::format("/v1/configs/{}/{}", spaces_escaped(category), spaces_escaped(item)), limits);
}

RunResult<void> ultimate_run_prg(std::string_view address, std::span<const uint8_t> program, const HttpLimits& limits) {
    if (program.size() < 3)
        return std::unexpected(RunError::message("a .prg is its load address and at least a byte"));
    auto body = http_request(address, "POST", "/v1/runners:run_prg", program, 10s, limits);
    if (!body) return std::unexpected(body.error());
    if (body->empty()) return {};
    if (auto checked = ultimate_check_reply(*body, address); !checked) return std::unexpected(checked.error());
    return {};
}

}  // namespace zentaril
