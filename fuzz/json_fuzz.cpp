// libFuzzer target over the JSON text and bytes readers (built and run by
// scripts/fuzz, under AddressSanitizer and UndefinedBehaviorSanitizer).
//
// Besides not crashing, every input must keep these promises:
// - text and bytes read the same way whenever the input is valid UTF-8;
// - a parsed value written out and parsed again is the same value;
// - a record read from text is read the same from the parsed value of that
//   text, when it parses (a text read that succeeds has no repeated known
//   key);
// - every error from text and bytes has a position inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/settings/json_kinds.h"
#include "core/settings/enum_read.h"
#include "core/settings/json_value.h"
#include "core/settings/json_read.h"

namespace zentaril {

struct FuzzPin {
    int32_t x = 0;
    int32_t y = 0;
    PinKind kind = PinKind::automatic;
    std::optional<uint8_t> own;
    uint32_t id = 0;
    friend bool operator==(const FuzzPin&, const FuzzPin&) = default;
};

template <>
struct JsonRecord<FuzzPin> {
    static constexpr std::string_view name = "Pin";
    static constexpr auto fields() {
        return std::tuple{json_field("x", &FuzzPin::x, JsonNeed::required),
                          json_field("y", &FuzzPin::y, JsonNeed::required),
                          json_field("kind", &FuzzPin::kind), json_field("own", &FuzzPin::own),
                          json_field("id", &FuzzPin::id)};
    }
};

struct FuzzRecord {
    std::string name;
    float zoom = 1.0f;
    double turn = 0.0;
    size_t size = 0;
    bool flag = false;
    std::array<uint8_t, 3> rgb{};
    std::pair<size_t, size_t> px{};
    std::vector<FuzzPin> pins;
    std::optional<Clock> clock;
    std::vector<PresetGroup> groups;
    nlohmann::json extra;
    friend bool operator==(const FuzzRecord&, const FuzzRecord&) = default;
};

template <>
struct JsonRecord<FuzzRecord> {
    static constexpr std::string_view name = "Record";
    static constexpr auto fields() {
        return std::tuple{json_field("name", &FuzzRecord::name),
                          json_field("zoom", &FuzzRecord::zoom),
                          json_field("turn", &FuzzRecord::turn),
                          json_field("size", &FuzzRecord::size),
                          json_field("flag", &FuzzRecord::flag),
                          json_field("rgb", &FuzzRecord::rgb),
                          json_field("px", &FuzzRecord::px),
                          json_field("pins", &FuzzRecord::pins),
                          json_field("clock", &FuzzRecord::clock),
                          json_field("groups", &FuzzRecord::groups),
                          json_field("extra", &FuzzRecord::extra)};
    }
};

namespace {

void check_position(const JsonReadError& e, size_t size) {
    if (e.line == 0 || e.column > size) std::abort();
}

// NaN never arises from reading, so == on floats is a fair comparison here.
void check(std::string_view input) {
    const std::span bytes(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    const bool utf8 = is_valid_utf8(input);

    auto from_bytes = parse_json_value_bytes(bytes);
    if (!from_bytes) check_position(from_bytes.error(), input.size());
    if (utf8) {
        auto from_text = parse_json_value(input);
        if (from_text.has_value() != from_bytes.has_value()) std::abort();
        if (from_text) {
            if (*from_text != *from_bytes) std::abort();
            auto again = parse_json_value(from_text->dump());
            if (!again || *again != *from_text) std::abort();
        } else if (from_text.error() != from_bytes.error()) {
            std::abort();
        }
    }

    auto record_bytes = read_json_bytes<FuzzRecord>(bytes);
    if (!record_bytes) check_position(record_bytes.error(), input.size());
    if (utf8) {
        auto record_text = read_json_text<FuzzRecord>(input);
        if (record_text.has_value() != record_bytes.has_value()) std::abort();
        if (record_text) {
            if (!(*record_text == *record_bytes)) std::abort();
            // Skipped members are only scanned, so the whole text may still
            // fail to parse (a lone surrogate in an unknown key's value).
            if (auto parsed = parse_json_value(input)) {
                auto record_value = json_read<FuzzRecord>(*parsed);
                if (!record_value || !(*record_value == *record_text)) std::abort();
            }
        }
    }

    JsonBytesReader enum_reader(input);
    (void)enum_from_stream<Format>(enum_reader);
    if (from_bytes) (void)enum_from_value<Format>(*from_bytes);

    JsonBytesReader skipper(input);
    if (auto skipped = skipper.skip_value(); skipped && skipper.end() && !from_bytes) {
        // A value that skips cleanly may still fail to parse only for UTF-8
        // or surrogate reasons, which skipping does not check.
        const auto& m = from_bytes.error().message;
        if (m != "invalid unicode code point" && m != "lone leading surrogate in hex escape" &&
            m != "unexpected end of hex escape")
            std::abort();
    }
}

}  // namespace
}  // namespace zentaril

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zentaril::check(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
