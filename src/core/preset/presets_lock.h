#pragma once
// The lock that keeps the changes of presets.json in turn, across every
// running copy of the program.
#include <filesystem>

#include "core/core_error.h"

namespace zentaril {

// The lock file beside the presets file: "presets.lock" for presets.json.
[[nodiscard]] std::filesystem::path presets_lock_path(const std::filesystem::path& presets_path);

// Holds the lock file locked while it lives. A change of the presets reads
// the file, changes what it read and writes it back all while holding it, so
// two copies of the program saving at the same moment each change the
// other's result, and neither change is lost.
class PresetsLock {
public:
    explicit PresetsLock(int descriptor) : descriptor_(descriptor) {}
    PresetsLock(PresetsLock&& other) noexcept;
    PresetsLock& operator=(PresetsLock&&) = delete;
    PresetsLock(const PresetsLock&) = delete;
    PresetsLock& operator=(const PresetsLock&) = delete;
    ~PresetsLock();

private:
    int descriptor_ = -1;
};

// How long a change waits for another copy's change to finish.
inline constexpr int presets_lock_wait_ms = 10'000;

// Makes the presets file's folder when it is missing (as the writer does),
// then takes the lock, waiting while another copy holds it. A failure is
// the system's error, the folder's refusal, or the message that another
// copy has held the lock for longer than the wait.
[[nodiscard]] CoreResult<PresetsLock> lock_presets_file(const std::filesystem::path& presets_path);

}  // namespace zentaril
