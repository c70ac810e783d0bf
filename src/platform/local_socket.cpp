#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace zentaril {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// A descriptor closed with its owner.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::expected<sockaddr_un, std::error_code> address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof(address.sun_path))
        return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Waits for `events` on `fd` until `deadline`; false on time-out.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(left.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Reads until the peer's end of writing, at most `limit` bytes, until
// `deadline`; nullopt on time-out or a longer message.
std::optional<std::string> read_all(int fd, size_t limit, std::chrono::steady_clock::time_point deadline) {
    std::string text;
    char buffer[4096];
    for (;;) {
        if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n == 0) return text;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        if (text.size() + size_t(n) > limit) return std::nullopt;
        text.append(buffer, size_t(n));
    }
}

bool write_all(int fd, const std::string& text, std::chrono::steady_clock::time_point deadline) {
    size_t sent = 0;
    while (sent < text.size()) {
        if (!wait_for(fd, POLLOUT, deadline)) return false;
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        sent += size_t(n);
    }
    return true;
}

}  // namespace

size_t local_socket_path_limit() { return sizeof(sockaddr_un::sun_path) - 1; }

std::expected<int, std::error_code> listen_local(const std::filesystem::path& path) {
    auto address = address_of(path);
    if (!address) return std::unexpected(address.error());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return std::unexpected(last_error());
    // The socket is made closed to everyone but this user from the start.
    const mode_t before = ::umask(0177);
    int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    if (bound != 0 && errno == EADDRINUSE) {
        // A socket file nobody listens on any more is left over from a run
        // that ended without removing it: it is replaced. One with a
        // listener is another run's.
        Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        struct stat st {};
        if (probe.get() >= 0 && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
            ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 &&
            errno == ECONNREFUSED) {
            ::unlink(path.c_str());
            bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
        } else {
            errno = EADDRINUSE;
        }
    }
    const int bind_errno = errno;
    ::umask(before);
    if (bound != 0) return std::unexpected(std::error_code(bind_errno, std::generic_category()));
    if (::listen(fd.get(), 8) != 0) return std::unexpected(last_error());
    return fd.release();
}

std::expected<std::optional<std::string>, std::error_code> send_local(const std::filesystem::path& path,
                                                                      const std::string& message,
                                                                      int timeout_ms) {
    auto address = address_of(path);
    if (!address) return std::unexpected(address.error());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected(last_error());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED) return std::optional<std::string>();
        return std::unexpected(last_error());
    }
    // A socket another user made there is not this program's to talk to.
    if (!same_user(fd.get())) return std::unexpected(std::make_error_code(std::errc::permission_denied));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    if (::fcntl(fd.get(), F_SETFL, O_NONBLOCK) != 0) return std::unexpected(last_error());
    if (!write_all(fd.get(), message, deadline)) return std::unexpected(std::make_error_code(std::errc::timed_out));
    ::shutdown(fd.get(), SHUT_WR);
    auto answer = read_all(fd.get(), 4096, deadline);
    if (!answer) return std::unexpected(std::make_error_code(std::errc::timed_out));
    return std::optional<std::string>(std::move(*answer));
}

std::expected<std::optional<std::string>, std::error_code> take_local_message(int listening, size_t limit,
                                                                              int timeout_ms,
                                                                              const std::string& answer) {
    Fd fd(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (fd.get() < 0) return std::unexpected(last_error());
    if (!same_user(fd.get())) return std::optional<std::string>();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto message = read_all(fd.get(), limit, deadline);
    if (!message) return std::optional<std::string>();
    (void)write_all(fd.get(), answer, deadline);
    return message;
}

}  // namespace zentaril
