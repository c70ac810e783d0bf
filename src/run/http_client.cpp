#include "run/http_client.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fmt/core.h>

#include "core/utf8.h"
#include "platform/os_error.h"
#include "run/send_whole.h"
#include "platform/tcp_stream.h"

namespace zentaril {
namespace {

using Clock = TcpStream::Clock;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// An unsigned number in `base`, with an optional leading "+", no larger
// than `limit`.
std::optional<uint64_t> read_unsigned(std::string_view text, int base, uint64_t limit) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        if (value > (limit - uint64_t(digit)) / uint64_t(base)) return std::nullopt;
        value = value * uint64_t(base) + uint64_t(digit);
    }
    return value;
}

std::string_view as_text(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

size_t find_head_end(std::span<const uint8_t> bytes) {
    const std::string_view text = as_text(bytes);
    const size_t at = text.find("\r\n\r\n");
    return at;
}

// The length the first "content-length:" line of a lower-case head gives.
std::optional<uint64_t> content_length(const std::string& lower_head) {
    size_t start = 0;
    while (start <= lower_head.size()) {
        size_t end = lower_head.find('\n', start);
        if (end == std::string::npos) end = lower_head.size();
        std::string_view line(lower_head.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() >= 15 && line.starts_with("content-length:"))
            return read_unsigned(trim(line.substr(15)), 10, UINT64_MAX);
        start = end + 1;
    }
    return std::nullopt;
}

// The chunks' bytes, or nothing when the body breaks off before its last
// chunk (whose size is 0).
std::optional<std::vector<uint8_t>> decode_chunks(std::span<const uint8_t> raw) {
    std::vector<uint8_t> body;
    size_t at = 0;
    for (;;) {
        if (raw.size() - at < 2) return std::nullopt;
        const std::string_view rest = as_text(raw.subspan(at));
        const size_t line_end = rest.find("\r\n");
        if (line_end == std::string_view::npos) return std::nullopt;
        std::string_view size_line = rest.substr(0, line_end);
        size_line = trim(size_line.substr(0, size_line.find(';')));
        const auto size = read_unsigned(size_line, 16, UINT64_MAX);
        if (!size) return std::nullopt;
        if (*size == 0) return body;
        const size_t data_at = line_end + 2;
        if (rest.size() - data_at < *size) return std::nullopt;
        body.insert(body.end(), raw.begin() + ptrdiff_t(at + data_at),
                    raw.begin() + ptrdiff_t(at + data_at + *size));
        at += std::min(rest.size(), data_at + size_t(*size) + 2);
    }
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

std::string connect_failure(const DeviceAddress& address, const std::error_code& error,
                            std::chrono::milliseconds timeout) {
    if (error == std::errc::connection_refused)
        return fmt::format("{} refused the connection: is that the Ultimate (its web server on, port {})?",
                           one_line(address.host), address.port);
    if (error == std::errc::timed_out)
        return fmt::format(
            "no answer from {} within {:.1f} s: is the Ultimate switched on, on the network, and is that its address?",
            one_line(address.host), double(timeout.count()) / 1000.0);
    return fmt::format("couldn't reach {}:{}: {}", one_line(address.host), address.port, os_error_text(error));
}

// The system's words for a first read that failed. A socket whose own
// receive time-out runs out reports it as "try again" on Linux, which reads
// as though the device were busy; it is a time-out, so it gets the
// time-out's text, as the system words one elsewhere.
std::string first_read_failure_text(const std::error_code& error) {
    if (error == std::errc::resource_unavailable_try_again || error == std::errc::operation_would_block)
        return os_error_text(std::error_code(ETIMEDOUT, std::system_category()));
    return os_error_text(error);
}

}  // namespace

std::string one_line(std::string_view text) {
    while (!text.empty() && is_control(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_control(text.back())) text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (!is_control(text[i])) {
            out.push_back(text[i]);
            continue;
        }
        while (i + 1 < text.size() && is_control(text[i + 1])) ++i;
        out.push_back(' ');
    }
    return out;
}

DeviceAddress parse_device_address(std::string_view text) {
    text = trim(text);
    while (text.starts_with("http://")) text.remove_prefix(7);
    while (text.ends_with("/")) text.remove_suffix(1);
    DeviceAddress address;
    if (text.starts_with("[")) {
        // "[literal]" or "[literal]:port", as IPv6 addresses are written in URLs.
        if (const size_t close = text.find(']'); close != std::string_view::npos) {
            address.host = std::string(text.substr(1, close - 1));
            address.ipv6_literal = true;
            const std::string_view after = text.substr(close + 1);
            if (after.starts_with(":"))
                if (auto port = read_unsigned(after.substr(1), 10, UINT16_MAX)) address.port = uint16_t(*port);
            return address;
        }
    }
    // Two colons or more can only be an IPv6 literal, whose last group is no port.
    if (std::count(text.begin(), text.end(), ':') > 1) {
        address.host = std::string(text);
        address.ipv6_literal = true;
        return address;
    }
    if (const size_t colon = text.rfind(':'); colon != std::string_view::npos)
        if (auto port = read_unsigned(text.substr(colon + 1), 10, UINT16_MAX)) {
            address.host = std::string(text.substr(0, colon));
            address.port = uint16_t(*port);
            return address;
        }
    address.host = std::string(text);
    return address;
}

RunResult<HttpResponse> parse_response(std::span<const uint8_t> bytes, std::string_view host) {
    const size_t head_end = find_head_end(bytes);
    if (head_end == std::string_view::npos)
        return std::unexpected(RunError::message(fmt::format("{} sent no HTTP response", one_line(host))));
    const std::string head = repair_utf8(as_text(bytes.first(head_end)));
    HttpResponse response;

    // The status is the word after the protocol's.
    std::string_view rest = head;
    for (int word = 0; word < 2; ++word) {
        while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
        size_t end = 0;
        while (end < rest.size() && !is_blank(rest[end])) ++end;
        if (word == 1 && end > 0)
            if (auto status = read_unsigned(rest.substr(0, end), 10, UINT16_MAX)) response.status = uint16_t(*status);
        rest.remove_prefix(end);
    }

    const std::span<const uint8_t> raw = bytes.subspan(head_end + 4);
    const std::string lower = lower_ascii(head);
    if (lower.find("transfer-encoding: chunked") != std::string::npos) {
        auto body = decode_chunks(raw);
        if (!body)
            return std::unexpected(RunError::message(
                fmt::format("{} broke off its answer: the chunked body ends before its last chunk", one_line(host))));
        response.body = std::move(*body);
    } else if (auto length = content_length(lower)) {
        // A device that closes before it has sent what it announced has not
        // given its whole answer, and a run it acknowledged so may not have
        // happened: that is a failure, as a chunked body that breaks off is.
        if (*length > raw.size())
            return std::unexpected(RunError::message(
                fmt::format("{} broke off its answer: the body ends after {} of the {} bytes it announced",
                            one_line(host), raw.size(), *length)));
        response.body.assign(raw.begin(), raw.begin() + ptrdiff_t(*length));
    } else {
        response.body.assign(raw.begin(), raw.end());
    }
    return response;
}

RunResult<std::vector<uint8_t>> http_request(std::string_view address_text, std::string_view method,
                                             std::string_view path, std::span<const uint8_t> body,
                                             std::chrono::seconds timeout, const HttpLimits& limits) {
    const DeviceAddress address = parse_device_address(address_text);
    auto resolved = resolve_first_address(address.host, address.port);
    if (!resolved)
        return std::unexpected(RunError::message(
            fmt::format("{}: not a known host or address ({})", one_line(address.host), resolved.error())));
    if (!*resolved) return std::unexpected(RunError::message(fmt::format("{}: no address", one_line(address.host))));

    auto connected = TcpStream::connect(**resolved, limits.connect);
    if (!connected) return std::unexpected(RunError::message(connect_failure(address, connected.error(), limits.connect)));
    TcpStream& stream = *connected;
    stream.set_send_timeout(timeout);
    stream.set_receive_timeout(timeout);

    const std::string host_header = address.ipv6_literal ? "[" + address.host + "]" : address.host;
    std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n", method, path, host_header);
    if (!body.empty() || method != "GET")
        head += fmt::format("Content-Type: application/octet-stream\r\nContent-Length: {}\r\n", body.size());
    head += "\r\n";
    if (auto sent = send_whole(stream, std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size())); !sent)
        return std::unexpected(sent.error());
    if (auto sent = send_whole(stream, body); !sent) return std::unexpected(sent.error());

    const Clock::time_point deadline = Clock::now() + limits.deadline;
    std::vector<uint8_t> received;
    std::optional<size_t> complete_at;
    std::vector<uint8_t> piece(8192);
    for (;;) {
        if (!complete_at && received.size() >= 4) {
            const size_t head_end = find_head_end(received);
            if (head_end != std::string_view::npos) {
                const std::string lower = lower_ascii(repair_utf8(as_text(std::span(received).first(head_end))));
                if (auto length = content_length(lower); length && *length <= limits.max_bytes)
                    complete_at = head_end + 4 + size_t(*length);
            }
        }
        if (complete_at && received.size() >= *complete_at) break;
        auto got = stream.receive_some(piece, deadline);
        if (!got) {
            if (!received.empty() && got.error() != std::errc::timed_out) break;
            if (got.error() == std::errc::timed_out)
                return std::unexpected(RunError::message(fmt::format(
                    "{} kept the answer coming for {:.1f} s without finishing it", one_line(address.host),
                    double(limits.deadline.count()) / 1000.0)));
            return std::unexpected(RunError::message(fmt::format("{} didn't answer the request ({})",
                                                                 one_line(address.host),
                                                                 first_read_failure_text(got.error()))));
        }
        if (*got == 0) break;
        if (received.size() + *got > limits.max_bytes)
            return std::unexpected(RunError::message(fmt::format(
                "{} sent more than {} KiB in answer: that is no Ultimate's answer", one_line(address.host),
                limits.max_bytes >> 10)));
        received.insert(received.end(), piece.begin(), piece.begin() + ptrdiff_t(*got));
    }
    stream.close();

    auto response = parse_response(received, address.host);
    if (!response) return std::unexpected(response.error());
    if (response->status == 200) return std::move(response->body);
    if (response->status == 403)
        return std::unexpected(RunError::message(
            fmt::format("the Ultimate at {} asks for a password: clear Network Password in its Network Settings",
                        one_line(address_text))));
    return std::unexpected(RunError::message(
        fmt::format("the Ultimate at {} answered {} {} with HTTP {}: {}", one_line(address_text), method, path,
                    response->status, one_line(trim(repair_utf8(as_text(response->body)))))));
}

}  // namespace zentaril
