#include "core/settings/settings_read.h"

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "core/settings/json_value.h"

namespace zentaril {
namespace {

using nlohmann::json;

// One whole document through a text reader, as the project reader uses it.
template <typename T>
JsonResult<T> whole_text(JsonResult<T> (*reader)(JsonTextReader&), std::string_view text) {
    JsonTextReader r(text);
    auto v = reader(r);
    if (!v) return v;
    if (auto e = r.end(); !e) return std::unexpected(e.error());
    return v;
}

template <typename T>
JsonResult<T> whole_bytes(JsonResult<T> (*reader)(JsonBytesReader&), std::string_view bytes) {
    JsonBytesReader r(bytes);
    auto v = reader(r);
    if (!v) return v;
    if (auto e = r.end(); !e) return std::unexpected(e.error());
    return v;
}

// The same document as a parsed value, as a command argument arrives.
template <typename T>
JsonResult<T> from_value(JsonResult<T> (*reader)(const json&), std::string_view text) {
    auto v = parse_json_value(text);
    if (!v) return std::unexpected(v.error());
    return reader(*v);
}

// The value of a read that must succeed.
template <typename T>
T ok(const JsonResult<T>& r) {
    if (!r) {
        ADD_FAILURE() << r.error().to_string();
        return T{};
    }
    return *r;
}

std::string rgb_list(int n, const char* colour = "[1, 2, 3]") {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += std::string(i ? ", " : "") + colour;
    return s + "]";
}

std::string list_of(int n, const char* item) {
    return rgb_list(n, item);
}

// A document that reads, in both sources, to the defaults changed by `edit`.
struct Reads {
    std::string json;
    std::function<void(Settings&)> edit;
};

void expect_reads(const Reads& c) {
    SCOPED_TRACE(c.json);
    Settings expected = default_settings();
    if (c.edit) c.edit(expected);
    const auto text = whole_text(settings_from_json, c.json);
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, expected);
    const auto value = from_value(settings_from_value, c.json);
    ASSERT_TRUE(value) << value.error().to_string();
    EXPECT_EQ(*value, expected);
}

// A document that fails: `value_error` from a parsed value (no position),
// `text_error` from text, with its position when it names one; an empty text
// error means the same message as the value's, at whatever position.
struct Fails {
    std::string json;
    std::string value_error;
    std::string text_error;
};

void expect_fails(const Fails& c) {
    SCOPED_TRACE(c.json);
    const auto text = whole_text(settings_from_json, c.json);
    ASSERT_FALSE(text);
    if (c.text_error.empty()) {
        EXPECT_EQ(text.error().message, c.value_error);
        EXPECT_NE(text.error().line, 0u);
    } else if (c.text_error.find(" at line ") == std::string::npos) {
        EXPECT_EQ(text.error().message, c.text_error);
    } else {
        EXPECT_EQ(text.error().to_string(), c.text_error);
    }
    if (c.value_error.empty()) return;  // the text's own syntax: no value form
    const auto value = from_value(settings_from_value, c.json);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().to_string(), c.value_error);
}

TEST(SettingsFromJson, TopLevelRecord) {
    const Reads reads[] = {
        {"{}", nullptr},
        {"[]", nullptr},
        {R"({"w": 320, "format": "hires"})",
         [](Settings& s) {
             s.format = Format::hires;
             s.w = 320;
         }},
        {R"(["hires", 320])",
         [](Settings& s) {
             s.format = Format::hires;
             s.w = 320;
         }},
        {R"({"frame": {}})", nullptr},
        {R"({"W": 5, "Format": 1})", nullptr},
        {R"({"\u0077": 7})", [](Settings& s) { s.w = 7; }},
        {R"({"unknown": {"deep": [[[{"a": null}]]], "s": "x"}, "h": 1})",
         [](Settings& s) { s.h = 1; }},
        {R"({"custom_palette": null, "clock_choice": null})", nullptr},
        {R"({"clock_choice": "48", "clock": {"48": null}, "quality": "best"})",
         [](Settings& s) {
             s.clock_choice = Clock::mhz48;
             s.clock = Clock::mhz48;
             s.quality = Quality::best;
         }},
        {R"({"w": 18446744073709551615})", [](Settings& s) { s.w = UINT64_MAX; }},
        {R"({"palette": "", "format": {"koalascpu": null}})",
         [](Settings& s) {
             s.palette = "";
             s.format = Format::koalascpu;
         }},
    };
    for (const Reads& c : reads) expect_reads(c);

    const Fails fails[] = {
        {"null", "invalid type: null, expected struct Settings",
         "invalid type: null, expected struct Settings at line 1 column 4"},
        {"", "", "EOF while parsing a value at line 1 column 0"},
        {R"({"frame": null})", "invalid type: null, expected struct FrameSettings",
         "invalid type: null, expected struct FrameSettings at line 1 column 14"},
        {R"({"w":1,"w":2})", "", "duplicate field `w` at line 1 column 10"},
        {R"({"w": -1})", "invalid value: integer `-1`, expected usize",
         "invalid value: integer `-1`, expected usize at line 1 column 8"},
        {R"({"w": 1.5})", "invalid type: floating point `1.5`, expected usize",
         "invalid type: floating point `1.5`, expected usize at line 1 column 9"},
        {R"({"w": 160.0})", "invalid type: floating point `160.0`, expected usize",
         "invalid type: floating point `160.0`, expected usize at line 1 column 11"},
        {R"({"w": 160,})", "", "trailing comma at line 1 column 11"},
        {R"({"format": "Koala"})",
         "unknown variant `Koala`, expected one of `hires`, `koala`, `hiresspr`, `koalaspr`, "
         "`hiresfli`, `koalafli`, `afli`, `fli`, `ecm`, `hireschars`, `mcchars`, `ecmchars`, "
         "`sprites`, `hires16`, `mixed`, `chunky160`, `chunky80`, `hires240`, `koalascpu`, "
         "`drazlace`, `mci`",
         ""},
        {R"({"clock": 64})", "invalid type: integer `64`, expected string or map",
         "expected value at line 1 column 11"},
        {R"({"clock": null})", "invalid type: null, expected string or map",
         "expected value at line 1 column 11"},
        {"{\"w\": 1,\n \"h\": true}", "invalid type: boolean `true`, expected usize",
         "invalid type: boolean `true`, expected usize at line 2 column 10"},
        {R"({"palette": 5})", "invalid type: integer `5`, expected a string", ""},
        {R"({"custom_palette": 5})", "invalid type: integer `5`, expected struct Palette", ""},
    };
    for (const Fails& c : fails) expect_fails(c);

    // One past the largest unsigned integer is a floating-point number.
    const auto big = whole_text(settings_from_json, R"({"w": 18446744073709551616})");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message.rfind("invalid type: floating point `", 0), 0u);
    EXPECT_TRUE(big.error().message.ends_with("`, expected usize"));
}

