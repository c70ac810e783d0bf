#include "api/session_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "api/messages.h"
#include "api/state.h"
#include "core/base64.h"
#include "core/document/project_file.h"
#include "core/settings/json_read.h"
#include "platform/file_lock.h"
#include "platform/private_folder.h"

namespace zentaril_api {
namespace {

zentaril::CoreError system_error_of(const std::error_code& error) {
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return zentaril::CoreError::os(error.value());
    return zentaril::CoreError::io(error.message());
}

// A failure to make the recovery folder or the run's lock file in it, worded
// for the user where they can mend it (a folder they may not write in, a full
// disk), as the system words it otherwise.
zentaril::CoreError keep_error_of(const std::filesystem::path& recovery_folder, const std::error_code& error) {
    zentaril::CoreError system = system_error_of(error);
    if (auto sentence = explain_keep_error(recovery_folder, system))
        return zentaril::CoreError::message(std::move(*sentence));
    return system;
}

}  // namespace

std::filesystem::path session_copy_path(const App& app) {
    return recovery_copy_path(app, app.recovery_name());
}

std::filesystem::path recovery_copy_path(const App& app, std::string_view id) {
    return app.recovery_dir() / (std::string(id) + ".zentaril");
}

std::filesystem::path recovery_lock_path(const App& app, std::string_view id) {
    return app.recovery_dir() / (std::string(id) + ".lock");
}

bool is_recovery_id(std::string_view id) {
    if (id.empty()) return false;
    for (const char c : id)
        if (!(c == '-' || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::expected<std::optional<OpenFile>, std::error_code> take_lock_file(const std::filesystem::path& path,
                                                                       bool create) {
    // Each retry follows a file that another run deleted or replaced, which
    // it does only while holding that file's lock: a few are plenty.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto opened = zentaril::open_lock_file(path, create);
        if (!opened) return std::unexpected(opened.error());
        OpenFile file(*opened);
        if (lock_step_seam) lock_step_seam(path, LockStep::opened);
        if (auto locked = zentaril::try_lock_whole_file(file.descriptor()); !locked) {
            if (zentaril::is_would_block(locked.error())) return std::nullopt;
            return std::unexpected(locked.error());
        }
        if (lock_step_seam) lock_step_seam(path, LockStep::locked);
        struct stat held {}, named {};
        if (::fstat(file.descriptor(), &held) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
        if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            return std::optional<OpenFile>(std::move(file));
        if (!create && errno == ENOENT) return std::unexpected(std::error_code(ENOENT, std::generic_category()));
    }
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
}

zentaril::CoreResult<void> App::hold_session_lock() {
    auto slot = lock_recovery_lock();
    if (*slot) return {};
    std::string why;
    if (const std::error_code error = zentaril::make_private_folders(recovery_dir_, &why)) {
        if (!why.empty())
            return std::unexpected(zentaril::CoreError::message("The unsaved work can't be kept: " + why + "."));
        return std::unexpected(keep_error_of(recovery_dir_, error));
    }
    auto taken = take_lock_file(recovery_lock_path(*this, recovery_name_), true);
    if (!taken) return std::unexpected(keep_error_of(recovery_dir_, taken.error()));
    if (!*taken)
        return std::unexpected(system_error_of(std::make_error_code(std::errc::resource_unavailable_try_again)));
    *slot = std::move(**taken);
    return {};
}

bool lock_is_free(const App& app, std::string_view id) {
    if (id == app.recovery_name()) return false;
    auto opened = zentaril::open_lock_file(recovery_lock_path(app, id), false);
    if (!opened) return true;
    const OpenFile file(*opened);
    auto locked = zentaril::try_lock_whole_file(file.descriptor());
    return locked || !zentaril::is_would_block(locked.error());
}

void remove_session_copy(const App& app) {
    std::error_code ignored;
    std::filesystem::remove(session_copy_path(app), ignored);
}

Json recovery_meta(const zentaril::Document& document) {
    Json meta = Json::object();
    meta["edits"] = hand_edit_count(document);
    meta["imported"] = document.imported() ? Json(document.imported()->name) : Json(nullptr);
    Json path = nullptr;
    if (document.path() && zentaril::is_valid_utf8(document.path()->native())) path = document.path()->native();
    meta["path"] = std::move(path);
    Json source = nullptr;
    if (document.source()) source = document.source()->name;
    else if (document.source_lost()) source = document.source_lost()->name;
    meta["source"] = std::move(source);
    // A source without a path can't be found again after a crash: the copy
    // carries its file.
    if (document.source() && document.source()->file &&
        document.source()->file->size() <= zentaril::recovery_source_limit)
        meta[zentaril::recovery_source_key] = zentaril::base64_encode(*document.source()->file);
    return meta;
}

}  // namespace zentaril_api
