#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include <sys/socket.h>

namespace zentaril {

// A socket address the resolver gave, IPv4 or IPv6.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// The first address the system's resolver gives for the host and port (a
// literal IPv4 or IPv6 address is taken as it stands); none when it gives
// none. The error is the resolver's own text.
[[nodiscard]] std::expected<std::optional<SocketAddress>, std::string> resolve_first_address(
    const std::string& host, uint16_t port);

// A blocking TCP connection with time-outs on every step, the way the
// clients of VICE's monitor and of Ultimate devices talk: one request, then
// its answer, on the caller's thread. The descriptor is close-on-exec, so no
// program this one starts inherits it, and sending never raises SIGPIPE.
class TcpStream {
public:
    using Clock = std::chrono::steady_clock;

    TcpStream() = default;
    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream();

    // Connects to the IPv4 address (a host-order number: 0x7F000001 is
    // 127.0.0.1) and port within `timeout`; a connection not made by then
    // is std::errc::timed_out.
    [[nodiscard]] static std::expected<TcpStream, std::error_code> connect_ipv4(
        uint32_t address, uint16_t port, std::chrono::milliseconds timeout);
    // The same for any resolved address. A refusal is
    // std::errc::connection_refused.
    [[nodiscard]] static std::expected<TcpStream, std::error_code> connect(const SocketAddress& address,
                                                                           std::chrono::milliseconds timeout);

    // The longest one send or receive waits for the other side; a wait that
    // runs out is std::errc::resource_unavailable_try_again, as the system
    // reports a socket time-out.
    void set_send_timeout(std::chrono::milliseconds timeout) { send_timeout_ = timeout; }
    void set_receive_timeout(std::chrono::milliseconds timeout) { receive_timeout_ = timeout; }
    [[nodiscard]] std::expected<void, std::error_code> set_no_delay();

    // Sends some of the bytes: how many were taken (0 only for no bytes).
    [[nodiscard]] std::expected<size_t, std::error_code> send_some(std::span<const uint8_t> bytes);
    // Receives what has arrived, up to the buffer's size: 0 when the other
    // side closed the connection. Waits no later than `deadline` either: a
    // deadline that passes first is std::errc::timed_out.
    [[nodiscard]] std::expected<size_t, std::error_code> receive_some(
        std::span<uint8_t> buffer, Clock::time_point deadline = Clock::time_point::max());

    [[nodiscard]] bool is_open() const { return descriptor_ >= 0; }
    void close();

private:
    explicit TcpStream(int descriptor) : descriptor_(descriptor) {}
    // Waits until the socket is ready for `events` or the wait runs out.
    [[nodiscard]] std::expected<void, std::error_code> wait(short events, std::chrono::milliseconds timeout,
                                                            Clock::time_point deadline);

    int descriptor_ = -1;
    std::chrono::milliseconds send_timeout_{5000};
    std::chrono::milliseconds receive_timeout_{5000};
};

// 127.0.0.1 as connect_ipv4 takes it.
inline constexpr uint32_t loopback_ipv4 = 0x7F000001;

}  // namespace zentaril
