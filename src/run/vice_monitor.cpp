#include "run/vice_monitor.h"

#include <array>
#include <string>

#include <fmt/core.h>

#include "core/utf8.h"
#include "platform/os_error.h"
#include "run/send_whole.h"

namespace zentaril {
namespace {

using Clock = TcpStream::Clock;

constexpr uint8_t start_marker = 0x02;
constexpr uint8_t protocol_version = 0x02;

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(value >> shift));
}

uint32_t get_u32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The failure of reading a whole piece: the connection closed first (no
// error number), or the system's error.
struct ReadFailure {
    bool closed = false;
    std::error_code code;
};

std::string failure_text(const ReadFailure& failure) {
    return failure.closed ? "failed to fill whole buffer" : os_error_text(failure.code);
}

RunError failure_error(const ReadFailure& failure) {
    return failure.closed ? RunError::message("failed to fill whole buffer") : RunError::io(failure.code);
}

std::expected<void, ReadFailure> read_exact(TcpStream& stream, std::span<uint8_t> buffer, Clock::time_point deadline) {
    size_t done = 0;
    while (done < buffer.size()) {
        auto got = stream.receive_some(buffer.subspan(done), deadline);
        if (!got) return std::unexpected(ReadFailure{false, got.error()});
        if (*got == 0) return std::unexpected(ReadFailure{true, {}});
        done += *got;
    }
    return {};
}

}  // namespace

RunResult<ViceMonitor> connect_monitor(uint16_t port, std::chrono::milliseconds connect_timeout,
                                       const MonitorTimeouts& timeouts) {
    auto stream = TcpStream::connect_ipv4(loopback_ipv4, port, connect_timeout);
    if (!stream) return std::unexpected(RunError::io(stream.error()));
    stream->set_send_timeout(timeouts.io);
    stream->set_receive_timeout(timeouts.io);
    if (auto done = stream->set_no_delay(); !done) return std::unexpected(RunError::io(done.error()));
    return ViceMonitor{std::move(*stream), 0x4D4F0000, timeouts};
}

std::optional<ViceMonitor> probe_monitor(uint16_t port, const MonitorTimeouts& timeouts) {
    auto monitor = connect_monitor(port, timeouts.probe_connect, timeouts);
    if (!monitor) return std::nullopt;
    monitor->stream.set_receive_timeout(timeouts.probe_receive);
    if (!monitor_ping(*monitor)) return std::nullopt;
    return std::move(*monitor);
}

RunResult<MonitorReply> monitor_exchange(ViceMonitor& monitor, uint8_t command, std::span<const uint8_t> body) {
    const uint32_t id = ++monitor.last_id;
    std::vector<uint8_t> frame;
    frame.reserve(11 + body.size());
    frame.push_back(start_marker);
    frame.push_back(protocol_version);
    put_u32(frame, uint32_t(body.size()));
    put_u32(frame, id);
    frame.push_back(command);
    frame.insert(frame.end(), body.begin(), body.end());
    if (auto sent = send_whole(monitor.stream, frame); !sent) return std::unexpected(sent.error());

    const Clock::time_point deadline = Clock::now() + monitor.timeouts.exchange;
    for (;;) {
        std::array<uint8_t, 12> header{};
        if (auto got = read_exact(monitor.stream, header, deadline); !got) {
            if (!got.error().closed && got.error().code == std::errc::timed_out)
                return std::unexpected(RunError::message(fmt::format(
                    "VICE's monitor didn't answer (it sent nothing but other messages for {} ms)",
                    monitor.timeouts.exchange.count())));
            return std::unexpected(
                RunError::message(fmt::format("VICE's monitor didn't answer ({})", failure_text(got.error()))));
        }
        if (header[0] != start_marker)
            return std::unexpected(RunError::message("that port doesn't speak VICE's binary monitor protocol"));
        const uint32_t length = get_u32(&header[2]);
        if (length > monitor_body_limit)
            return std::unexpected(RunError::message(fmt::format(
                "VICE's monitor announced a reply of {} bytes, far more than any answer it gives", length)));
        MonitorReply reply;
        reply.response_type = header[6];
        reply.error_code = header[7];
        reply.body.resize(length);
        if (auto got = read_exact(monitor.stream, reply.body, deadline); !got)
            return std::unexpected(failure_error(got.error()));
        if (get_u32(&header[8]) == id) return reply;
    }
}

RunResult<std::vector<uint8_t>> monitor_request(ViceMonitor& monitor, uint8_t command,
                                                std::span<const uint8_t> body, std::string_view name) {
    auto reply = monitor_exchange(monitor, command, body);
    if (!reply) return std::unexpected(reply.error());
    if (reply->error_code != 0)
        return std::unexpected(
            RunError::message(fmt::format("VICE's monitor refused {} (error {:#04x})", name, reply->error_code)));
    return std::move(reply->body);
}

namespace {

RunResult<void> bodiless(ViceMonitor& monitor, uint8_t command, std::string_view name) {
    auto reply = monitor_request(monitor, command, {}, name);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

}  // namespace

RunResult<void> monitor_ping(ViceMonitor& monitor) { return bodiless(monitor, 0x81, "ping"); }
RunResult<void> monitor_exit(ViceMonitor& monitor) { return bodiless(monitor, 0xAA, "exit"); }
RunResult<void> monitor_quit(ViceMonitor& monitor) { return bodiless(monitor, 0xBB, "quit"); }

RunResult<uint64_t> monitor_resource_int(ViceMonitor& monitor, std::string_view name) {
    // A resource name is sent with a one-byte length; the names asked for
    // here are short, but a longer one must not wrap into another name.
    if (name.size() > 255)
        return std::unexpected(RunError::message(fmt::format("{} isn't an integer resource", name)));
    std::vector<uint8_t> body;
    body.push_back(uint8_t(name.size()));
    body.insert(body.end(), name.begin(), name.end());
    auto reply = monitor_request(monitor, 0x51, body, "resource get");
    if (!reply) return std::unexpected(reply.error());
    const std::vector<uint8_t>& bytes = *reply;
    if (bytes.empty() || bytes[0] != 1)
        return std::unexpected(RunError::message(fmt::format("{} isn't an integer resource", name)));
    if (bytes.size() < 2)
        return std::unexpected(RunError::message(fmt::format("VICE's answer for {} ends before its value", name)));
    const size_t count = bytes[1];
    if (count > 8)
        return std::unexpected(RunError::message(
            fmt::format("VICE's answer for {} holds a {}-byte number, longer than any resource", name, count)));
    if (bytes.size() < 2 + count)
        return std::unexpected(RunError::message(fmt::format("VICE's answer for {} ends before its value", name)));
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value |= uint64_t(bytes[2 + i]) << (8 * i);
    return value;
}

RunResult<void> monitor_autostart(ViceMonitor& monitor, const std::filesystem::path& program, uint8_t run) {
    const std::string text = repair_utf8(program.string());
    if (text.size() >= 256)
        return std::unexpected(RunError::message("the program's path is longer than VICE's monitor takes (255)"));
    std::vector<uint8_t> body{run, 0x00, 0x00, uint8_t(text.size())};
    body.insert(body.end(), text.begin(), text.end());
    auto reply = monitor_request(monitor, 0xDD, body, "autostart");
    if (!reply) return std::unexpected(reply.error());
    return {};
}

}  // namespace zentaril
