#pragma once
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_error.h"

namespace zentaril {

// The minimal HTTP/1.1 client that Ultimate devices are talked to with: one
// request a connection, "Connection: close", the whole answer read into
// memory, every failure a sentence saying what to check.

// The address the user typed, taken apart: white space, leading "http://"
// and trailing "/" dropped; "host:port" with a 16-bit port, else port 80.
// An address with more than one ":" is an IPv6 literal on port 80, and
// "[literal]:port" is read with its brackets.
struct DeviceAddress {
    std::string host;
    uint16_t port = 80;
    bool ipv6_literal = false;
};
[[nodiscard]] DeviceAddress parse_device_address(std::string_view text);

// A text from the user or a device as one line of a message: line breaks
// and other control characters at both ends are dropped, and each run of
// them inside becomes one space, so a message never carries a device's or
// an address's CR LF into the page.
[[nodiscard]] std::string one_line(std::string_view text);

struct HttpResponse {
    uint16_t status = 0;  // 0 when the status line can't be read
    std::vector<uint8_t> body;
};

// What a request may cost beyond its per-read time-out: an answer larger
// than `max_bytes` or still arriving after `deadline` is given up on, so a
// device that trickles or never stops can't hold the command for ever.
struct HttpLimits {
    size_t max_bytes = 4u << 20;
    std::chrono::milliseconds deadline{30000};
    std::chrono::milliseconds connect{4000};
};

// The head and body of a response as received, chunked bodies decoded. A
// chunked body that breaks off (a chunk cut short, a size line that does
// not read, no last chunk), and a body shorter than its Content-Length, is
// the message that says so: the answer is not the device's whole answer.
[[nodiscard]] RunResult<HttpResponse> parse_response(std::span<const uint8_t> bytes, std::string_view host);

// Sends the request to the device and returns the body of a 200 answer;
// any other status, and every failure on the way, is the message for it.
// `timeout` is each read's and each send's.
[[nodiscard]] RunResult<std::vector<uint8_t>> http_request(std::string_view address, std::string_view method,
                                                           std::string_view path, std::span<const uint8_t> body,
                                                           std::chrono::seconds timeout,
                                                           const HttpLimits& limits = {});

}  // namespace zentaril
