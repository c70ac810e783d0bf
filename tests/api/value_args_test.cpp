#include "api/value_args.h"

#include <gtest/gtest.h>

#include "core/settings/settings_value.h"

namespace zentaril_api {
namespace {

using zentaril::AsmSyntax;
using zentaril::Aspect;
using zentaril::ExportOptions;
using zentaril::Format;
using zentaril::Settings;

Json parse(const char* text) { return Json::parse(text); }

// Arguments a reader refuses, with its whole message.
struct Refusal {
    const char* name;
    const char* args;
    const char* error;
};

template <typename Reader, size_t N>
void expect_refusals(Reader read, const Refusal (&cases)[N]) {
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = read(parse(c.args));
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error(), c.error);
    }
}

TEST(SettingsFromValue, KeysLeftOutTakeTheDefaults) {
    {
        auto s = settings_from_value(parse(R"({"settings": {}})"));
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(*s, zentaril::default_settings());
    }
    // Only the format: everything else is the default, not some earlier value.
    auto s = settings_from_value(parse(R"({"settings": {"format": "hires"}})"));
    ASSERT_TRUE(s) << s.error();
    Settings expected = zentaril::default_settings();
    expected.format = Format::hires;
    EXPECT_EQ(*s, expected);
}

TEST(SettingsFromValue, NothingIsNormalised) {
    // 161 is no multiple of the format's step and the zoom is far out of
    // range; the document normalises them later, not the reader.
    auto s = settings_from_value(
        parse(R"({"settings": {"w": 161, "h": 7, "frame": {"zoom": 1000.0}}})"));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->w, 161u);
    EXPECT_EQ(s->h, 7u);
    EXPECT_EQ(s->frame.zoom, 1000.0f);
}

TEST(SettingsFromValue, RoundTripsTheSettingsWriter) {
    Settings settings = zentaril::default_settings();
    settings.format = Format::afli;
    settings.w = 296;
    settings.palette = "pepto";
    settings.cells.bg = 6;
    Json args = Json::object();
    args["settings"] = zentaril::settings_to_value(settings);
    auto s = settings_from_value(args);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*s, settings);
}

TEST(SettingsFromValue, ArrayFormFillsFieldsInOrder) {
    auto s = settings_from_value(parse(R"({"settings": ["hires", 320, 100]})"));
    ASSERT_TRUE(s) << s.error();
    Settings expected = zentaril::default_settings();
    expected.format = Format::hires;
    expected.w = 320;
    expected.h = 100;
    EXPECT_EQ(*s, expected);

    // Twenty-three elements: the 22 fields read, then the length is refused.
    Json args = Json::object();
    Json items = Json::array();
    const Json defaults = zentaril::settings_to_value(zentaril::default_settings());
    for (const char* key : {"format", "w", "h", "frame", "tone", "palette", "custom_palette",
                            "allowed", "dither", "edges", "cells", "mixed", "ecm", "chars",
                            "sprites", "ks", "fli", "scpu", "interlace", "quality", "clock"})
        items.push_back(defaults.at(key));
    items.push_back(nullptr);  // clock_choice
    {
        args["settings"] = items;
        auto full = settings_from_value(args);
        ASSERT_TRUE(full) << full.error();
        EXPECT_EQ(*full, zentaril::default_settings());
    }
    items.push_back(1);
    args["settings"] = items;
    EXPECT_EQ(settings_from_value(args).error(),
              "settings: invalid length 23, expected fewer elements in array");
}

TEST(SettingsFromValue, Refusals) {
    const Refusal cases[] = {
        {"missing", R"({})", "settings: invalid type: null, expected struct Settings"},
        {"null", R"({"settings": null})", "settings: invalid type: null, expected struct Settings"},
        {"arguments not an object", R"([1, 2])",
         "settings: invalid type: null, expected struct Settings"},
        {"key of another case", R"({"Settings": {}})",
         "settings: invalid type: null, expected struct Settings"},
        {"string", R"({"settings": "koala"})",
         "settings: invalid type: string \"koala\", expected struct Settings"},
        {"boolean", R"({"settings": true})",
         "settings: invalid type: boolean `true`, expected struct Settings"},
        {"number", R"({"settings": 3})",
         "settings: invalid type: integer `3`, expected struct Settings"},
        {"negative width", R"({"settings": {"w": -1}})",
         "settings: invalid value: integer `-1`, expected usize"},
        {"fractional width", R"({"settings": {"w": 320.5}})",
         "settings: invalid type: floating point `320.5`, expected usize"},
        {"whole float width", R"({"settings": {"w": 320.0}})",
         "settings: invalid type: floating point `320.0`, expected usize"},
        {"palette not a string", R"({"settings": {"palette": 1}})",
         "settings: invalid type: integer `1`, expected a string"},
        // Keys are visited in byte order: "format" comes before "w".
        {"first key in order", R"({"settings": {"w": -1, "format": "nope"}})",
         "settings: unknown variant `nope`, expected one of `hires`, `koala`, `hiresspr`, "
         "`koalaspr`, `hiresfli`, `koalafli`, `afli`, `fli`, `ecm`, `hireschars`, `mcchars`, "
         "`ecmchars`, `sprites`, `hires16`, `mixed`, `chunky160`, `chunky80`, `hires240`, "
         "`koalascpu`, `drazlace`, `mci`"},
    };
    expect_refusals([](const Json& args) { return settings_from_value(args); }, cases);
}

