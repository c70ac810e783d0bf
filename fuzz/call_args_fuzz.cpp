// libFuzzer target over the call-argument header reader (header_text,
// percent_decode, parse_call_args). Besides not crashing: decoding never
// lengthens the text, and the arguments are refused, null (no text), or an
// object that writes out and parses back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/call_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string_view header = zentaril_api::header_text(raw);
    if (!header.empty() && header != raw) std::abort();
    if (zentaril_api::percent_decode(raw).size() > raw.size()) std::abort();
    const auto args = zentaril_api::parse_call_args(raw);
    if (!args) {
        if (args.error().empty()) std::abort();
        return 0;
    }
    if (args->is_null() != raw.empty()) std::abort();
    if (!args->is_null()) {
        if (!args->is_object()) std::abort();
        const zentaril_api::Json again = zentaril_api::Json::parse(args->dump());
        if (again != *args) std::abort();
    }
    return 0;
}
