#include "core/preset/presets_lock.h"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_lock.h"
#include "platform/private_folder.h"

namespace zentaril {

std::filesystem::path presets_lock_path(const std::filesystem::path& presets_path) {
    std::filesystem::path lock = presets_path;
    lock.replace_extension(".lock");
    return lock;
}

PresetsLock::PresetsLock(PresetsLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

PresetsLock::~PresetsLock() { close_file(descriptor_); }

CoreResult<PresetsLock> lock_presets_file(const std::filesystem::path& presets_path) {
    const std::filesystem::path folder = presets_path.parent_path();
    if (!folder.empty()) {
        std::string why;
        if (const std::error_code error = make_private_folders(folder, &why))
            return std::unexpected(why.empty() ? CoreError::os(error.value()) : CoreError::message(why));
    }
    auto opened = open_lock_file(presets_lock_path(presets_path), true);
    if (!opened) return std::unexpected(CoreError::os(opened.error().value()));
    PresetsLock held(*opened);
    // Another copy holds the lock only while it reads and writes one small
    // file, so short waits, for a bounded time, are enough.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(presets_lock_wait_ms);
    for (;;) {
        auto locked = try_lock_whole_file(*opened);
        if (locked) return held;
        if (!is_would_block(locked.error())) return std::unexpected(CoreError::os(locked.error().value()));
        if (std::chrono::steady_clock::now() >= until)
            return std::unexpected(CoreError::message(
                "another running copy of Zentaril has been changing them for over 10 seconds; try again"));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace zentaril
