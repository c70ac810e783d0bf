#include "platform/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zentaril {

std::expected<int, std::error_code> open_lock_file(const std::filesystem::path& path, bool create) {
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    for (;;) {
        const int fd = ::open(path.c_str(), flags, 0666);
        if (fd >= 0) return fd;
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
    }
}

std::expected<void, std::error_code> try_lock_whole_file(int descriptor) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end of the file, however far it grows
    lock.l_pid = 0;  // open-file locks require it
    for (;;) {
        if (::fcntl(descriptor, F_OFD_SETLK, &lock) == 0) return {};
        const int err = errno;
        if (err == EINTR) continue;
        // The system reports a held lock as either of these two.
        if (err == EAGAIN || err == EACCES)
            return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::unexpected(std::error_code(err, std::generic_category()));
    }
}

bool is_would_block(const std::error_code& error) {
    return error == std::errc::resource_unavailable_try_again;
}

void close_file(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

}  // namespace zentaril
