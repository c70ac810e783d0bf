#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "run/http_client.h"
#include "run/run_error.h"

namespace zentaril {

// The REST requests of C64 Ultimate and Ultimate 64 devices. `address` is
// what the user typed in the preferences, passed on unchanged.

// GET /v1/info: what the device is.
[[nodiscard]] RunResult<nlohmann::json> ultimate_get_info(std::string_view address, const HttpLimits& limits = {});

// GET /v1/configs/{category}/{item}, spaces sent as "%20".
[[nodiscard]] RunResult<nlohmann::json> ultimate_config(std::string_view address, std::string_view category,
                                                        std::string_view item, const HttpLimits& limits = {});

// POST /v1/runners:run_prg: the device loads the program and starts it. A
// program of fewer than 3 bytes is refused before anything is sent.
[[nodiscard]] RunResult<void> ultimate_run_prg(std::string_view address, std::span<const uint8_t> program,
                                               const HttpLimits& limits = {});

// A device's answer as JSON: refused when it isn't JSON, or when it lists
// "errors".
[[nodiscard]] RunResult<nlohmann::json> ultimate_check_reply(std::span<const uint8_t> body, std::string_view address);

}  // namespace zentaril