TEST(SettingsFromJson, AnArrayOfTwentyThreeFailsAtItsLastElement) {
    std::string doc = R"(["koala", 160, 200, {}, {}, "colodore", null, )" + list_of(16, "true") +
                      R"(, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, "fast", "64", null)";
    EXPECT_TRUE(whole_text(settings_from_json, doc + "]"));
    EXPECT_TRUE(from_value(settings_from_value, doc + "]"));
    const auto text = whole_text(settings_from_json, doc + ", 1]");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "trailing characters");
    EXPECT_EQ(text.error().column, doc.size() + 3);
    const auto comma = whole_text(settings_from_json, doc + ",]");
    ASSERT_FALSE(comma);
    EXPECT_EQ(comma.error().message, "trailing comma");
    const auto value = from_value(settings_from_value, doc + ", 1]");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message, "invalid length 23, expected fewer elements in array");
}

TEST(SettingsFromJson, FramePaletteAllowed) {
    const std::string palette16 = rgb_list(16);
    const Reads reads[] = {
        {R"({"frame": []})", nullptr},
        {R"({"frame": ["fit", 2]})",
         [](Settings& s) {
             s.frame.mode = FrameMode::fit;
             s.frame.zoom = 2.0;
         }},
        {R"({"frame": {"place": null}})", nullptr},
        {R"({"frame": {"Zoom": 5}})", nullptr},
        {R"({"frame": {"zoom": 0, "rotate": 720, "pan": [5, -7], "place": [0, 0, 0, 0]}})",
         [](Settings& s) {
             s.frame.zoom = 0;
             s.frame.rotate = 720;
             s.frame.pan = {5, -7};
             s.frame.place = std::array<double, 4>{0, 0, 0, 0};
         }},
        {R"({"frame": {"zoom": -3, "matte": "red", "flip_v": true, "filter": "majority"}})",
         [](Settings& s) {
             s.frame.zoom = -3;
             s.frame.matte = "red";
             s.frame.flip_v = true;
             s.frame.filter = Filter::majority;
         }},
        {R"({"frame": {"matte": "", "aspect": "ntsc", "mode": "\u0066it"}})",
         [](Settings& s) {
             s.frame.matte = "";
             s.frame.aspect = Aspect::ntsc;
             s.frame.mode = FrameMode::fit;
         }},
        {R"({"custom_palette": {"rgb": )" + rgb_list(16, "[255, 0, 7]") + R"(, "name": "x"}})",
         [](Settings& s) {
             Palette p;
             for (auto& c : p.rgb) c = {255, 0, 7};
             s.custom_palette = p;
         }},
        {R"({"custom_palette": [)" + palette16 + "]}",
         [](Settings& s) {
             Palette p;
             for (auto& c : p.rgb) c = {1, 2, 3};
             s.custom_palette = p;
         }},
        {R"({"allowed": )" + list_of(16, "false") + "}",
         [](Settings& s) { s.allowed.fill(false); }},
    };
    for (const Reads& c : reads) expect_reads(c);

    const Fails fails[] = {
        {R"({"frame": [0, 1, [0.5, 0.5], null, 0, false, false, "square", "box", "", 1]})",
         "invalid type: integer `0`, expected string or map", "expected value at line 1 column 12"},
        {R"({"frame": ["fill", 1, [0.5, 0.5], null, 0, false, false, "square", "box", "", 1]})",
         "invalid length 11, expected fewer elements in array",
         "trailing characters at line 1 column 79"},
        {R"({"frame": {"pan": [0.5]}})", "invalid length 1, expected an array of length 2",
         "invalid length 1, expected an array of length 2 at line 1 column 23"},
        {R"({"frame": {"pan": null}})", "invalid type: null, expected an array of length 2", ""},
        {R"({"frame": {"place": [0, 0, 1]}})", "invalid length 3, expected an array of length 4",
         ""},
        {R"({"frame": {"place": [0, 0, 1, 1, 1]}})",
         "invalid length 5, expected fewer elements in array",
         "trailing characters at line 1 column 34"},
        {R"({"frame": {"zoom": true}})", "invalid type: boolean `true`, expected f64", ""},
        {R"({"frame": {"flip_h": 1}})", "invalid type: integer `1`, expected a boolean", ""},
        {R"({"frame": {"matte": 0}})", "invalid type: integer `0`, expected a string", ""},
        {R"({"frame": {"zoom": 1, "zoom": 2}})", "", "duplicate field `zoom` at line 1 column 28"},
        {R"({"frame": {"place": null, "place": null}})", "",
         "duplicate field `place` at line 1 column 33"},
        {R"({"frame": {"mode": "Fit"}})", "unknown variant `Fit`, expected `fill` or `fit`", ""},
        {R"({"frame": {"mode": " fit"}})", "unknown variant ` fit`, expected `fill` or `fit`", ""},
        {R"({"custom_palette": {}})", "missing field `rgb`",
         "missing field `rgb` at line 1 column 21"},
        {R"({"custom_palette": []})", "invalid length 0, expected struct Palette with 1 element",
         ""},
        {R"({"custom_palette": {"rgb": )" + rgb_list(15) + "}}",
         "invalid length 15, expected an array of length 16", ""},
        {R"({"custom_palette": {"rgb": )" + rgb_list(16, "[1, 2]") + "}}",
         "invalid length 2, expected an array of length 3", ""},
        {R"({"custom_palette": {"rgb": )" + rgb_list(16, "[1, 256, 3]") + "}}",
         "invalid value: integer `256`, expected u8", ""},
        {R"({"custom_palette": {"rgb": )" + rgb_list(16, "[-1, 2, 3]") + "}}",
         "invalid value: integer `-1`, expected u8", ""},
        {R"({"custom_palette": {"rgb": )" + rgb_list(16, "[1.5, 2, 3]") + "}}",
         "invalid type: floating point `1.5`, expected u8", ""},
        {R"({"custom_palette": [)" + palette16 + ", " + palette16 + "]}",
         "invalid length 2, expected fewer elements in array", "trailing characters"},
        {R"({"allowed": )" + list_of(15, "true") + "}",
         "invalid length 15, expected an array of length 16", ""},
        {R"({"allowed": )" + list_of(16, "1") + "}",
         "invalid type: integer `1`, expected a boolean", ""},
    };
    for (const Fails& c : fails) expect_fails(c);
}

