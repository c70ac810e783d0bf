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
// gone. A symbolic link is followed: the file it names is replaced, or made
// when it does not exist yet, and the link stays. An existing file keeps its
// permission bits, and one whose permissions do not let this user write it,
// or that nobody may write, is refused ("permission denied") rather than
// replaced. The temporary file's name is short whatever the target's, so
// any name the folder takes can be saved. After a save, the temporary
// files that killed writers left in the folder are removed
// (`sweep_stale_temporaries`).
[[nodiscard]] std::expected<void, std::error_code> write_file_durably(
    const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Writes a new file at `path` as write_file_durably does, but never over
// anything already there: the temporary file is renamed into place only if
// no file, folder or link (a dangling one included) holds the name at that
// moment, so a file another process makes meanwhile is kept. Anything there
// gives "file exists" (EEXIST) and leaves no temporary file behind.
[[nodiscard]] std::expected<void, std::error_code> write_new_file_durably(
    const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Removes the temporary files that killed writers left in the folder: only
// names of the pattern write_file_durably gives its temporary files, regular
// files, older than a minute (or, with `old_or_writer_gone`, named with the
// id of a process that is gone: a batch that writes into a folder of its
// own choosing takes these at once) and not locked (a live writer holds its
// temporary file locked until it is closed). Nothing here can fail; a folder
// that can't be listed is left alone.
enum class Stale { old, old_or_writer_gone };
void sweep_stale_temporaries(const std::filesystem::path& folder, Stale stale = Stale::old);

}  // namespace zentaril
