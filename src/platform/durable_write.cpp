#include "platform/durable_write.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <string_view>

#include "platform/dir_listing.h"
#include "platform/file_lock.h"

namespace zentaril {
namespace {

std::unexpected<std::error_code> error_of(int err) {
    return std::unexpected(std::error_code(err, std::generic_category()));
}

// A name no other writer in this or another process picks at the same time.
// It does not hold the target's name, so that it is short enough for any
// folder that takes the target's name, however long that is.
std::string temporary_name() {
    static std::atomic<uint64_t> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return ".zentaril-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(rng() & 0xFFFFFF) + ".tmp";
}

// Whether the text is three runs of digits joined by "-".
bool is_three_numbers(std::string_view rest) {
    for (int part = 0; part < 3; ++part) {
        const size_t end = part < 2 ? rest.find('-') : rest.size();
        if (end == 0 || end == std::string_view::npos) return false;
        for (const char c : rest.substr(0, end))
            if (c < '0' || c > '9') return false;
        rest.remove_prefix(part < 2 ? end + 1 : end);
    }
    return true;
}

// Whether the name is one temporary_name gives, ".zentaril-" and three runs
// of digits joined by "-" and ".tmp", or one that earlier versions gave,
// "." NAME ".tmp-" and three runs of digits.
bool is_temporary_name(std::string_view name) {
    constexpr std::string_view start = ".zentaril-", end = ".tmp";
    if (name.starts_with(start) && name.ends_with(end) && name.size() > start.size() + end.size())
        return is_three_numbers(name.substr(start.size(), name.size() - start.size() - end.size()));
    const size_t mark = name.rfind(".tmp-");
    if (name.size() < 2 || name.front() != '.' || mark == std::string_view::npos || mark < 2) return false;
    return is_three_numbers(name.substr(mark + 5));
}

// The file a save to `path` writes: the path itself, or where its chain of
// symbolic links leads, also when the last link names a file that does not
// exist yet (it is then made there, as a write through the link would).
std::expected<std::filesystem::path, std::error_code> link_target(const std::filesystem::path& path) {
    std::filesystem::path at = path;
    // As many links as the system itself follows in one path.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0) {
            if (errno == ENOENT) return at;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        if (!S_ISLNK(info.st_mode)) return at;
        std::string text(size_t(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(at.c_str(), text.data(), text.size());
        if (length < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
        if (size_t(length) >= text.size()) return std::unexpected(std::error_code(ENAMETOOLONG, std::generic_category()));
        text.resize(size_t(length));
        const std::filesystem::path next(text);
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return std::unexpected(std::error_code(ELOOP, std::generic_category()));
}

// Whether a save may replace the existing file: its permissions must let
// this user write it. The rename that replaces it asks only the folder, so
// without this a file the user made read-only would be replaced without a
// word. A file with no write permission for anyone is refused even where
// the system would let this user write it anyway (the superuser), as the
// user's way of saying it is not to change.
std::error_code may_replace(const std::filesystem::path& target, const struct stat& info) {
    if ((info.st_mode & 0222) == 0) return std::error_code(EACCES, std::generic_category());
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return std::error_code(errno, std::generic_category());
    return {};
}

// A temporary file older than this that no writer holds locked was left by
// a writer that was killed.
constexpr auto stale_age = std::chrono::minutes(1);

// Whether the temporary file's name holds the id of a process that is gone
// (temporary_name puts the writer's id first): its writer was killed, so the
// file is stale at once, whatever its age. Only the present naming has one.
bool writer_is_gone(std::string_view name) {
    constexpr std::string_view start = ".zentaril-";
    if (!name.starts_with(start)) return false;
    name.remove_prefix(start.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end == name.data() || *end != '-' || pid <= 0) return false;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

void sweep_stale_temporaries(const std::filesystem::path& folder, Stale stale) {
    const auto now = std::chrono::system_clock::now();
    DirListing listing(folder);
    while (const auto entry = next_dir_entry(listing)) {
        const std::string name = entry->path().filename().string();
        if (!is_temporary_name(name)) continue;
        const std::filesystem::path path = entry->path();
        struct stat seen {};
        if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) continue;
        const auto modified = std::chrono::system_clock::from_time_t(seen.st_mtim.tv_sec);
        if (now - modified < stale_age && !(stale == Stale::old_or_writer_gone && writer_is_gone(name))) continue;
        const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        // Removed only while locked here, and only when the name still
        // names the file that was locked.
        if (::fstat(fd, &opened) == 0 && opened.st_ino == seen.st_ino && opened.st_dev == seen.st_dev &&
            try_lock_whole_file(fd)) {
            struct stat again {};
            if (::lstat(path.c_str(), &again) == 0 && again.st_ino == seen.st_ino && again.st_dev == seen.st_dev)
                ::unlink(path.c_str());
        }
        ::close(fd);
    }
}

namespace {

// A write that takes no bytes and gives no reason would otherwise be tried
// again for ever; it ends the save with an error of its own.
class WriteZeroCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "write_zero"; }
    std::string message(int) const override { return "failed to write whole buffer"; }
};

const std::error_category& write_zero_category() {
    static const WriteZeroCategory category;
    return category;
}

std::error_code write_all(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::error_code(errno, std::generic_category());
        }
        if (n == 0) return std::error_code(1, write_zero_category());
        done += size_t(n);
    }
    return {};
}

// Moves the finished temporary file to its name without replacing anything
// there. renameat2's RENAME_NOREPLACE does it in one step; a file system
// without it still refuses a second name through link, which never replaces.
int rename_without_replacing(const std::filesystem::path& temp, const std::filesystem::path& target) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(temp.c_str(), target.c_str()) != 0) return errno;
    ::unlink(temp.c_str());
    return 0;
}