TEST(SettingsFromJson, ToneDitherEdgesCells) {
    const Reads reads[] = {
        {R"({"tone": {}, "dither": {}, "edges": [], "cells": []})", nullptr},
        {R"({"tone": {"gamma": 2.2}})", [](Settings& s) { s.tone.gamma = 2.2f; }},
        {R"({"tone": [0.1, 1.2]})",
         [](Settings& s) {
             s.tone.brightness = 0.1f;
             s.tone.contrast = 1.2f;
         }},
        {R"({"tone": {"hue": 30}})", [](Settings& s) { s.tone.hue = 30.0f; }},
        {R"({"dither": ["floyd"]})", [](Settings& s) { s.dither.method = DitherMethod::floyd; }},
        {R"({"dither": {"method": {"bayer4": null}}})",
         [](Settings& s) { s.dither.method = DitherMethod::bayer4; }},
        {R"({"dither": {"strength": -1, "spread": 7, "serpentine": false, "wide": "rows"}})",
         [](Settings& s) {
             s.dither.strength = -1;
             s.dither.spread = 7;
             s.dither.serpentine = false;
             s.dither.wide = WidePattern::rows;
         }},
        {R"({"edges": {"grow": 4294967295}})", [](Settings& s) { s.edges.grow = UINT32_MAX; }},
        {R"({"edges": {"protect": 0.5, "soft": true}})",
         [](Settings& s) { s.edges.protect = 0.5f; }},
        {R"({"cells": {"bg": null, "reserve": 16}})", [](Settings& s) { s.cells.reserve = 16; }},
        {R"({"cells": [255]})", [](Settings& s) { s.cells.bg = 255; }},
    };
    for (const Reads& c : reads) expect_reads(c);

    const Fails fails[] = {
        {R"({"tone": [0, 0, 0, 0, 0, 0, 0, 0]})",
         "invalid length 8, expected fewer elements in array",
         "trailing characters at line 1 column 32"},
        {R"({"edges": [0, 0, 0]})", "invalid length 3, expected fewer elements in array",
         "trailing characters at line 1 column 18"},
        {R"({"edges": {"grow": 2.0}})", "invalid type: floating point `2.0`, expected u32", ""},
        {R"({"edges": {"grow": -1}})", "invalid value: integer `-1`, expected u32", ""},
        {R"({"edges": {"grow": 4294967296}})", "invalid value: integer `4294967296`, expected u32",
         ""},
        {R"({"cells": {"bg": 256}})", "invalid value: integer `256`, expected u8", ""},
        {R"({"cells": {"bg": -1}})", "invalid value: integer `-1`, expected u8", ""},
        {R"({"cells": {"bg": 0, "bg": 1}})", "", "duplicate field `bg` at line 1 column 24"},
        {R"({"dither": {"serpentine": 0}})", "invalid type: integer `0`, expected a boolean", ""},
        {R"({"tone": 5})", "invalid type: integer `5`, expected struct Tone", ""},
        {R"({"dither": "floyd"})", "invalid type: string \"floyd\", expected struct Dither", ""},
        {R"({"cells": null})", "invalid type: null, expected struct Cells", ""},
        {R"({"tone": {"gamma": "1"}})", "invalid type: string \"1\", expected f32", ""},
        {R"({"dither": {"method": {"bayer4": 0}}})", "invalid type: integer `0`, expected unit",
         ""},
    };
    for (const Fails& c : fails) expect_fails(c);
}

