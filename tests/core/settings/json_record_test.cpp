#include "core/settings/json_record.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zentaril {

// A record shaped like a sprite pin, the way every settings record is
// described: the fields in declaration order, two of them required.
struct TestPin {
    int32_t x = 0;
    int32_t y = 0;
    PinKind kind = PinKind::automatic;
    std::optional<uint8_t> own;
    uint32_t id = 0;
};

template <>
struct JsonRecord<TestPin> {
    static constexpr std::string_view name = "Pin";
    static TestPin defaults() { return {}; }
    static constexpr auto fields() {
        return std::tuple{json_field("x", &TestPin::x, JsonNeed::required),
                          json_field("y", &TestPin::y, JsonNeed::required),
                          json_field("kind", &TestPin::kind), json_field("own", &TestPin::own),
                          json_field("id", &TestPin::id)};
    }
};

namespace {

TEST(JsonRecordExample, ReadsFromEverySource) {
    auto text = read_json_text<TestPin>(R"({"x": 3, "y": -4, "kind": "mc", "own": 7})");
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(text->x, 3);
    EXPECT_EQ(text->y, -4);
    EXPECT_EQ(text->kind, PinKind::mc);
    EXPECT_EQ(text->own, 7);

    auto missing = read_json_text<TestPin>(R"({"y": 1})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "missing field `x` at line 1 column 8");

    auto value = read_json_value<TestPin>(nlohmann::json::parse(R"([1])"));
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().to_string(), "invalid length 1, expected struct Pin with 5 elements");
}

}  // namespace
}  // namespace zentaril
