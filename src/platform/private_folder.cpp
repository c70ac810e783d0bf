#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/core.h>

namespace zentaril {
namespace {

bool shared_by_everyone(const struct stat& folder) {
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// Why a folder inside a shared one is not used, or nothing when it may be.
std::optional<std::string> refusal(const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) return std::string(S_ISLNK(info.st_mode) ? "is a symbolic link" : "is not a folder");
    if (info.st_uid != ::geteuid()) return fmt::format("belongs to another user (user id {})", info.st_uid);
    if ((info.st_mode & 077) != 0)
        return fmt::format("is open to other users (mode {:04o})", unsigned(info.st_mode & 07777));
    return std::nullopt;
}

}  // namespace

std::error_code make_private_folders(const std::filesystem::path& folder, std::string* why) {
    std::filesystem::path walked;
    struct stat parent {};
    bool have_parent = false;
    for (const std::filesystem::path& part : folder) {
        walked /= part;
        struct stat info {};
        if (::lstat(walked.c_str(), &info) != 0) {
            if (errno != ENOENT) return {errno, std::generic_category()};
            if (::mkdir(walked.c_str(), 0700) != 0 && errno != EEXIST)
                return {errno, std::generic_category()};
            // Another program may have made it in between: it is judged like
            // any folder that was already there.
            if (::lstat(walked.c_str(), &info) != 0) return {errno, std::generic_category()};
        }
        if (have_parent && shared_by_everyone(parent)) {
            if (const auto reason = refusal(info)) {
                if (why) {
                    const bool open = S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
                    *why = fmt::format(
                        "the folder {} lies in {}, which every user may write to, and {}, so it is not used: "
                        "others could read or change what is kept there ({})",
                        walked.string(), walked.parent_path().string(), *reason,
                        open ? fmt::format("make it private with chmod 700 {}", walked.string())
                             : std::string("set XDG_DATA_HOME to a folder of your own"));
                }
                return std::make_error_code(std::errc::permission_denied);
            }
        }
        if (S_ISLNK(info.st_mode)) {
            // A link the user made (a data folder on another disk) is
            // followed; only what it leads to has to be a folder.
            if (::stat(walked.c_str(), &info) != 0) return {errno, std::generic_category()};
        }
        if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
        parent = info;
        have_parent = true;
    }
    return {};
}

}  // namespace zentaril