TEST(SettingsFromJson, ThirtyTwoBitFloatsRoundFromTheNearestDouble) {
    const auto s = whole_text(settings_from_json,
                              R"({"tone": {"brightness": 1e39, "contrast": -0.0, "gamma": 0.1,
                                            "saturation": -1e39, "hue": 16777217}})");
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->tone.brightness, std::numeric_limits<float>::infinity());
    EXPECT_EQ(s->tone.saturation, -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::signbit(s->tone.contrast) && s->tone.contrast == 0);
    EXPECT_EQ(std::bit_cast<uint32_t>(s->tone.gamma), std::bit_cast<uint32_t>(0.1f));
    EXPECT_EQ(s->tone.hue, 16777216.0f);
}

TEST(SettingsFromJson, ModeRecords) {
    const Reads reads[] = {
        {R"({"mixed": {}, "ecm": [], "chars": {}, "scpu": [], "fli": {}})", nullptr},
        {R"({"mixed": [0, 200]})",
         [](Settings& s) {
             s.mixed.y0 = 0;
             s.mixed.y1 = 200;
         }},
        {R"({"mixed": {"y0": 150, "y1": 20, "chunky": "4x4"}})",
         [](Settings& s) {
             s.mixed = {150, 20, ChunkySize::c4x4};
         }},
        {R"({"ecm": {"mode": "charset"}})", [](Settings& s) { s.ecm.mode = EcmMode::charset; }},
        {R"({"ecm": ["alpha", 0.3]})",
         [](Settings& s) {
             s.ecm.shape = EcmShape::alpha;
             s.ecm.cut = 0.3f;
         }},
        {R"({"ecm": {"cut": 1, "clean": false, "reserved": 9}})",
         [](Settings& s) {
             s.ecm.cut = 1;
             s.ecm.clean = false;
             s.ecm.reserved = 9;
         }},
        {R"({"chars": {"colors": [6, null, null, null]}})",
         [](Settings& s) { s.chars.colors[0] = 6; }},
        {R"({"chars": {"colors": [16, null, 255, 0]}})",
         [](Settings& s) {
             s.chars.colors = {uint8_t{16}, std::nullopt, uint8_t{255}, uint8_t{0}};
         }},
        {R"({"chars": {"limit": 0, "reserved": 300, "per_char": true}})",
         [](Settings& s) {
             s.chars.limit = 0;
             s.chars.reserved = 300;
             s.chars.per_char = true;
         }},
        {R"({"scpu": {"vic": {"c64c": null}}})", [](Settings& s) { s.scpu.vic = VicModel::c64c; }},
        {R"({"fli": {"d025": null, "d026": 3}})", [](Settings& s) { s.fli.d026 = 3; }},
        {R"({"fli": [7]})", [](Settings& s) { s.fli.d025 = 7; }},
    };
    for (const Reads& c : reads) expect_reads(c);

    const Fails fails[] = {
        {R"({"mixed": {"y0": -8}})", "invalid value: integer `-8`, expected usize", ""},
        {R"({"mixed": {"y0": 64.0}})", "invalid type: floating point `64.0`, expected usize", ""},
        {R"({"mixed": null})", "invalid type: null, expected struct Mixed",
         "invalid type: null, expected struct Mixed at line 1 column 14"},
        {R"({"mixed": [0, 0, "2x2", 1]})", "invalid length 4, expected fewer elements in array",
         "trailing characters at line 1 column 25"},
        {R"({"ecm": {"reduce": 0}})", "invalid type: integer `0`, expected a boolean", ""},
        {R"({"ecm": {"shape": "Auto"}})",
         "unknown variant `Auto`, expected one of `auto`, `alpha`, `dark`, `light`", ""},
        {R"({"chars": {"colors": [6]}})", "invalid length 1, expected an array of length 4", ""},
        {R"({"chars": {"colors": [256, null, null, null]}})",
         "invalid value: integer `256`, expected u8", ""},
        {R"({"chars": {"colors": [-1, null, null, null]}})",
         "invalid value: integer `-1`, expected u8", ""},
        {R"({"chars": {"colors": null}})", "invalid type: null, expected an array of length 4", ""},
        {R"({"chars": {"colors": {}}})", "invalid type: map, expected an array of length 4", ""},
        {R"({"chars": {"colors": [1, 2, 3, 4, 5]}})",
         "invalid length 5, expected fewer elements in array",
         "trailing characters at line 1 column 35"},
        {R"({"scpu": {"vic": "C64"}})", "unknown variant `C64`, expected `c64` or `c64c`", ""},
        {R"({"fli": {"d025": 1, "d025": 2}})", "", "duplicate field `d025` at line 1 column 26"},
        {R"({"fli": null})", "invalid type: null, expected struct Fli", ""},
        {R"({"ecm": null})", "invalid type: null, expected struct Ecm", ""},
        {R"({"scpu": 1})", "invalid type: integer `1`, expected struct Scpu", ""},
        {R"({"chars": true})", "invalid type: boolean `true`, expected struct Chars", ""},
    };
    for (const Fails& c : fails) expect_fails(c);
}

