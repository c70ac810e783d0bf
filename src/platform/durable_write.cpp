#include "platform/durable_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
std::string temporary_name(const std::filesystem::path& target) {
    static std::atomic<uint64_t> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return "." + target.filename().string() + ".tmp-" + std::to_string(getpid()) + "-" +
           std::to_string(++counter) + "-" + std::to_string(rng() & 0xFFFFFF);
}

// Whether the name is one temporary_name gives: "." NAME ".tmp-" and three
// runs of digits joined by "-".
bool is_temporary_name(std::string_view name) {
    const size_t mark = name.rfind(".tmp-");
    if (name.size() < 2 || name.front() != '.' || mark == std::string_view::npos || mark < 2) return false;
    std::string_view rest = name.substr(mark + 5);
    for (int part = 0; part < 3; ++part) {
        const size_t end = part < 2 ? rest.find('-') : rest.size();
        if (end == 0 || end == std::string_view::npos) return false;
        for (const char c : rest.substr(0, end))
            if (c < '0' || c > '9') return false;
        rest.remove_prefix(part < 2 ? end + 1 : end);
    }
    return true;
}

// A temporary file older than this that no writer holds locked was left by
// a writer that was killed.
constexpr auto stale_age = std::chrono::minutes(1);

// Removes the temporary files that killed writers left in the folder: only
// names of our own pattern, regular files, older than a minute and not
// locked (a live writer holds its temporary file locked until it is closed).
// Nothing here can fail the save.
void sweep_stale_temporaries(const std::filesystem::path& folder) {
    const auto now = std::chrono::system_clock::now();
    DirListing listing(folder);
    while (const auto entry = next_dir_entry(listing)) {
        const std::string name = entry->path().filename().string();
        if (!is_temporary_name(name)) continue;
        const std::filesystem::path path = entry->path();
        struct stat seen {};
        if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) continue;
        const auto modified = std::chrono::system_clock::from_time_t(seen.st_mtim.tv_sec);
        if (now - modified < stale_age) continue;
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

}  // namespace

std::expected<void, std::error_code> write_file_durably(const std::filesystem::path& path,
                                                        std::span<const uint8_t> bytes) {
    std::filesystem::path target = path;
    std::error_code ec;
    if (std::filesystem::is_symlink(target, ec)) {
        const auto resolved = std::filesystem::weakly_canonical(target, ec);
        if (ec) return std::unexpected(ec);
        target = resolved;
    }
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const std::filesystem::path temp = folder / temporary_name(target);

    struct stat old_stat {};
    const bool had_file = ::stat(target.c_str(), &old_stat) == 0;
    if (had_file && S_ISDIR(old_stat.st_mode)) return error_of(EISDIR);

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
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno, false);
    // The rename is durable once the folder's entry is on the disk too.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    sweep_stale_temporaries(folder);
    return {};
}

}  // namespace zentaril
