#pragma once
#include <cstdint>
#include <expected>
#include <string>

namespace zentaril {

// The error value of the engine's fallible operations. Each kind knows the
// exact text the user reads; `text()` is what an error reply carries.
struct CoreError {
    enum class Kind {
        message,  // a sentence written by the engine, shown unchanged
        image,    // a picture-decoding failure, shown after "couldn't read the picture: "
        io,       // a file-system error, shown as the system words it
        json,     // a JSON reader error, shown as the reader words it
    };

    Kind kind = Kind::message;
    std::string detail;
    // For image errors: the decoder does not handle this kind of file (no
    // signature matched, a format without a decoder, or a colour type or
    // feature the decoder refuses), as opposed to a damaged or oversized one.
    // Opening a picture words the two sorts differently.
    bool unsupported = false;
    // For image errors of a picture that needs more memory than its decoder
    // was given (`over_limit`) or than the system had free (`not_free`): the
    // width and height its file declares, 0 x 0 when the decoder had not
    // read them yet. Opening a picture words these for the user.
    enum class Memory : uint8_t { enough, over_limit, not_free };
    Memory memory = Memory::enough;
    uint64_t width = 0;
    uint64_t height = 0;

    [[nodiscard]] static CoreError message(std::string text) {
        return {Kind::message, std::move(text), false, Memory::enough, 0, 0};
    }
    [[nodiscard]] static CoreError image(std::string decoder_text, bool unsupported = false) {
        return {Kind::image, std::move(decoder_text), unsupported, Memory::enough, 0, 0};
    }
    // A picture of width x height that needs more memory than it may take
    // ("Memory limit exceeded"), or than is free ("Out of memory").
    [[nodiscard]] static CoreError picture_memory(Memory memory, uint64_t width, uint64_t height) {
        return {Kind::image,
                memory == Memory::not_free ? "Out of memory" : "Memory limit exceeded",
                false,
                memory,
                width,
                height};
    }
    [[nodiscard]] static CoreError io(std::string system_text) {
        return {Kind::io, std::move(system_text), false, Memory::enough, 0, 0};
    }
    // An error number the operating system reported: its message followed by
    // " (os error N)".
    [[nodiscard]] static CoreError os(int error_number);
    [[nodiscard]] static CoreError json(std::string reader_text) {
        return {Kind::json, std::move(reader_text), false, Memory::enough, 0, 0};
    }

    [[nodiscard]] std::string text() const {
        if (kind == Kind::image) return "couldn't read the picture: " + detail;
        return detail;
    }
};

template <typename T>
using CoreResult = std::expected<T, CoreError>;

}  // namespace zentaril
