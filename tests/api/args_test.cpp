#include "api/args.h"

#include <gtest/gtest.h>

namespace zentaril_api {
namespace {

template <typename T>
std::string error_of(const Result<T>& result) {
    return result ? std::string("(no error)") : result.error();
}

TEST(ArgValue, MissingNullAndNonObjectArgumentsAllReadAsNull) {
    EXPECT_TRUE(arg_value(nullptr, "path").is_null());
    EXPECT_TRUE(arg_value(Json::array({1}), "path").is_null());
    EXPECT_TRUE(arg_value(Json(3), "path").is_null());
    EXPECT_TRUE(arg_value(Json{{"Path", "x"}}, "path").is_null());
    EXPECT_EQ(arg_value(Json{{"path", "x"}}, "path"), "x");
}

TEST(DescribeFound, NamesEveryKindOfValue) {
    struct Case { Json value; const char* text; };
    const Case cases[] = {
        {nullptr, "null"},
        {true, "boolean `true`"},
        {false, "boolean `false`"},
        {Json::parse("18446744073709551615"), "integer `18446744073709551615`"},
        {Json::parse("-9223372036854775808"), "integer `-9223372036854775808`"},
        {Json::parse("2.0"), "floating point `2.0`"},
        {Json::parse("-0.0"), "floating point `-0.0`"},
        {Json::parse("0.1"), "floating point `0.1`"},
        {Json::parse("1e2"), "floating point `100.0`"},
        {Json::parse("1.5e-7"), "floating point `0.00000015`"},
        {Json::parse("1e21"), "floating point `1000000000000000000000.0`"},
        {Json::parse("18446744073709551616"), "floating point `18446744073709552000.0`"},
        {Json::parse("123.456"), "floating point `123.456`"},
        {"a\"b\\c\nd", "string \"a\\\"b\\\\c\\nd\""},
        {Json::array(), "sequence"},
        {Json::object(), "map"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe_found(c.value), c.text) << c.value.dump();
}

TEST(ArgReaders, RefuseWithKeyAndReason) {
    const Json args = Json::parse(R"({
        "s": "text", "n": 5, "neg": -1, "f": 2.0, "big": 2147483648, "low": -2147483649,
        "u32big": 4294967296, "b": true, "bs": "yes", "one": [1], "three": [1, 2, 3],
        "map": {}, "pair": [320, 200], "badpair": [1, -2], "badfirst": ["x", 1, 2]
    })");
    EXPECT_EQ(*arg_string(args, "s"), "text");
    EXPECT_EQ(error_of(arg_string(args, "n")), "n: invalid type: integer `5`, expected a string");
    EXPECT_EQ(error_of(arg_string(args, "none")), "none: invalid type: null, expected a string");
    EXPECT_EQ(*arg_opt_string(args, "none"), std::nullopt);
    EXPECT_EQ(error_of(arg_opt_string(args, "b")), "b: invalid type: boolean `true`, expected a string");

    EXPECT_EQ(error_of(arg_path(nullptr)), "path: invalid type: null, expected path string");
    EXPECT_EQ(error_of(arg_path(Json{{"path", 3}})), "path: invalid type: integer `3`, expected path string");
    EXPECT_EQ(*arg_path(Json{{"path", ""}}), std::filesystem::path());
    EXPECT_EQ(*arg_opt_path(args, "vice"), std::nullopt);
    EXPECT_EQ(**arg_opt_path(args, "s"), std::filesystem::path("text"));
    // The system would read the path only up to the zero byte.
    const Json cut_path{{"path", std::string("/tmp/nul\0after.koa", 18)}, {"vice", std::string("x\0", 2)}};
    EXPECT_EQ(error_of(arg_path(cut_path)), "path: a path can't hold a zero byte, and this one does");
    EXPECT_EQ(error_of(arg_opt_path(cut_path, "vice")), "vice: a path can't hold a zero byte, and this one does");

    EXPECT_EQ(*arg_usize(args, "n"), 5u);
    EXPECT_EQ(error_of(arg_usize(args, "neg")), "neg: invalid value: integer `-1`, expected usize");
    EXPECT_EQ(error_of(arg_usize(args, "f")), "f: invalid type: floating point `2.0`, expected usize");
    EXPECT_EQ(error_of(arg_usize(args, "done")), "done: invalid type: null, expected usize");
    EXPECT_EQ(*arg_opt_usize(args, "k"), std::nullopt);
    EXPECT_EQ(error_of(arg_opt_usize(args, "s")), "s: invalid type: string \"text\", expected usize");

    EXPECT_EQ(*arg_i32(args, "neg"), -1);
    EXPECT_EQ(*arg_i32(Json{{"x", 2147483647}}, "x"), 2147483647);
    EXPECT_EQ(*arg_i32(Json{{"x", -2147483648LL}}, "x"), -2147483647 - 1);
    EXPECT_EQ(error_of(arg_i32(args, "big")), "big: invalid value: integer `2147483648`, expected i32");
    EXPECT_EQ(error_of(arg_i32(args, "low")), "low: invalid value: integer `-2147483649`, expected i32");
    EXPECT_EQ(error_of(arg_i32(args, "f")), "f: invalid type: floating point `2.0`, expected i32");

    EXPECT_EQ(*source_preview_args(nullptr), std::nullopt);
    EXPECT_EQ(**source_preview_args(Json{{"max", 4294967295u}}), 4294967295u);
    EXPECT_EQ(error_of(source_preview_args(Json{{"max", 4294967296ull}})),
              "max: invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(error_of(source_preview_args(Json{{"max", -1}})),
              "max: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(error_of(source_preview_args(Json{{"max", 1.5}})),
              "max: invalid type: floating point `1.5`, expected u32");

    EXPECT_EQ(**arg_opt_bool(args, "b"), true);
    EXPECT_EQ(*arg_opt_bool(args, "keep"), std::nullopt);
    EXPECT_EQ(error_of(arg_opt_bool(args, "bs")), "bs: invalid type: string \"yes\", expected a boolean");

    EXPECT_EQ(**arg_opt_pair(args, "pair"), (std::pair<uint64_t, uint64_t>(320, 200)));
    EXPECT_EQ(*arg_opt_pair(args, "size"), std::nullopt);
    EXPECT_EQ(error_of(arg_opt_pair(args, "one")), "one: invalid length 1, expected a tuple of size 2");
    EXPECT_EQ(error_of(arg_opt_pair(Json{{"e", Json::array()}}, "e")),
              "e: invalid length 0, expected a tuple of size 2");
    EXPECT_EQ(error_of(arg_opt_pair(args, "three")), "three: invalid length 3, expected fewer elements in array");
    EXPECT_EQ(error_of(arg_opt_pair(args, "map")), "map: invalid type: map, expected a tuple of size 2");
    EXPECT_EQ(error_of(arg_opt_pair(args, "badpair")), "badpair: invalid value: integer `-2`, expected usize");
    // An element is read before the length of the rest is judged.
    EXPECT_EQ(error_of(arg_opt_pair(args, "badfirst")),
              "badfirst: invalid type: string \"x\", expected usize");
}

TEST(ArgSize, GuardsAStrokeAgainstAPictureThatChangedSize) {
    EXPECT_TRUE(arg_size(nullptr, 160, 200));
    EXPECT_TRUE(arg_size(Json{{"size", {160, 200}}}, 160, 200));
    EXPECT_EQ(error_of(arg_size(Json{{"size", {320, 200}}}, 160, 200)),
              "The picture changed size before this stroke landed, so it wasn't painted. Draw it again.");
    EXPECT_EQ(error_of(arg_size(Json{{"size", {1}}}, 160, 200)),
              "size: invalid length 1, expected a tuple of size 2");
}

}  // namespace
}  // namespace zentaril_api