TEST(SettingsFromJson, BitmapSprites) {
    std::string hundred_pins = "[";
    for (int i = 0; i < 100; ++i)
        hundred_pins += std::string(i ? "," : "") + "[" + std::to_string(i) + ", 0]";
    hundred_pins += "]";
    const Reads reads[] = {
        {R"({"ks": {}})", nullptr},
        {R"({"ks": []})", nullptr},
        {R"({"ks": [10]})", [](Settings& s) { s.ks.auto_ = 10; }},
        {R"({"ks": [10, "mc", 6, null, 0.25, [], []]})",
         [](Settings& s) {
             s.ks.auto_ = 10;
             s.ks.kinds = SpriteKinds::mc;
             s.ks.d025 = 6;
             s.ks.blend = 0.25f;
         }},
        {R"({"ks": {"auto": 1000, "d025": 16, "d026": 6, "blend": 2}})",
         [](Settings& s) {
             s.ks.auto_ = 1000;
             s.ks.d025 = 16;
             s.ks.d026 = 6;
             s.ks.blend = 2;
         }},
        {R"({"ks": {"blend": -0.5, "d025": null, "Pins": 5}})",
         [](Settings& s) { s.ks.blend = -0.5f; }},
        {R"({"ks": {"pins": [[10, 20], {"x": -7, "y": 500, "kind": "hires", "own": 3, "id": 4294967295}],
                    "avoid": [[4, 8], {"y": -1, "x": 2147483647}]}})",
         [](Settings& s) {
             s.ks.pins = {Pin{10, 20, PinKind::automatic, std::nullopt, 0},
                          Pin{-7, 500, PinKind::hires, uint8_t{3}, UINT32_MAX}};
             s.ks.avoid = {Avoid{4, 8}, Avoid{2147483647, -1}};
         }},
        {R"({"ks": {"pins": [{"x": 1, "y": 1, "id": 5}, {"x": 1, "y": 1, "id": 5}]}})",
         [](Settings& s) {
             s.ks.pins = {Pin{1, 1, PinKind::automatic, std::nullopt, 5},
                          Pin{1, 1, PinKind::automatic, std::nullopt, 5}};
         }},
        {R"({"ks": {"pins": )" + hundred_pins + "}}",
         [](Settings& s) {
             for (int i = 0; i < 100; ++i)
                 s.ks.pins.push_back(Pin{i, 0, PinKind::automatic, std::nullopt, 0});
         }},
    };
    for (const Reads& c : reads) expect_reads(c);

    const Fails fails[] = {
        {R"({"ks": [64, "both", null, null, 0.5, [], [], 1]})",
         "invalid length 8, expected fewer elements in array",
         "trailing characters at line 1 column 46"},
        {R"({"ks": {"auto": -1}})", "invalid value: integer `-1`, expected usize", ""},
        {R"({"ks": {"auto": 1.5}})", "invalid type: floating point `1.5`, expected usize", ""},
        {R"({"ks": {"d025": 256}})", "invalid value: integer `256`, expected u8", ""},
        {R"({"ks": {"d025": -1}})", "invalid value: integer `-1`, expected u8", ""},
        {R"({"ks": {"blend": "0.5"}})", "invalid type: string \"0.5\", expected f32", ""},
        {R"({"ks": {"kinds": "MC"}})",
         "unknown variant `MC`, expected one of `both`, `hires`, `mc`", ""},
        {R"({"ks": {"pins": [{"y": 5}]}})", "missing field `x`",
         "missing field `x` at line 1 column 25"},
        {R"({"ks": {"pins": [{"x": 5}]}})", "missing field `y`", ""},
        {R"({"ks": {"pins": [{}]}})", "missing field `x`", ""},
        {R"({"ks": {"pins": [[10]]}})", "invalid length 1, expected struct Pin with 5 elements",
         "invalid length 1, expected struct Pin with 5 elements at line 1 column 21"},
        {R"({"ks": {"pins": [[]]}})", "invalid length 0, expected struct Pin with 5 elements", ""},
        {R"({"ks": {"pins": [[1, 2, "mc", 3, 4, 5]]}})",
         "invalid length 6, expected fewer elements in array",
         "trailing characters at line 1 column 37"},
        {R"({"ks": {"pins": [[2147483648, 0]]}})",
         "invalid value: integer `2147483648`, expected i32", ""},
        {R"({"ks": {"pins": [[1.5, 0]]}})", "invalid type: floating point `1.5`, expected i32", ""},
        {R"({"ks": {"pins": [{"x": 0, "y": 0, "id": -1}]}})",
         "invalid value: integer `-1`, expected u32", ""},
        {R"({"ks": {"pins": [{"x": 0, "y": 0, "kind": "both"}]}})",
         "unknown variant `both`, expected one of `auto`, `hires`, `mc`", ""},
        {R"({"ks": {"pins": [5]}})", "invalid type: integer `5`, expected struct Pin", ""},
        {R"({"ks": {"pins": [null]}})", "invalid type: null, expected struct Pin", ""},
        {R"({"ks": {"pins": {}}})", "invalid type: map, expected a sequence", ""},
        {R"({"ks": {"avoid": [[1, 2, 3]]}})", "invalid length 3, expected fewer elements in array",
         "trailing characters at line 1 column 26"},
        {R"({"ks": {"avoid": [{"x": 1}]}})", "missing field `y`", ""},
        {R"({"ks": {"avoid": [[1]]}})", "invalid length 1, expected struct Avoid with 2 elements",
         ""},
        {R"({"ks": {"avoid": [[]]}})", "invalid length 0, expected struct Avoid with 2 elements",
         ""},
        {R"({"ks": {"avoid": [7]}})", "invalid type: integer `7`, expected struct Avoid", ""},
        {R"({"ks": null})", "invalid type: null, expected struct KoalaSprites", ""},
        {R"({"ks": {"pins": [{"x": 0, "x": 1, "y": 0}]}})", "",
         "duplicate field `x` at line 1 column 29"},
    };
    for (const Fails& c : fails) expect_fails(c);
}

