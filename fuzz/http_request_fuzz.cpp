// libFuzzer target over the HTTP request reader (parse_request). Besides
// not crashing: a head lies inside the bytes, its body within the limit,
// and the head's own bytes read as the same head; a start of the bytes is
// never refused where the whole is taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "app/server/http_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zentaril_app;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const ParsedRequest parsed = parse_request(bytes);
    const auto* head = std::get_if<RequestHead>(&parsed);
    if (!head) {
        if (const auto* refused = std::get_if<RequestRefusal>(&parsed); refused && refused->why.empty())
            std::abort();
        return 0;
    }
    if (head->head_bytes == 0 || head->head_bytes > size || head->head_bytes > max_header_bytes)
        std::abort();
    if (head->body_bytes > max_body_bytes) std::abort();
    const ParsedRequest again = parse_request(bytes.substr(0, head->head_bytes));
    const auto* same = std::get_if<RequestHead>(&again);
    if (!same || same->head_bytes != head->head_bytes || same->request.headers != head->request.headers ||
        same->request.target != head->request.target)
        std::abort();
    const ParsedRequest start = parse_request(bytes.substr(0, head->head_bytes / 2));
    if (!std::holds_alternative<std::monostate>(start)) std::abort();
    return 0;
}
