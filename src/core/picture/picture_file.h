#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/picture/source.h"

namespace zentaril {

// The largest picture file read from disk. The decoders never allocate more
// than this for one picture, and no file larger than it decodes within that,
// so a bigger one is refused before a byte of it is read.
inline constexpr uint64_t picture_file_limit = picture_memory_limit;

// Why a path was not read although the system could name it. These errors
// belong to their own category, whose messages complete the sentence
// "Couldn't read {name}: ...".
enum class PictureFileError {
    not_regular = 1,  // a folder, a device, a pipe or a socket
    too_large = 2,    // more bytes than picture_file_limit
};

[[nodiscard]] const std::error_category& picture_file_category();
[[nodiscard]] std::error_code make_error_code(PictureFileError error);

// The whole file at `path`, read only when it is a regular file of at most
// `limit` bytes. Paths come from the user, from pasted text and from shared
// projects, so a pipe (which would block until someone writes to it) or a
// device (which may never end) must not be opened for reading as a file:
// the path is checked, opened without waiting, and checked again through
// the open file, so that swapping the file in between gains nothing. A file
// that grows past the limit while it is read is refused as well. Any other
// failure is the system's error number.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::error_code> read_regular_file(
    const std::filesystem::path& path, uint64_t limit = picture_file_limit);

}  // namespace zentaril

template <>
struct std::is_error_code_enum<zentaril::PictureFileError> : std::true_type {};