TEST(SettingsFromJson, SpriteSheet) {
    const Reads reads[] = {
        {R"({"sprites": {}})", nullptr},
        {R"({"sprites": []})", nullptr},
        {R"({"sprites": {"auto": false}})", [](Settings& s) { s.sprites.auto_ = false; }},
        {R"({"sprites": [[1, 2, 3, 5]]})",
         [](Settings& s) {
             s.sprites.colors = {1, 2, 3, 5};
         }},
        {R"({"sprites": {"owns": []}})", [](Settings& s) { s.sprites.owns.clear(); }},
        {R"({"sprites": {"owns": )" + list_of(20, "3") + "}}",
         [](Settings& s) { s.sprites.owns.assign(20, 3); }},
        {R"({"sprites": {"colors": [1, 1, 2, 3], "clear": 9, "owns": [200],
                         "matches": [" #FF00FF ", "x", "", "#000"], "Colors": 7}})",
         [](Settings& s) {
             s.sprites.colors = {1, 1, 2, 3};
             s.sprites.clear = 9;
             s.sprites.owns = {200};
             s.sprites.matches = {" #FF00FF ", "x", "", "#000"};
         }},
    };
    for (const Reads& c : reads) expect_reads(c);

    const Fails fails[] = {
        {R"({"sprites": [[4, 0, 12, 1], 0, ["", "", "", ""], [], true, 1]})",
         "invalid length 6, expected fewer elements in array",
         "trailing characters at line 1 column 60"},
        {R"({"sprites": {"colors": [1, 2, 3]}})", "invalid length 3, expected an array of length 4",
         ""},
        {R"({"sprites": {"matches": ["a", "b", "c", "d", "e"]}})",
         "invalid length 5, expected fewer elements in array",
         "trailing characters at line 1 column 46"},
        {R"({"sprites": {"colors": 5}})",
         "invalid type: integer `5`, expected an array of length 4", ""},
        {R"({"sprites": {"matches": ["a", "b", "c", 4]}})",
         "invalid type: integer `4`, expected a string", ""},
        {R"({"sprites": {"owns": 12}})", "invalid type: integer `12`, expected a sequence", ""},
        {R"({"sprites": {"owns": [256]}})", "invalid value: integer `256`, expected u8", ""},
        {R"({"sprites": {"clear": 256}})", "invalid value: integer `256`, expected u8", ""},
        {R"({"sprites": {"clear": -1}})", "invalid value: integer `-1`, expected u8", ""},
        {R"({"sprites": {"clear": 1.5}})", "invalid type: floating point `1.5`, expected u8", ""},
        {R"({"sprites": {"auto": 1}})", "invalid type: integer `1`, expected a boolean", ""},
        {R"({"sprites": {"owns": [], "owns": []}})", "",
         "duplicate field `owns` at line 1 column 31"},
        {R"({"sprites": null})", "invalid type: null, expected struct SpriteSheet", ""},
    };
    for (const Fails& c : fails) expect_fails(c);
}

