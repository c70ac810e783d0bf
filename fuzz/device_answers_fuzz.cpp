// libFuzzer target over what a C64 Ultimate sends back: the HTTP response
// reader and the check of the JSON answer (built and run by scripts/fuzz,
// under AddressSanitizer and UndefinedBehaviorSanitizer).
//
// Besides not crashing, every input must keep these promises:
// - a body is never longer than what followed the head;
// - without a head the answer is the no-response message; with one it is a
//   response, or the broken-off sentence of a chunked body that ends early.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "run/http_client.h"
#include "run/ultimate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto response = zentaril::parse_response(bytes, "u64");
    const size_t head_end = text.find("\r\n\r\n");
    if (head_end == std::string_view::npos) {
        if (response || response.error().text != "u64 sent no HTTP response") std::abort();
    } else if (!response &&
               response.error().text != "u64 broke off its answer: the chunked body ends before its last chunk") {
        std::abort();
    }
    if (response && response->body.size() > size - head_end - 4) std::abort();
    (void)zentaril::ultimate_check_reply(bytes, "u64");
    (void)zentaril::parse_device_address(text);
    return 0;
}
