#include "core/settings/settings_value.h"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/settings/json_builders.h"

namespace zentaril {
namespace {

using nlohmann::json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SettingsToValue, DefaultsGiveTwentyOneKeysInByteOrder) {
    const json v = settings_to_value(default_settings());
    std::vector<std::string> keys;
    for (const auto& [k, _] : v.items()) keys.push_back(k);
    const std::vector<std::string> expected = {
        "allowed", "cells",   "chars", "clock",   "custom_palette", "dither", "ecm",
        "edges",   "fli",     "format", "frame",  "h",              "interlace", "ks",
        "mixed",   "palette", "quality", "scpu",  "sprites",        "tone",   "w"};
    EXPECT_EQ(keys, expected);
    EXPECT_FALSE(v["frame"].contains("place"));
    EXPECT_TRUE(v["custom_palette"].is_null());
    EXPECT_EQ(v["cells"], json::parse(R"({"bg": null, "reserve": null})"));
    EXPECT_EQ(v["chars"]["colors"], json::parse("[null, null, null, null]"));
    EXPECT_EQ(v["ks"]["pins"], json::array());
    EXPECT_EQ(v["ks"]["avoid"], json::array());
    EXPECT_EQ(v["dither"].dump(),
              R"({"method":"pair2","serpentine":true,"spread":0.15000000596046448,)"
              R"("strength":1.0,"wide":"diagonal"})");
    EXPECT_EQ(v["format"], "koala");
    EXPECT_TRUE(v["w"].is_number_unsigned());
    EXPECT_TRUE(v["frame"]["zoom"].is_number_float());
    EXPECT_EQ(v["sprites"].dump(), R"({"auto":true,"clear":0,"colors":[4,0,12,1],)"
                                   R"("matches":["#ff00ff","#000000","#808080","#ffffff"],)"
                                   R"("owns":[12,12,12,12,12,12,12,12]})");
}

// The whole default value, printed: every key and every number form at once.
TEST(SettingsToValue, DefaultsPrintExactly) {
    EXPECT_EQ(
        settings_to_value(default_settings()).dump(),
        R"({"allowed":[true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true],)"
        R"("cells":{"bg":null,"reserve":null},)"
        R"("chars":{"colors":[null,null,null,null],"limit":256,"per_char":false,"reduce":true,"reserved":0},)"
        R"("clock":"64","custom_palette":null,)"
        R"("dither":{"method":"pair2","serpentine":true,"spread":0.15000000596046448,"strength":1.0,"wide":"diagonal"},)"
        R"("ecm":{"clean":true,"cut":0.5,"limit":64,"mode":"ecm","reduce":true,"reserved":0,"shape":"auto"},)"
        R"("edges":{"grow":0,"protect":0.0},"fli":{"d025":null,"d026":null},"format":"koala",)"
        R"("frame":{"aspect":"square","filter":"lanczos","flip_h":false,"flip_v":false,"matte":"#000000",)"
        R"("mode":"fill","pan":[0.5,0.5],"rotate":0.0,"zoom":1.0},"h":200,)"
        R"("interlace":{"flicker":25.0},)"
        R"("ks":{"auto":64,"avoid":[],"blend":0.5,"d025":null,"d026":null,"kinds":"both","pins":[]},)"
        R"("mixed":{"chunky":"2x2","y0":64,"y1":128},"palette":"colodore","quality":"fast",)"
        R"("scpu":{"vic":"c64"},)"
        R"("sprites":{"auto":true,"clear":0,"colors":[4,0,12,1],"matches":["#ff00ff","#000000","#808080","#ffffff"],"owns":[12,12,12,12,12,12,12,12]},)"
        R"("tone":{"black":0.0,"brightness":0.0,"contrast":1.0,"gamma":1.0,"hue":0.0,"saturation":1.0,"sharpen":0.0},)"
        R"("w":160})");
}

TEST(SettingsToValue, OptionalMembers) {
    Settings s;
    s.clock_choice = Clock::mhz48;
    s.frame.place = std::array<double, 4>{0, -0.25, 1, 1.5};
    Palette p;
    for (int i = 0; i < 16; ++i) p.rgb[i] = {uint8_t(i), uint8_t(255 - i), 7};
    s.custom_palette = p;
    const json v = settings_to_value(s);
    EXPECT_EQ(v.size(), 22u);
    EXPECT_EQ(v["clock_choice"], "48");
    EXPECT_EQ(v["clock"], "64");
    EXPECT_EQ(v["frame"]["place"].dump(), "[0.0,-0.25,1.0,1.5]");
    EXPECT_EQ(v["custom_palette"].size(), 1u);
    EXPECT_EQ(v["custom_palette"]["rgb"].size(), 16u);
    EXPECT_EQ(v["custom_palette"]["rgb"][15].dump(), "[15,240,7]");

    s.clock_choice.reset();
    EXPECT_FALSE(settings_to_value(s).contains("clock_choice"));
}

TEST(SettingsToValue, NonFiniteFloatsBecomeNullAndArraysKeepTheirLength) {
    Settings s;
    s.frame.zoom = kNaN;
    s.frame.rotate = -kInf;
    s.frame.pan = {kInf, 0.25};
    s.frame.place = std::array<double, 4>{0, kNaN, 1, 1};
    s.tone.gamma = std::numeric_limits<float>::quiet_NaN();
    s.dither.strength = std::numeric_limits<float>::infinity();
    s.dither.spread = std::numeric_limits<float>::quiet_NaN();
    s.edges.protect = std::numeric_limits<float>::infinity();
    s.ecm.cut = std::numeric_limits<float>::quiet_NaN();
    s.ks.blend = -std::numeric_limits<float>::infinity();
    const json v = settings_to_value(s);
    EXPECT_TRUE(v["frame"]["zoom"].is_null());
    EXPECT_TRUE(v["frame"]["rotate"].is_null());
    EXPECT_EQ(v["frame"]["pan"].dump(), "[null,0.25]");
    EXPECT_EQ(v["frame"]["place"].dump(), "[0.0,null,1.0,1.0]");
    EXPECT_TRUE(v["tone"]["gamma"].is_null());
    EXPECT_TRUE(v["dither"]["strength"].is_null());
    EXPECT_TRUE(v["dither"]["spread"].is_null());
    EXPECT_TRUE(v["edges"]["protect"].is_null());
    EXPECT_TRUE(v["ecm"]["cut"].is_null());
    EXPECT_TRUE(v["ks"]["blend"].is_null());
}

TEST(SettingsToValue, PinsAvoidAndNumberKinds) {
    Settings s;
    s.ks.pins = {Pin{-3, 20, PinKind::mc, std::nullopt, 4294967295u},
                 Pin{5, -1, PinKind::hires, uint8_t{7}, 0}};
    s.ks.avoid = {Avoid{-24, 0}};
    s.ks.d025 = 255;
    s.sprites.owns.clear();
    s.chars.colors = {uint8_t{6}, std::nullopt, std::nullopt, std::nullopt};
    s.w = std::numeric_limits<uint64_t>::max();
    const json v = settings_to_value(s);
    EXPECT_EQ(v["ks"]["pins"].dump(), R"([{"id":4294967295,"kind":"mc","own":null,"x":-3,"y":20},)"
                                      R"({"id":0,"kind":"hires","own":7,"x":5,"y":-1}])");
    EXPECT_TRUE(v["ks"]["pins"][0]["x"].is_number_integer() &&
                !v["ks"]["pins"][0]["x"].is_number_unsigned());
    EXPECT_TRUE(v["ks"]["pins"][0]["y"].is_number_unsigned());
    EXPECT_EQ(v["ks"]["avoid"].dump(), R"([{"x":-24,"y":0}])");
    EXPECT_EQ(v["ks"]["d025"], 255);
    EXPECT_EQ(v["sprites"]["owns"], json::array());
    EXPECT_EQ(v["chars"]["colors"].dump(), "[6,null,null,null]");
    EXPECT_EQ(v["w"].dump(), "18446744073709551615");
}

TEST(FieldWriters, AddOneMemberEachAndReplaceARepeatedKey) {
    json o = json::object();
    f32_field_to_value(o, "a", 0.15f);
    f64_field_to_value(o, "b", 0.15);
    i32_field_to_value(o, "x", std::numeric_limits<int32_t>::min());
    u32_field_to_value(o, "u", 7);
    usize_field_to_value(o, "z", 1);
    opt_u8_field_to_value(o, "n", std::nullopt);
    string_field_to_value(o, "s", "t");
    bool_field_to_value(o, "t", false);
    format_field_to_value(o, "id", Format::koalascpu);
    rect_field_to_value(o, "fit", {0.5, kNaN, 2, -kInf});
    picture_rect_to_value(o, {-1, 0, 320, 200});
    const uint32_t clocks[] = {48, 64};
    clocks_to_value(o, clocks);
    kind_field_to_value(o, "bitmap");
    usage_timing_to_value(o, "pal", 1, 2, 3, 4);
    EXPECT_EQ(
        o.dump(),
        R"({"a":0.15000000596046448,"b":0.15,"clocks":[48,64],"fit":[0.5,null,2.0,null],)"
        R"("id":"koalascpu","kind":"bitmap","n":null,"pal":{"frame":1,"kernel":2,"left":3,"vic":4},)"
        R"("picture":[-1,0,320,200],"s":"t","t":false,"u":7,"x":-2147483648,"z":1})");
    u32_field_to_value(o, "u", 8);
    EXPECT_EQ(o["u"], 8);
}

TEST(JsonBuilders, NamesPaletteAndBytes) {
    const char* names[] = {"none",  "bayer2", "bayer4", "bayer8",   "blue",
                           "pair2", "pair4",  "floyd",  "atkinson", "sierra",
                           "jjn",   "stucki", "burkes", "sierra3",  "sierra2"};
    for (size_t i = 0; i < 15; ++i)
        EXPECT_EQ(dither_method_name(static_cast<DitherMethod>(i)), names[i]);

    PaletteRgb rgb{};
    rgb[0] = {1, 2, 3};
    rgb[15] = {255, 254, 253};
    const json p = json_palette(rgb);
    ASSERT_EQ(p.size(), 16u);
    EXPECT_EQ(p[0].dump(), "[1,2,3]");
    EXPECT_EQ(p[15].dump(), "[255,254,253]");
    EXPECT_TRUE(p[15][0].is_number_unsigned());

    const std::vector<uint8_t> bytes = {0, 128, 255};
    EXPECT_EQ(json_bytes(bytes).dump(), "[0,128,255]");
    EXPECT_EQ(json_bytes({}).dump(), "[]");
}

}  // namespace
}  // namespace zentaril
