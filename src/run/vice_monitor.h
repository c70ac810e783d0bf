#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/tcp_stream.h"
#include "run/run_error.h"

namespace zentaril {

// How long the monitor client waits, kept in one record so that tests can
// make the waits short.
struct MonitorTimeouts {
    std::chrono::milliseconds io{5000};             // each send and receive
    std::chrono::milliseconds probe_connect{100};   // looking for a running VICE
    std::chrono::milliseconds probe_receive{3000};  // its answer to the probe and later
    // The whole of one exchange: a monitor that keeps sending events or
    // answers to other requests is given up on after this, however quick
    // each message is.
    std::chrono::milliseconds exchange{10000};
};

// The largest reply body read. The replies and events of the commands used
// here are a few bytes; a longer announcement is no VICE worth waiting for.
inline constexpr uint32_t monitor_body_limit = 1u << 20;

// One open connection to VICE's binary monitor (protocol version 2) on
// 127.0.0.1. Request ids start at 0x4D4F0001 on every connection.
struct ViceMonitor {
    TcpStream stream;
    uint32_t last_id = 0x4D4F0000;
    MonitorTimeouts timeouts;
};

struct MonitorReply {
    std::vector<uint8_t> body;
    uint8_t response_type = 0;
    uint8_t error_code = 0;
};

// Connects within `connect_timeout`, then sends and receives with the io
// time-out and without Nagle's delay.
[[nodiscard]] RunResult<ViceMonitor> connect_monitor(uint16_t port, std::chrono::milliseconds connect_timeout,
                                                     const MonitorTimeouts& timeouts = {});

// An open monitor when a VICE answers a ping on the port, else none.
[[nodiscard]] std::optional<ViceMonitor> probe_monitor(uint16_t port, const MonitorTimeouts& timeouts = {});

// Sends one request and reads replies until the one answering it; events
// and replies to other requests are read whole and skipped.
[[nodiscard]] RunResult<MonitorReply> monitor_exchange(ViceMonitor& monitor, uint8_t command,
                                                       std::span<const uint8_t> body);

// monitor_exchange, with a non-zero error code as the refusal message; the
// reply's body.
[[nodiscard]] RunResult<std::vector<uint8_t>> monitor_request(ViceMonitor& monitor, uint8_t command,
                                                              std::span<const uint8_t> body, std::string_view name);

[[nodiscard]] RunResult<void> monitor_ping(ViceMonitor& monitor);
[[nodiscard]] RunResult<void> monitor_exit(ViceMonitor& monitor);
[[nodiscard]] RunResult<void> monitor_quit(ViceMonitor& monitor);

// The value of an integer resource such as "MachineVideoStandard".
[[nodiscard]] RunResult<uint64_t> monitor_resource_int(ViceMonitor& monitor, std::string_view name);

// Loads the program file and, with `run` 1, starts it. A path of 256 UTF-8
// bytes or more is refused before anything is sent.
[[nodiscard]] RunResult<void> monitor_autostart(ViceMonitor& monitor, const std::filesystem::path& program,
                                                uint8_t run);

}  // namespace zentaril
