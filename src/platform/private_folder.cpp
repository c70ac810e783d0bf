#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zentaril {
namespace {

bool shared_by_everyone(const struct stat& folder) {
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

}  // namespace

std::error_code make_private_folders(const std::filesystem::path& folder) {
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
            if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
                return std::make_error_code(std::errc::permission_denied);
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
