#pragma once
#include <expected>
#include <filesystem>
#include <system_error>

namespace zentaril {

// Exclusive locks on whole files, the way the recovery copies tell a live
// run's copy from one a crashed run left behind. The locks belong to the
// open file, not to the process: two opens of one file in the same process
// exclude each other, closing one open file releases only its own lock, and
// the system releases every lock of a process that ends, however it ends.

// Opens the file for reading and writing; with `create`, a missing file is
// made (empty). The descriptor, or the system's error.
[[nodiscard]] std::expected<int, std::error_code> open_lock_file(const std::filesystem::path& path,
                                                                 bool create);

// Locks the open file exclusively over its whole range, at once or not at
// all. A lock held elsewhere gives std::errc::resource_unavailable_try_again
// (would block); any other failure is the system's error.
[[nodiscard]] std::expected<void, std::error_code> try_lock_whole_file(int descriptor);

// True when the error is the one try_lock_whole_file gives for a lock held
// elsewhere.
[[nodiscard]] bool is_would_block(const std::error_code& error);

void close_file(int descriptor);

}  // namespace zentaril