TEST(SettingsFromValue, UnknownKeysAreNotLookedAt) {
    auto s = settings_from_value(parse(R"({"settings": {"newer_key": {"w": -1}, "zzz": null}})"));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*s, zentaril::default_settings());
}

TEST(ExportOptionsFromValue, Reads) {
    struct Case {
        const char* name;
        const char* args;
        ExportOptions expected;
    };
    const Case cases[] = {
        {"missing", R"({})", {}},
        {"null", R"({"opts": null})", {}},
        {"empty object", R"({"opts": {}})", {}},
        {"arguments not an object", R"("x")", {}},
        {"array prefix", R"({"opts": [3, "pal"]})",
         {3, Aspect::pal, {}, AsmSyntax::kickass, {}, {}, {}, {}, {}}},
        {"whole array", R"({"opts": [1, "ntsc", 6, "ca65", "a/b.asm", false, "t.sid", 2]})",
         {1, Aspect::ntsc, 6, AsmSyntax::ca65, "a/b.asm", false, "t.sid", 2, {}}},
        {"object", R"({"opts": {"asm": {"acme": null}, "border": 255, "file": "x.asm",
                                "scale": 0, "pack": true, "other": [1]}})",
         {0, Aspect::square, 255, AsmSyntax::acme, "x.asm", true, {}, {}, {}}},
        {"null border, file and pack",
         R"({"opts": {"border": null, "file": null, "pack": null, "scale": 8}})",
         {8, Aspect::square, {}, AsmSyntax::kickass, {}, {}, {}, {}, {}}},
        {"a tune and its song", R"({"opts": {"sid": "music/a.sid", "song": 3}})",
         {2, Aspect::square, {}, AsmSyntax::kickass, {}, {}, "music/a.sid", 3, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = export_options_from_value(parse(c.args));
        ASSERT_TRUE(options) << options.error();
        EXPECT_EQ(*options, c.expected);
    }
}

TEST(ExportOptionsFromValue, Refusals) {
    const Refusal cases[] = {
        {"string", R"({"opts": "png"})",
         "opts: invalid type: string \"png\", expected struct ExportOptions"},
        {"boolean", R"({"opts": false})",
         "opts: invalid type: boolean `false`, expected struct ExportOptions"},
        {"negative scale", R"({"opts": {"scale": -2}})",
         "opts: invalid value: integer `-2`, expected usize"},
        {"whole float scale", R"({"opts": {"scale": 2.0}})",
         "opts: invalid type: floating point `2.0`, expected usize"},
        {"exponent scale", R"({"opts": {"scale": 2e0}})",
         "opts: invalid type: floating point `2.0`, expected usize"},
        {"string scale", R"({"opts": {"scale": "2"}})",
         "opts: invalid type: string \"2\", expected usize"},
        {"border too big", R"({"opts": {"border": 256}})",
         "opts: invalid value: integer `256`, expected u8"},
        {"negative border", R"({"opts": {"border": -1}})",
         "opts: invalid value: integer `-1`, expected u8"},
        {"fractional border", R"({"opts": {"border": 1.5}})",
         "opts: invalid type: floating point `1.5`, expected u8"},
        {"file not a string", R"({"opts": {"file": 7}})",
         "opts: invalid type: integer `7`, expected a string"},
        {"unknown assembler", R"({"opts": {"asm": "64tass"}})",
         "opts: unknown variant `64tass`, expected one of `kickass`, `acme`, `ca65`"},
        {"unknown aspect", R"({"opts": ["2", "wide"]})",
         "opts: invalid type: string \"2\", expected usize"},
        {"aspect", R"({"opts": [2, "wide"]})",
         "opts: unknown variant `wide`, expected one of `square`, `pal`, `ntsc`"},
        {"nine elements", R"({"opts": [2, "pal", null, "acme", null, true, null, null, 1]})",
         "opts: invalid length 9, expected fewer elements in array"},
        {"pack not a boolean", R"({"opts": {"pack": 1}})",
         "opts: invalid type: integer `1`, expected a boolean"},
        // "asm" sorts before "scale", so it is the one reported.
        {"first key in order", R"({"opts": {"scale": -1, "asm": "x"}})",
         "opts: unknown variant `x`, expected one of `kickass`, `acme`, `ca65`"},
    };
    expect_refusals([](const Json& args) { return export_options_from_value(args); }, cases);
}

}  // namespace
}  // namespace zentaril_api
