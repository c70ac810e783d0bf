#pragma once
#include <expected>
#include <string>
#include <system_error>

namespace zentaril {

// A failure of the VICE and Ultimate clients: a message the user reads as
// it stands, a system error worded the system's way, or the JSON reader's
// text about a device's answer.
struct RunError {
    enum class Kind { message, io, json };
    Kind kind = Kind::message;
    std::string text;       // message, json
    std::error_code code;   // io

    [[nodiscard]] static RunError message(std::string text) { return {Kind::message, std::move(text), {}}; }
    [[nodiscard]] static RunError io(std::error_code code) { return {Kind::io, {}, code}; }
    [[nodiscard]] static RunError json(std::string text) { return {Kind::json, std::move(text), {}}; }
};

template <typename T>
using RunResult = std::expected<T, RunError>;

// The sentence the user reads for the failure.
[[nodiscard]] std::string run_error_text(const RunError& error);

}  // namespace zentaril