// A parsed object's members come in key order, so with two bad values the
// one whose key sorts first is reported; text reports the one written first.
TEST(SettingsFromValue, ReportsTheFirstKeyInByteOrder) {
    const char* doc = R"({"w": -1, "h": -2})";
    EXPECT_EQ(from_value(settings_from_value, doc).error().message,
              "invalid value: integer `-2`, expected usize");
    EXPECT_EQ(whole_text(settings_from_json, doc).error().message,
              "invalid value: integer `-1`, expected usize");
}

TEST(NoteRecords, NullMeansNoRecordOnlyInTheNote) {
    EXPECT_EQ(ok(whole_bytes(mixed_from_json_bytes, " null")), std::optional<Mixed>{});
    EXPECT_EQ(ok(whole_bytes(chars_from_json_bytes, "null")), std::optional<Chars>{});
    EXPECT_EQ(ok(whole_bytes(koala_sprites_from_json_bytes, "null")),
              std::optional<KoalaSprites>{});
    EXPECT_EQ(ok(whole_bytes(sprite_sheet_from_json_bytes, "null")), std::optional<SpriteSheet>{});
    EXPECT_EQ(whole_bytes(mixed_from_json_bytes, "nul}").error().message, "expected ident");
    EXPECT_EQ(whole_bytes(sprite_sheet_from_json_bytes, "nulx").error().message, "expected ident");

    const auto mixed = whole_bytes(mixed_from_json_bytes, R"({"y0": 8, "chunky": "2x1"})");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(**mixed, (Mixed{8, 128, ChunkySize::c2x1}));
    const auto sheet = whole_bytes(sprite_sheet_from_json_bytes, R"({"auto": false})");
    ASSERT_TRUE(sheet);
    SpriteSheet expected = default_sheet_settings();
    expected.auto_ = false;
    EXPECT_EQ(**sheet, expected);

    // Bytes are checked as UTF-8 wherever a string is read.
    const auto bad =
        whole_bytes(sprite_sheet_from_json_bytes, "{\"matches\": [\"\xff\", \"\", \"\", \"\"]}");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "invalid unicode code point");
    const auto palette = whole_bytes(rgb16_from_json_bytes, rgb_list(16, "[0,0,255]"));
    ASSERT_TRUE(palette);
    EXPECT_EQ((*palette)[15], (Rgb8{0, 0, 255}));
}

TEST(FieldVisitors, MatchKeysExactly) {
    EXPECT_EQ(frame_settings_field_visitor("matte"), 9u);
    EXPECT_EQ(frame_settings_field_visitor("Zoom"), std::nullopt);
    EXPECT_EQ(tone_field_visitor("black"), 6u);
    EXPECT_EQ(dither_field_visitor("wide"), 4u);
    EXPECT_EQ(ecm_field_visitor("reserved"), 6u);
    EXPECT_EQ(chars_field_visitor("colors"), 0u);
    EXPECT_EQ(koala_sprites_field_visitor("avoid"), 6u);
    EXPECT_EQ(koala_sprites_field_visitor("pins "), std::nullopt);
    EXPECT_EQ(sprite_sheet_field_visitor("auto"), 4u);
    EXPECT_EQ(sprite_sheet_field_visitor("colours"), std::nullopt);
}

TEST(StoredRecords, ImportFile) {
    const std::string settings = R"({"format": "hires", "w": 320})";
    const auto none = whole_text(import_file_from_json, "null");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    const auto object =
        whole_text(import_file_from_json, R"({"picture": "3a", "settings": )" + settings +
                                              R"(, "read_as": "r", "name": "n", "x": 1})");
    ASSERT_TRUE(object) << object.error().to_string();
    const auto array =
        whole_text(import_file_from_json, R"(["n", "r", )" + settings + R"(, "3a"])");
    ASSERT_TRUE(array) << array.error().to_string();
    EXPECT_EQ(*object, *array);
    EXPECT_EQ((*object)->settings.format, Format::hires);
    EXPECT_EQ((*object)->settings.h, 200u);
    EXPECT_EQ((*object)->picture, "3a");

    EXPECT_EQ(whole_text(import_file_from_json,
                         "{\"name\": \"n\", \"read_as\": \"r\",\n\"settings\": {}}")
                  .error()
                  .to_string(),
              "missing field `picture` at line 2 column 15");
    EXPECT_EQ(whole_text(import_file_from_json, R"({"picture": ""})").error().message,
              "missing field `name`");
    EXPECT_EQ(whole_text(import_file_from_json, R"(["n", "r", {}])").error().message,
              "invalid length 3, expected struct ImportFile with 4 elements");
    EXPECT_EQ(whole_text(import_file_from_json, R"(["n", "r", {"w": -1}, ""])").error().message,
              "invalid value: integer `-1`, expected usize");
}

