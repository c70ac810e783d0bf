#pragma once
// This run's crash-recovery copy: a project file in the recovery folder
// under the run's own name, beside a lock file the run holds locked until it
// ends. Locks, not times, tell a live run's copy from one a crashed run left.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "api/app.h"
#include "api/reply.h"
#include "core/document/document.h"

namespace zentaril_api {

// The recovery folder joined with "{run id}.zentaril".
[[nodiscard]] std::filesystem::path session_copy_path(const App& app);

// The recovery folder joined with "{id}.zentaril" and "{id}.lock".
[[nodiscard]] std::filesystem::path recovery_copy_path(const App& app, std::string_view id);
[[nodiscard]] std::filesystem::path recovery_lock_path(const App& app, std::string_view id);

// Whether the text can name a copy: not empty, digits and "-" only. Nothing
// else is ever joined to the recovery folder, so no id reaches outside it.
[[nodiscard]] bool is_recovery_id(std::string_view id);

// True when the copy of this id belongs to no running program: it is not
// this run's own, and its lock file is missing, can't be opened, or can be
// locked (the lock is given back at once).
[[nodiscard]] bool lock_is_free(const App& app, std::string_view id);

// The points between the steps of taking a lock: the lock file was opened,
// or it was locked and is about to be checked to be the file still at its
// path. `lock_step_seam`, when set, is called at each with the lock file's
// path; only tests set it, to let another process act at exactly that point.
enum class LockStep { opened, locked };
inline std::function<void(const std::filesystem::path&, LockStep)> lock_step_seam;

// Takes the lock of the file at `path` (made when missing and `create` is
// set) and checks that the file locked is still the one at the path (same
// device and inode): one deleted or replaced in between is no lock at all,
// and the lock is taken again. The held lock; nullopt when another open file
// holds it; or the system's error (no such file, without `create`).
[[nodiscard]] std::expected<std::optional<OpenFile>, std::error_code> take_lock_file(
    const std::filesystem::path& path, bool create);

// Deletes this run's copy, ignoring every error: after a save, and when the
// open document is replaced by another, the copy holds no unsaved work.
// The lock file stays held.
void remove_session_copy(const App& app);

// What the list of copies shows of one: {"edits", "imported", "path",
// "source"} in this order. A project path that is not UTF-8 is written as
// null: it becomes the restored document's path, and a path with its bytes
// repaired would name another file.
[[nodiscard]] Json recovery_meta(const zentaril::Document& document);

}  // namespace zentaril_api
