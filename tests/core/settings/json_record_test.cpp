#include "core/settings/json_kinds.h"
#include "core/settings/json_value.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace zentaril {

// A record shaped like a sprite pin, written the way every settings record
// is described: its name, its fields in declaration order and which of them
// are required. Nothing else is needed to read it from text, bytes and values.
struct TestPin {
    int32_t x = 0;
    int32_t y = 0;
    PinKind kind = PinKind::automatic;
    std::optional<uint8_t> own;
    uint32_t id = 0;
    friend bool operator==(const TestPin&, const TestPin&) = default;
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

// A record with a default in front of a required field, nested records, a
// list of records and a 16-bit field.
struct TestSheet {
    uint8_t clear = 0;
    std::string name;
    std::array<uint8_t, 4> colors{1, 2, 3, 4};
    std::vector<TestPin> pins;
    std::optional<TestPin> lead;
    uint16_t free = 0;
    friend bool operator==(const TestSheet&, const TestSheet&) = default;
};

template <>
struct JsonRecord<TestSheet> {
    static constexpr std::string_view name = "Sheet";
    static constexpr auto fields() {
        return std::tuple{
            json_field("clear", &TestSheet::clear),
            json_field("name", &TestSheet::name, JsonNeed::required),
            json_field("colors", &TestSheet::colors),
            json_field("pins", &TestSheet::pins),
            json_field("lead", &TestSheet::lead),
            json_field("free", &TestSheet::free)};
    }
};

namespace {

std::span<const uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Reads `doc` as T from text, bytes and (when it parses) a parsed value; the
// text and bytes outcomes must agree; returns the text outcome and the
// value outcome.
template <typename T>
struct Outcomes {
    JsonResult<T> text;
    JsonResult<T> value;
};
template <typename T>
Outcomes<T> read_all(std::string_view doc) {
    auto text = read_json_text<T>(doc);
    auto bytes = read_json_bytes<T>(as_bytes(doc));
    EXPECT_EQ(text.has_value(), bytes.has_value()) << doc;
    if (!text && !bytes) {
        EXPECT_EQ(text.error(), bytes.error()) << doc;
    }
    auto parsed = parse_json_value(doc);
    JsonResult<T> value = parsed ? json_read<T>(*parsed)
                                 : JsonResult<T>(std::unexpected(JsonReadError{"unparsed"}));
    return {std::move(text), std::move(value)};
}

template <typename T>
std::string shown(const JsonResult<T>& r) {
    return r ? "ok" : r.error().to_string();
}

TEST(JsonRecordExample, ReadsFromEverySource) {
    auto r = read_all<TestPin>(R"({"x": 3, "y": -4, "kind": "mc", "own": 7})");
    ASSERT_TRUE(r.text) << r.text.error().to_string();
    EXPECT_EQ(*r.text, (TestPin{3, -4, PinKind::mc, 7, 0}));
    ASSERT_TRUE(r.value);
    EXPECT_EQ(*r.value, *r.text);
}

struct RecordCase {
    const char* name;
    const char* doc;
    const char* text;   // the outcome from text and bytes
    const char* value;  // the outcome from the parsed value
};

TEST(JsonRecordForms, ObjectAndArrayForms) {
    const RecordCase cases[] = {
        {"keys in any order", R"({"id": 9, "y": 2, "x": 1})", "ok", "ok"},
        {"missing required", R"({"y": 1})", "missing field `x` at line 1 column 8",
         "missing field `x`"},
        {"first missing in declaration order", R"({"id": 1})",
         "missing field `x` at line 1 column 9", "missing field `x`"},
        {"duplicate", R"({"x":1,"y":2,"x":3})", "duplicate field `x` at line 1 column 16", "ok"},
        {"unknown keys of any depth", R"({"x":1,"q":[{"a":[1,{"b":null}]},"s"],"y":2,"r":{}})",
         "ok", "ok"},
        {"unknown key with bad syntax", R"({"x":1,"q":[1,],"y":2})",
         "trailing comma at line 1 column 15", "unparsed"},
        {"unknown key repeated", R"({"x":1,"q":1,"q":2,"y":2})", "ok", "ok"},
        {"escaped key", R"({"\u0078":1,"y":2})", "ok", "ok"},
        {"keys match by exact case", R"({"X":1,"y":2})", "missing field `x` at line 1 column 13",
         "missing field `x`"},
        {"short array", "[1]", "invalid length 1, expected struct Pin with 5 elements at line 1 column 3",
         "invalid length 1, expected struct Pin with 5 elements"},
        {"empty array", "[ ]", "invalid length 0, expected struct Pin with 5 elements at line 1 column 3",
         "invalid length 0, expected struct Pin with 5 elements"},
        {"array with the required fields", "[1, 2]", "ok", "ok"},
        {"full array", R"([1, 2, "hires", null, 7])", "ok", "ok"},
        {"array one too long", R"([1, 2, "hires", null, 7, 8])",
         "trailing characters at line 1 column 26",
         "invalid length 6, expected fewer elements in array"},
        {"array with trailing comma", R"([1, 2, "hires", null, 7,])",
         "trailing comma at line 1 column 25", "unparsed"},
        {"array without comma", R"([1, 2, "hires", null, 7 8])",
         "trailing characters at line 1 column 25", "unparsed"},
        {"null", "null", "invalid type: null, expected struct Pin at line 1 column 4",
         "invalid type: null, expected struct Pin"},
        {"number", "5", "invalid type: integer `5`, expected struct Pin at line 1 column 1",
         "invalid type: integer `5`, expected struct Pin"},
        {"string", R"( "p")", "invalid type: string \"p\", expected struct Pin at line 1 column 4",
         "invalid type: string \"p\", expected struct Pin"},
        {"bad field value", R"({"x": true, "y": 1})",
         "invalid type: boolean `true`, expected i32 at line 1 column 10",
         "invalid type: boolean `true`, expected i32"},
        // A wrong-kind array or object is reported just before its bracket.
        {"array for a number", R"({"x": [1], "y": 1})",
         "invalid type: sequence, expected i32 at line 1 column 6",
         "invalid type: sequence, expected i32"},
        {"object for a number", R"({"x":{}, "y": 1})",
         "invalid type: map, expected i32 at line 1 column 5", "invalid type: map, expected i32"},
        {"bad enumeration", R"({"x":1,"y":2,"kind":"MC"})",
         "unknown variant `MC`, expected one of `auto`, `hires`, `mc` at line 1 column 24",
         "unknown variant `MC`, expected one of `auto`, `hires`, `mc`"},
        {"error on the third line", "{\n\"x\": 1,\n\"y\": 1.5}",
         "invalid type: floating point `1.5`, expected i32 at line 3 column 8",
         "invalid type: floating point `1.5`, expected i32"},
        // Text reads members in the order written, a value in key order.
        {"first bad key", R"({"y": "b", "x": "a"})",
         "invalid type: string \"b\", expected i32 at line 1 column 9",
         "invalid type: string \"a\", expected i32"},
        {"EOF", "", "EOF while parsing a value at line 1 column 0", "unparsed"},
        {"trailing text", R"({"x":1,"y":2} x)", "trailing characters at line 1 column 15", "unparsed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_all<TestPin>(c.doc);
        EXPECT_EQ(shown(r.text), c.text);
        EXPECT_EQ(r.value ? std::string("ok") : r.value.error().to_string(), c.value);
    }
}

TEST(JsonRecordForms, DefaultsNestingAndSmallIntegers) {
    const RecordCase cases[] = {
        {"required after a default", "[]", "invalid length 1, expected struct Sheet with 6 elements at line 1 column 2",
         "invalid length 1, expected struct Sheet with 6 elements"},
        {"only the name", R"({"name": "s"})", "ok", "ok"},
        {"nested records", R"({"name":"s","pins":[[1,2],{"x":3,"y":4}],"lead":null})", "ok", "ok"},
        {"nested error keeps its place", "{\"name\":\"s\",\n\"pins\":[[1,2],{\"x\":3}]}",
         "missing field `y` at line 2 column 21", "missing field `y`"},
        {"short fixed array", R"({"name":"s","colors":[1,2,3]})",
         "invalid length 3, expected an array of length 4 at line 1 column 28",
         "invalid length 3, expected an array of length 4"},
        {"long fixed array", R"({"name":"s","colors":[1,2,3,4,5]})",
         "trailing characters at line 1 column 31",
         "invalid length 5, expected fewer elements in array"},
        {"fixed array not an array", R"({"name":"s","colors":4})",
         "invalid type: integer `4`, expected an array of length 4 at line 1 column 22",
         "invalid type: integer `4`, expected an array of length 4"},
        {"list not an array", R"({"name":"s","pins":5})",
         "invalid type: integer `5`, expected a sequence at line 1 column 20",
         "invalid type: integer `5`, expected a sequence"},
        {"u16 at its top", R"({"name":"s","free":65535})", "ok", "ok"},
        {"u16 beyond", R"({"name":"s","free":65536})",
         "invalid value: integer `65536`, expected u16 at line 1 column 24",
         "invalid value: integer `65536`, expected u16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_all<TestSheet>(c.doc);
        EXPECT_EQ(shown(r.text), c.text);
        EXPECT_EQ(shown(r.value), c.value);
    }
    auto sheet = read_json_text<TestSheet>(R"({"name":"s","pins":[[1,2],{"x":3,"y":4}],"free":21})");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->colors, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    ASSERT_EQ(sheet->pins.size(), 2u);
    EXPECT_EQ(sheet->pins[1].y, 4);
    EXPECT_EQ(sheet->free, 21u);
    EXPECT_FALSE(sheet->lead);
}

// One field of each kind, read through a one-field record so that positions
// and the value source are exercised the same way a record does.
template <typename V>
struct One {
    V v{};
};
}  // namespace

template <typename V>
struct JsonRecord<One<V>> {
    static constexpr std::string_view name = "One";
    static constexpr auto fields() { return std::tuple{json_field("v", &One<V>::v)}; }
};

namespace {

struct KindCase {
    const char* value;  // the JSON of the field
    const char* outcome;
    const char* value_outcome = nullptr;  // from a parsed value, when it differs
};

template <typename V>
void check_kind(const char* kind, std::initializer_list<KindCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << kind << " given " << c.value);
        const std::string doc = std::string("{\"v\":") + c.value + "}";
        auto r = read_all<One<V>>(doc);
        // Positions are checked by the other tables; here the message.
        EXPECT_EQ(r.text ? std::string("ok") : r.text.error().message, c.outcome);
        if (r.value || r.value.error().message != "unparsed") {
            EXPECT_EQ(r.value ? std::string("ok") : r.value.error().message,
                      c.value_outcome ? c.value_outcome : c.outcome);
        }
    }
}

TEST(JsonKinds, IntegersFloatsAndTheirMessages) {
    check_kind<uint8_t>("u8", {{"255", "ok"},
                               {"0", "ok"},
                               {"256", "invalid value: integer `256`, expected u8"},
                               {"-1", "invalid value: integer `-1`, expected u8"},
                               {"-0", "invalid type: floating point `-0.0`, expected u8"},
                               {"1e2", "invalid type: floating point `100.0`, expected u8"},
                               {"5.0", "invalid type: floating point `5.0`, expected u8"},
                               {"\"5\"", "invalid type: string \"5\", expected u8"},
                               {"null", "invalid type: null, expected u8"}});
    check_kind<uint32_t>("u32", {{"4294967295", "ok"},
                                 {"4294967296", "invalid value: integer `4294967296`, expected u32"},
                                 {"5e0", "invalid type: floating point `5.0`, expected u32"}});
    check_kind<int32_t>("i32", {{"-2147483648", "ok"},
                                {"2147483647", "ok"},
                                {"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
                                {"2147483648", "invalid value: integer `2147483648`, expected i32"},
                                {"false", "invalid type: boolean `false`, expected i32"}});
    check_kind<size_t>("usize", {{"18446744073709551615", "ok"},
                                 {"18446744073709551616",
                                  "invalid type: floating point `18446744073709552000.0`, expected usize"},
                                 {"-1", "invalid value: integer `-1`, expected usize"},
                                 {"-9223372036854775808",
                                  "invalid value: integer `-9223372036854775808`, expected usize"}});
    check_kind<float>("f32", {{"2", "ok"}, {"1e39", "ok"}, {"-0.0", "ok"},
                              {"\"x\"", "invalid type: string \"x\", expected f32"},
                              {"[]", "invalid type: sequence, expected f32"}});
    check_kind<double>("f64", {{"1e308", "ok"}, {"-5", "ok"},
                               {"1e309", "number out of range"},
                               {"true", "invalid type: boolean `true`, expected f64"}});
    check_kind<bool>("bool", {{"true", "ok"}, {"false", "ok"},
                              {"1", "invalid type: integer `1`, expected a boolean"},
                              {"tru", "expected ident"},
                              {"\"true\"", "invalid type: string \"true\", expected a boolean"}});
    check_kind<std::string>("string", {{"\"a\\tb\"", "ok"},
                                       {"true", "invalid type: boolean `true`, expected a string"},
                                       {"null", "invalid type: null, expected a string"},
                                       {"{}", "invalid type: map, expected a string"}});
    check_kind<std::optional<uint8_t>>("optional u8", {{"null", "ok"}, {"7", "ok"},
                                                       {"nul", "expected ident"},
                                                       {"300", "invalid value: integer `300`, expected u8"}});
    check_kind<std::pair<size_t, size_t>>(
        "pair", {{"[1,2]", "ok"},
                 {"[1]", "invalid length 1, expected a tuple of size 2"},
                 {"[1,2,3]", "trailing characters", "invalid length 3, expected fewer elements in array"},
                 {"{}", "invalid type: map, expected a tuple of size 2"}});
    check_kind<std::array<bool, 16>>(
        "array of 16",
        {{"[true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true]", "ok"},
         {"[true,true,true,true,true,true,true,true,true,true,true,true,true,true,true]",
          "invalid length 15, expected an array of length 16"},
         {"[true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true]",
          "trailing characters", "invalid length 17, expected fewer elements in array"},
         {"true", "invalid type: boolean `true`, expected an array of length 16"}});
    check_kind<nlohmann::json>("any value", {{"null", "ok"}, {"[1,{\"a\":\"b\"}]", "ok"}, {"-0.5", "ok"}});
}

TEST(JsonKinds, FloatValuesAreRoundedAsDocumented) {
    auto f32 = [](std::string_view doc) { return *read_json_text<float>(doc); };
    EXPECT_EQ(f32("2"), 2.0f);
    EXPECT_EQ(f32("0.1"), static_cast<float>(0.1));
    EXPECT_EQ(f32("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(f32("-1e39"), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::signbit(f32("-0.0")));
    EXPECT_TRUE(std::signbit(f32("-0")));
    // Just under half a step above the largest float still rounds down to it;
    // from the halfway point on it is infinity.
    EXPECT_EQ(f32("3.4028235677973362e38"), FLT_MAX);
    EXPECT_EQ(f32("3.4028235677973366e38"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(f32("16777217"), 16777216.0f);
    EXPECT_EQ(f32("-9223372036854775808"), -9223372036854775808.0f);
    EXPECT_EQ(*read_json_text<double>("9007199254740993"), 9007199254740992.0);
    EXPECT_EQ(*json_read<float>(nlohmann::json(1e39)), std::numeric_limits<float>::infinity());
    EXPECT_EQ(*json_read<double>(nlohmann::json(-3)), -3.0);
}

TEST(JsonKinds, ValuesMadeByCodeCountByTheirSign) {
    // nlohmann stores json(5) as a signed integer; it is still a
    // non-negative integer for every reader.
    EXPECT_EQ(*json_read<uint8_t>(nlohmann::json(5)), 5);
    EXPECT_EQ(json_read<uint8_t>(nlohmann::json(-5)).error().message,
              "invalid value: integer `-5`, expected u8");
    EXPECT_EQ(json_read<int32_t>(nlohmann::json(uint64_t{1} << 40)).error().message,
              "invalid value: integer `1099511627776`, expected i32");
}

TEST(JsonKinds, StandaloneReadersLeaveThePositionBehindTheValue) {
    JsonTextReader text("  -12 , true, null, \"n\"");
    EXPECT_EQ(*i32_from_json(text), -12);
    EXPECT_EQ(text.peek_token(), ',');
    text.bump();
    EXPECT_EQ(*bool_from_json(text), true);
    text.bump();
    EXPECT_EQ(*opt_u8_from_json(text), std::nullopt);
    text.bump();
    EXPECT_EQ(*opt_string_from_json(text), std::optional<std::string>("n"));
    EXPECT_TRUE(text.end());

    JsonBytesReader bytes(std::string_view("\"\xff\""));
    EXPECT_EQ(string_from_json_bytes(bytes).error().to_string(),
              "invalid unicode code point at line 1 column 3");
    JsonBytesReader number(std::string_view("1.5"));
    EXPECT_EQ(*f32_from_json_bytes(number), 1.5f);
    JsonTextReader any("null");
    EXPECT_EQ(*opt_json_value_from_json(any), std::nullopt);
    EXPECT_EQ(u32_from_value(nlohmann::json(-1)).error().to_string(),
              "invalid value: integer `-1`, expected u32");
}

}  // namespace
}  // namespace zentaril