TEST(StoredRecords, SelectionFileAndPixelPair) {
    const auto sel = whole_text(selection_file_from_json,
                                R"({"name": "a", "w": 4, "h": 2, "px": [2, 1], "mask": "0,8"})");
    ASSERT_TRUE(sel) << sel.error().to_string();
    EXPECT_EQ(*sel, (SelectionFile{"a", 4, 2, {2, 1}, "0,8"}));
    EXPECT_EQ(whole_text(selection_file_from_json, R"(["a", 4, 2, [2, 1], "0,8"])"), sel);

    const std::pair<const char*, const char*> fails[] = {
        {R"({"name": "a", "w": 4, "h": 2, "px": [2], "mask": ""})",
         "invalid length 1, expected a tuple of size 2"},
        {R"({"name": "a", "w": 4, "h": 2, "px": [2, -1], "mask": ""})",
         "invalid value: integer `-1`, expected usize"},
        {R"({"name": "a", "w": 4, "h": 2, "px": [2, 1, 1], "mask": ""})", "trailing characters"},
        {R"({"name": "a", "w": 4, "h": 2, "px": [2, 1], "mask": "", "mask": ""})",
         "duplicate field `mask`"},
        {R"({"name": "a", "h": 2, "px": [2, 1], "mask": ""})", "missing field `w`"},
        {R"(["a", 4, 2])", "invalid length 3, expected struct SelectionFile with 5 elements"},
        {R"({"name": "a", "w": 4.0, "h": 2, "px": [2, 1], "mask": ""})",
         "invalid type: floating point `4.0`, expected usize"},
    };
    for (const auto& [doc, message] : fails) {
        SCOPED_TRACE(doc);
        const auto r = whole_text(selection_file_from_json, doc);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, message);
    }

    EXPECT_EQ(ok(whole_text(px_pair_from_json, "[3, 4]")), (PxPair{3, 4}));
    EXPECT_EQ(ok(from_value(px_pair_from_value, "[3, 4]")), (PxPair{3, 4}));
    EXPECT_EQ(from_value(px_pair_from_value, "[3, 4, 5]").error().message,
              "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(from_value(px_pair_from_value, "[3]").error().message,
              "invalid length 1, expected a tuple of size 2");
    EXPECT_EQ(from_value(px_pair_from_value, "{}").error().message,
              "invalid type: map, expected a tuple of size 2");
}

TEST(StoredRecords, Preset) {
    const auto p = whole_text(preset_from_json,
                              R"({"name": "Soft", "groups": ["adjust", "adjust", "dither"],
                                  "values": {"tone": {"gamma": 1.5}}})");
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_EQ(p->name, "Soft");
    EXPECT_EQ(p->groups, (std::vector<PresetGroup>{PresetGroup::adjust, PresetGroup::adjust,
                                                   PresetGroup::dither}));
    EXPECT_EQ(p->values, json::parse(R"({"tone": {"gamma": 1.5}})"));

    const auto null_values =
        whole_text(preset_from_json, R"({"name": "", "groups": [], "values": null})");
    ASSERT_TRUE(null_values);
    EXPECT_TRUE(null_values->values.is_null());
    EXPECT_TRUE(null_values->groups.empty());

    const std::pair<const char*, const char*> fails[] = {
        {R"({"name": "", "groups": []})", "missing field `values`"},
        {R"({"name": "", "groups": ["colours"], "values": 1})",
         "unknown variant `colours`, expected one of `adjust`, `dither`, `colors`, `framing`, `format`"},
        {R"({"name": "", "groups": "adjust", "values": 1})",
         "invalid type: string \"adjust\", expected a sequence"},
        {R"(["", []])", "invalid length 2, expected struct Preset with 3 elements"},
        {R"({"name": 1, "groups": [], "values": 1})",
         "invalid type: integer `1`, expected a string"},
    };
    for (const auto& [doc, message] : fails) {
        SCOPED_TRACE(doc);
        const auto r = whole_text(preset_from_json, doc);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, message);
    }
}

TEST(StoredRecords, DitherCells) {
    EXPECT_EQ(ok(from_value(dither_cells_from_value, "null")), std::optional<DitherCells>{});
    EXPECT_EQ(
        ok(from_value(dither_cells_from_value, R"({"cw": 0, "ch": 8, "n": 3, "free": 65535})")),
        (DitherCells{0, 8, 3, 65535}));
    EXPECT_EQ(ok(from_value(dither_cells_from_value, "[4, 8, 2, 1]")), (DitherCells{4, 8, 2, 1}));
    const std::pair<const char*, const char*> fails[] = {
        {R"({"cw": 4, "ch": 8, "n": 3})", "missing field `free`"},
        {R"({"ch": 8})", "missing field `cw`"},
        {R"({"cw": 4, "ch": 8, "n": 3, "free": 65536})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"cw": 4, "ch": 8, "n": 3, "free": -1})", "invalid value: integer `-1`, expected u16"},
        {"[4, 8, 2]", "invalid length 3, expected struct Cells with 4 elements"},
        {"5", "invalid type: integer `5`, expected struct Cells"},
    };
    for (const auto& [doc, message] : fails) {
        SCOPED_TRACE(doc);
        const auto r = from_value(dither_cells_from_value, doc);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), message);
    }
}

}  // namespace
}  // namespace zentaril
