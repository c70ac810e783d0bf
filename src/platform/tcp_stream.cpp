#include "platform/tcp_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/os_error.h"

namespace zentaril {
namespace {

std::error_code errc_code(std::errc code) { return std::make_error_code(code); }

// How long one poll waits: the socket's time-out, or less when the caller's
// deadline comes first (rounded up, so that a poll ending early never looks
// like the socket's time-out), capped to fit poll's int.
struct PollWait {
    int millis = 0;
    bool deadline_first = false;
};

PollWait poll_wait(std::chrono::milliseconds timeout, TcpStream::Clock::time_point deadline) {
    PollWait wait{int(std::clamp<int64_t>(timeout.count(), 0, 24 * 3600 * 1000)), false};
    if (deadline != TcpStream::Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TcpStream::Clock::now());
        if (left < timeout) wait = {int(std::max<int64_t>(left.count(), 0)), true};
    }
    return wait;
}

}  // namespace

TcpStream::TcpStream(TcpStream&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      send_timeout_(other.send_timeout_),
      receive_timeout_(other.receive_timeout_) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
        send_timeout_ = other.send_timeout_;
        receive_timeout_ = other.receive_timeout_;
    }
    return *this;
}

TcpStream::~TcpStream() { close(); }

void TcpStream::close() {
    if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
}

std::expected<TcpStream, std::error_code> TcpStream::connect_ipv4(uint32_t address, uint16_t port,
                                                                  std::chrono::milliseconds timeout) {
    SocketAddress target;
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&target.storage);
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(port);
    ipv4->sin_addr.s_addr = htonl(address);
    target.length = sizeof(sockaddr_in);
    return connect(target, timeout);
}

std::expected<TcpStream, std::error_code> TcpStream::connect(const SocketAddress& address,
                                                             std::chrono::milliseconds timeout) {
    // Non-blocking from the start, so that the connect itself can be given up
    // after the time-out; every later wait is a poll as well.
    const int descriptor = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) return std::unexpected(last_os_error());
    TcpStream stream(descriptor);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(last_os_error());
        pollfd entry{descriptor, POLLOUT, 0};
        int ready = 0;
        do ready = ::poll(&entry, 1, poll_wait(timeout, Clock::time_point::max()).millis);
        while (ready < 0 && errno == EINTR);
        if (ready < 0) return std::unexpected(last_os_error());
        if (ready == 0) return std::unexpected(errc_code(std::errc::timed_out));
        int failure = 0;
        socklen_t length = sizeof failure;
        if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &failure, &length) != 0)
            return std::unexpected(last_os_error());
        if (failure != 0) return std::unexpected(std::error_code(failure, std::system_category()));
    }
    return stream;
}

std::expected<std::optional<SocketAddress>, std::string> resolve_first_address(const std::string& host,
                                                                               uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int failure = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failure != 0)
        return std::unexpected(std::string(failure == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(failure)));
    std::optional<SocketAddress> first;
    if (found && found->ai_addrlen <= sizeof(sockaddr_storage)) {
        first.emplace();
        std::memcpy(&first->storage, found->ai_addr, found->ai_addrlen);
        first->length = socklen_t(found->ai_addrlen);
    }
    ::freeaddrinfo(found);
    return first;
}

std::expected<void, std::error_code> TcpStream::set_no_delay() {
    const int on = 1;
    if (::setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        return std::unexpected(last_os_error());
    return {};
}

std::expected<void, std::error_code> TcpStream::wait(short events, std::chrono::milliseconds timeout,
                                                     Clock::time_point deadline) {
    for (;;) {
        const PollWait wait = poll_wait(timeout, deadline);
        pollfd entry{descriptor_, events, 0};
        const int ready = ::poll(&entry, 1, wait.millis);
        if (ready > 0) return {};
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        // Which wait ran out decides the error: the socket's own time-out reads
        // as the system's, the caller's deadline as a plain time-out.
        if (wait.deadline_first) return std::unexpected(errc_code(std::errc::timed_out));
        return std::unexpected(std::error_code(EAGAIN, std::system_category()));
    }
}

std::expected<size_t, std::error_code> TcpStream::send_some(std::span<const uint8_t> bytes) {
    if (descriptor_ < 0) return std::unexpected(errc_code(std::errc::not_connected));
    if (bytes.empty()) return 0;
    for (;;) {
        const ssize_t sent = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0) return size_t(sent);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_os_error());
        if (auto ready = wait(POLLOUT, send_timeout_, Clock::time_point::max()); !ready)
            return std::unexpected(ready.error());
    }
}

std::expected<size_t, std::error_code> TcpStream::receive_some(std::span<uint8_t> buffer,
                                                               Clock::time_point deadline) {
    if (descriptor_ < 0) return std::unexpected(errc_code(std::errc::not_connected));
    if (buffer.empty()) return 0;
    for (;;) {
        const ssize_t got = ::recv(descriptor_, buffer.data(), buffer.size(), 0);
        if (got >= 0) return size_t(got);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_os_error());
        if (auto ready = wait(POLLIN, receive_timeout_, deadline); !ready) return std::unexpected(ready.error());
    }
}

}  // namespace zentaril
