// libFuzzer target over what a C64 Ultimate sends back: the HTTP response
// reader and the check of the JSON answer (built and run by scripts/fuzz,
// under AddressSanitizer and UndefinedBehaviorSanitizer).
//
// Besides not crashing, every input must keep these promises, written as
// what must hold of any answer rather than as the reader's sentences:
// - without a head the answer is the no-response failure;
// - with a head, a failure is always a broken-off answer;
// - a body is never longer than what followed the head;
// - a head that announces a plain Content-Length (and no transfer coding)
//   gives exactly that many bytes, or, when fewer followed, a failure.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "run/http_client.h"
#include "run/ultimate.h"

namespace {

// The length the head's first Content-Length line gives, where it is plain
// digits that fit: the one case whose answer this target knows on its own.
// Any head that names a transfer coding is left to the other promises.
std::optional<uint64_t> plain_content_length(std::string_view head) {
    std::string lower(head);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("transfer-encoding") != std::string::npos) return std::nullopt;
    for (size_t start = 0; start <= lower.size();) {
        size_t end = lower.find('\n', start);
        if (end == std::string::npos) end = lower.size();
        std::string_view line(lower.data() + start, end - start);
        start = end + 1;
        if (!line.starts_with("content-length:")) continue;
        line.remove_prefix(15);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.empty() || line.size() > 18) return std::nullopt;
        uint64_t value = 0;
        for (const char c : line) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + uint64_t(c - '0');
        }
        return value;
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto response = zentaril::parse_response(bytes, "u64");
    const size_t head_end = text.find("\r\n\r\n");
    if (head_end == std::string_view::npos) {
        if (response || response.error().text != "u64 sent no HTTP response") std::abort();
    } else {
        const size_t followed = size - head_end - 4;
        if (!response && !response.error().text.starts_with("u64 broke off its answer: ")) std::abort();
        if (response && response->body.size() > followed) std::abort();
        if (const auto length = plain_content_length(text.substr(0, head_end))) {
            if (*length > followed ? bool(response) : !response || response->body.size() != *length)
                std::abort();
        }
    }
    (void)zentaril::ultimate_check_reply(bytes, "u64");
    (void)zentaril::parse_device_address(text);
    return 0;
}
