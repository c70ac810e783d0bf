#pragma once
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

    [[nodiscard]] static CoreError message(std::string text) {
        return {Kind::message, std::move(text), false};
    }
    [[nodiscard]] static CoreError image(std::string decoder_text, bool unsupported = false) {
        return {Kind::image, std::move(decoder_text), unsupported};
    }
    [[nodiscard]] static CoreError io(std::string system_text) {
        return {Kind::io, std::move(system_text), false};
    }
    // An error number the operating system reported: its message followed by
    // " (os error N)".
    [[nodiscard]] static CoreError os(int error_number);
    [[nodiscard]] static CoreError json(std::string reader_text) {
        return {Kind::json, std::move(reader_text), false};
    }

    [[nodiscard]] std::string text() const {
        if (kind == Kind::image) return "couldn't read the picture: " + detail;
        return detail;
    }
};

template <typename T>
using CoreResult = std::expected<T, CoreError>;

}  // namespace zentaril
