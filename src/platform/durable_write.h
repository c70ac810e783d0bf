#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace zentaril {

// Replaces the file at `path` with `bytes` so that a crash, a full disk or a
// killed process never leaves it half written: the bytes go to a fresh
// temporary file in the same folder, are flushed to the disk, and the
// temporary file is then renamed over the target and the folder flushed.
// On failure the old file (if any) is untouched and the temporary file is
// gone. A symbolic link is followed: the file it names is replaced. An
// existing file keeps its permission bits. After a save, the temporary
// files that killed writers left in the folder (older than a minute and not
// locked by a live writer) are removed.
[[nodiscard]] std::expected<void, std::error_code> write_file_durably(
    const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace zentaril