enum class Existing { replace, keep };

std::expected<void, std::error_code> write_durably(const std::filesystem::path& path,
                                                   std::span<const uint8_t> bytes, Existing existing) {
    std::filesystem::path target = path;
    if (existing == Existing::replace) {
        const auto followed = link_target(path);
        if (!followed) return std::unexpected(followed.error());
        target = *followed;
    }
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const std::filesystem::path temp = folder / temporary_name();

    struct stat old_stat {};
    const bool had_file = existing == Existing::replace ? ::stat(target.c_str(), &old_stat) == 0
                                                        : ::lstat(target.c_str(), &old_stat) == 0;
    if (had_file && existing == Existing::keep) return error_of(EEXIST);
    if (had_file && S_ISDIR(old_stat.st_mode)) return error_of(EISDIR);
    if (had_file) {
        if (const std::error_code refused = may_replace(target, old_stat)) return std::unexpected(refused);
    }

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return error_of(errno);
    // Held until the file is closed, so that a sweep by another writer
    // never takes it for one a killed writer left.
    (void)try_lock_whole_file(fd);
    // Every failure from here on removes the temporary file; the target has
    // not been touched yet.
    auto fail_with = [&](std::error_code error, bool open) {
        if (open) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(error);
    };
    auto fail = [&](int err, bool open) {
        return fail_with(std::error_code(err, std::generic_category()), open);
    };
    if (had_file && ::fchmod(fd, old_stat.st_mode & 07777) != 0) return fail(errno, true);
    if (const std::error_code written = write_all(fd, bytes)) return fail_with(written, true);
    if (::fsync(fd) != 0) return fail(errno, true);
    if (::close(fd) != 0) return fail(errno, false);
    if (existing == Existing::keep) {
        if (const int err = rename_without_replacing(temp, target); err != 0) return fail(err, false);
    } else if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail(errno, false);
    }
    // The rename is durable once the folder's entry is on the disk too.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    sweep_stale_temporaries(folder);
    return {};
}

}  // namespace

std::expected<void, std::error_code> write_file_durably(const std::filesystem::path& path,
                                                        std::span<const uint8_t> bytes) {
    return write_durably(path, bytes, Existing::replace);
}

std::expected<void, std::error_code> write_new_file_durably(const std::filesystem::path& path,
                                                            std::span<const uint8_t> bytes) {
    return write_durably(path, bytes, Existing::keep);
}

}  // namespace zentaril
