#include "core/settings/enum_read.h"

#include <gtest/gtest.h>

#include "core/settings/json_record.h"
#include "core/settings/json_value.h"

namespace zentaril {
namespace {

template <typename E>
std::string from_text(std::string_view doc) {
    JsonTextReader r(doc);
    auto v = enum_from_stream<E>(r);
    if (!v) return v.error().to_string();
    if (auto e = r.end(); !e) return e.error().to_string();
    return std::string(enum_id(*v));
}

template <typename E>
std::string from_bytes(std::string_view doc) {
    JsonBytesReader r(doc);
    auto v = enum_from_stream<E>(r);
    if (!v) return v.error().to_string();
    return std::string(enum_id(*v));
}

template <typename E>
std::string enum_from_parsed(std::string_view doc) {
    auto parsed = parse_json_value(doc);
    if (!parsed) return "unparsed";
    auto v = enum_from_value<E>(*parsed);
    return v ? std::string(enum_id(*v)) : v.error().to_string();
}

struct EnumCase {
    const char* doc;
    const char* text;   // outcome from text (and bytes)
    const char* value;  // outcome from a parsed value
};

TEST(EnumRead, AcceptedFormsAndErrors) {
    const EnumCase cases[] = {
        {R"("best")", "best", "best"},
        {R"( {"best": null} )", "best", "best"},
        {R"({"best":null})", "best", "best"},
        {R"({ "best" : null })", "best", "best"},
        {R"("\u0062est")", "best", "best"},
        {R"("Best")", "unknown variant `Best`, expected `fast` or `best` at line 1 column 6",
         "unknown variant `Best`, expected `fast` or `best`"},
        {R"(" best")", "unknown variant ` best`, expected `fast` or `best` at line 1 column 7",
         "unknown variant ` best`, expected `fast` or `best`"},
        {R"({"best": 0})", "invalid type: integer `0`, expected unit at line 1 column 10",
         "invalid type: integer `0`, expected unit"},
        {R"({"best": false})", "invalid type: boolean `false`, expected unit at line 1 column 14",
         "invalid type: boolean `false`, expected unit"},
        {R"({"best": {}})", "invalid type: map, expected unit at line 1 column 9",
         "invalid type: map, expected unit"},
        {R"({"best": "x"})", "invalid type: string \"x\", expected unit at line 1 column 12",
         "invalid type: string \"x\", expected unit"},
        {R"({"best": nul})", "expected ident at line 1 column 13", "unparsed"},
        {R"({"nope": 5})", "unknown variant `nope`, expected `fast` or `best` at line 1 column 7",
         "unknown variant `nope`, expected `fast` or `best`"},
        // An unknown key fails before anything after it is looked at.
        {R"({"nope" 5})", "unknown variant `nope`, expected `fast` or `best` at line 1 column 7",
         "unparsed"},
        {"{}", "expected value at line 1 column 2",
         "invalid value: map, expected map with a single key"},
        {R"({"fast": null, "best": null})", "expected value at line 1 column 14",
         "invalid value: map, expected map with a single key"},
        {R"({"best": null)", "EOF while parsing an object at line 1 column 13", "unparsed"},
        {R"({"best":)", "EOF while parsing a value at line 1 column 8", "unparsed"},
        {R"({"best")", "EOF while parsing an object at line 1 column 7", "unparsed"},
        {R"({"best" null})", "expected `:` at line 1 column 9", "unparsed"},
        {"{", "EOF while parsing an object at line 1 column 1", "unparsed"},
        {"{1: null}", "key must be a string at line 1 column 2", "unparsed"},
        {"1", "expected value at line 1 column 1", "invalid type: integer `1`, expected string or map"},
        {"true", "expected value at line 1 column 1",
         "invalid type: boolean `true`, expected string or map"},
        {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
        {"[\"best\"]", "expected value at line 1 column 1",
         "invalid type: sequence, expected string or map"},
        {"", "EOF while parsing a value at line 1 column 0", "unparsed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        EXPECT_EQ(from_text<Quality>(c.doc), c.text);
        EXPECT_EQ(from_bytes<Quality>(c.doc), c.text);
        EXPECT_EQ(enum_from_parsed<Quality>(c.doc), c.value);
    }
    EXPECT_EQ(from_bytes<Quality>("\"b\xffst\""), "invalid unicode code point at line 1 column 6");
}

TEST(EnumRead, UnknownIdListsTheIdsInIndexOrder) {
    EXPECT_EQ(clock_variant_visitor("32").error(), "unknown variant `32`, expected `64` or `48`");
    EXPECT_EQ(aspect_variant_visitor("").error(),
              "unknown variant ``, expected one of `square`, `pal`, `ntsc`");
    EXPECT_EQ(format_variant_visitor("Koala").error(),
              "unknown variant `Koala`, expected one of `hires`, `koala`, `hiresspr`, `koalaspr`, "
              "`hiresfli`, `koalafli`, `afli`, `fli`, `ecm`, `hireschars`, `mcchars`, `ecmchars`, "
              "`sprites`, `hires16`, `mixed`, `chunky160`, `chunky80`, `hires240`, `koalascpu`, "
              "`drazlace`, `mci`");
    EXPECT_EQ(enum_from_parsed<Clock>("64"), "invalid type: integer `64`, expected string or map");
    EXPECT_EQ(from_text<Clock>("64"), "expected value at line 1 column 1");
    EXPECT_EQ(from_text<FrameMode>("\"fit\""), "fit");
    EXPECT_EQ(from_text<FrameMode>("\"\\u0066it\""), "fit");
    EXPECT_EQ(*frame_mode_from_value(nlohmann::json("fit")), FrameMode::fit);
    EXPECT_EQ(*dither_method_variant_visitor("sierra3"), DitherMethod::sierra3);
    EXPECT_EQ(*vic_chip_from_value(nlohmann::json("6567r56a")), VicChip::mos6567r56a);
}

template <typename E>
void check_round_trip() {
    for (size_t i = 0; i < enum_count<E>; ++i) {
        const auto value = static_cast<E>(i);
        const nlohmann::json written = enum_to_value(value);
        ASSERT_TRUE(written.is_string());
        EXPECT_EQ(written.get<std::string>(), enum_id(value));
        const std::string text = written.dump();
        EXPECT_EQ(from_text<E>(text), enum_id(value));
        EXPECT_EQ(from_bytes<E>(text), enum_id(value));
        EXPECT_EQ(*enum_from_value<E>(written), value);
        EXPECT_EQ(*enum_from_value<E>(nlohmann::json{{std::string(enum_id(value)), nullptr}}), value);
    }
}

TEST(EnumRead, EveryIdOfEveryEnumerationRoundTrips) {
    check_round_trip<Format>();
    check_round_trip<Quality>();
    check_round_trip<Clock>();
    check_round_trip<DitherMethod>();
    check_round_trip<WidePattern>();
    check_round_trip<FrameMode>();
    check_round_trip<Aspect>();
    check_round_trip<Filter>();
    check_round_trip<ChunkySize>();
    check_round_trip<EcmShape>();
    check_round_trip<EcmMode>();
    check_round_trip<SpriteKinds>();
    check_round_trip<PinKind>();
    check_round_trip<VicModel>();
    check_round_trip<PresetGroup>();
    check_round_trip<VicChip>();
    check_round_trip<Connection>();
    check_round_trip<Decoder>();
    check_round_trip<Chroma>();
    check_round_trip<AsmSyntax>();
}

TEST(EnumRead, OptionalFieldsTakeNullAsUnset) {
    JsonTextReader choice(" null");
    EXPECT_EQ(*clock_choice_from_json(choice), std::nullopt);
    JsonTextReader painted("\"best\"");
    EXPECT_EQ(*painted_from_json(painted), Quality::best);
    JsonTextReader nul("nul}");
    EXPECT_EQ(painted_from_json(nul).error().to_string(), "expected ident at line 1 column 4");
    JsonTextReader short_null("nu");
    EXPECT_EQ(clock_choice_from_json(short_null).error().to_string(),
              "EOF while parsing a value at line 1 column 2");
    JsonBytesReader note(std::string_view("{\"48\": null}"));
    EXPECT_EQ(*clock_from_json_bytes(note), Clock::mhz48);
    JsonBytesReader number(std::string_view("48"));
    EXPECT_EQ(clock_from_json_bytes(number).error().to_string(), "expected value at line 1 column 1");
    EXPECT_EQ(*opt_enum_from_value<Clock>(nlohmann::json(nullptr)), std::nullopt);
}

TEST(EnumRead, PresetGroupsAreAListInOrder) {
    JsonTextReader empty("[]");
    EXPECT_TRUE(preset_groups_from_json(empty)->empty());
    JsonTextReader twice(R"(["adjust", {"adjust": null}, "format"])");
    EXPECT_EQ(*preset_groups_from_json(twice),
              (std::vector{PresetGroup::adjust, PresetGroup::adjust, PresetGroup::format}));
    JsonTextReader single(R"("adjust")");
    EXPECT_EQ(preset_groups_from_json(single).error().to_string(),
              "invalid type: string \"adjust\", expected a sequence at line 1 column 8");
    EXPECT_EQ(preset_groups_from_value(nlohmann::json(5)).error().to_string(),
              "invalid type: integer `5`, expected a sequence");
    JsonTextReader bad(R"(["adjust", "colours"])");
    EXPECT_EQ(preset_groups_from_json(bad).error().to_string(),
              "unknown variant `colours`, expected one of `adjust`, `dither`, `colors`, `framing`, "
              "`format` at line 1 column 20");
}

TEST(EnumRead, UnitReadersTakeOnlyNull) {
    struct Case {
        const char* doc;
        const char* outcome;
    };
    const Case cases[] = {
        {" null", "ok"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulL", "expected ident at line 1 column 4"},
        {"1", "invalid type: integer `1`, expected unit at line 1 column 1"},
        {" [null]", "invalid type: sequence, expected unit at line 1 column 1"},
        {"}", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        JsonTextReader text(c.doc);
        auto t = unit_variant_from_json(text);
        EXPECT_EQ(t ? std::string("ok") : t.error().to_string(), c.outcome);
        JsonBytesReader bytes{std::string_view(c.doc)};
        auto b = unit_variant_from_json_bytes(bytes);
        EXPECT_EQ(b ? std::string("ok") : b.error().to_string(), c.outcome);
    }
}

}  // namespace
}  // namespace zentaril
