#include "core/settings/settings_text.h"

#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "core/settings/settings_value.h"
#include "peer.h"
#include "random_settings.h"

namespace zentaril {
namespace {

using nlohmann::json;

// What the project writer of the document builds, here only as far as the
// settings' own writers reach.
std::string project_text(const Settings& s, const std::optional<ImportFile>& imported = {},
                         const std::vector<SelectionFile>& selections = {}) {
    JsonTextWriter w;
    w.begin_object();
    u32_field_to_json(w, "zentaril", 1);
    settings_to_json(w, s);
    opt_string_field_to_json(w, "source", std::nullopt);
    opt_string_field_to_json(w, "source_abs", std::nullopt);
    opt_string_field_to_json(w, "edits", std::nullopt);
    if (imported) imported_to_json(w, imported);
    if (!selections.empty()) selections_to_json(w, selections);
    w.end_object();
    return w.take_text();
}

std::string settings_text(const Settings& s) {
    JsonTextWriter w;
    write_settings_json(w, s);
    return w.take_text();
}

TEST(SettingsToJson, ProjectFileBeginsExactlyLikeThis) {
    const std::string text = project_text(default_settings());
    const std::string beginning =
        "{\n"
        "  \"zentaril\": 1,\n"
        "  \"settings\": {\n"
        "    \"format\": \"koala\",\n"
        "    \"w\": 160,\n"
        "    \"h\": 200,\n"
        "    \"frame\": {\n"
        "      \"mode\": \"fill\",\n"
        "      \"zoom\": 1.0,\n"
        "      \"pan\": [\n"
        "        0.5,\n"
        "        0.5\n"
        "      ],\n"
        "      \"rotate\": 0.0,\n"
        "      \"flip_h\": false,\n";
    EXPECT_EQ(text.substr(0, beginning.size()), beginning);
    // The five members of a project with nothing optional, and the closing
    // brace as the very last byte.
    const std::string ending =
        "  },\n"
        "  \"source\": null,\n"
        "  \"source_abs\": null,\n"
        "  \"edits\": null\n"
        "}";
    ASSERT_GE(text.size(), ending.size());
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
}

TEST(SettingsToJson, DefaultsInDeclarationOrder) {
    EXPECT_EQ(settings_text(default_settings()), R"({
  "format": "koala",
  "w": 160,
  "h": 200,
  "frame": {
    "mode": "fill",
    "zoom": 1.0,
    "pan": [
      0.5,
      0.5
    ],
    "rotate": 0.0,
    "flip_h": false,
    "flip_v": false,
    "aspect": "square",
    "filter": "lanczos",
    "matte": "#000000"
  },
  "tone": {
    "brightness": 0.0,
    "contrast": 1.0,
    "gamma": 1.0,
    "saturation": 1.0,
    "hue": 0.0,
    "sharpen": 0.0,
    "black": 0.0
  },
  "palette": "colodore",
  "custom_palette": null,
  "allowed": [
    true,
    true,
    true,
    true,
    true,
    true,
    true,
    true,
    true,
    true,
    true,
    true,
    true,
    true,
    true,
    true
  ],
  "dither": {
    "method": "pair2",
    "strength": 1.0,
    "spread": 0.15,
    "serpentine": true,
    "wide": "diagonal"
  },
  "edges": {
    "protect": 0.0,
    "grow": 0
  },
  "cells": {
    "bg": null,
    "reserve": null
  },
  "mixed": {
    "y0": 64,
    "y1": 128,
    "chunky": "2x2"
  },
  "ecm": {
    "shape": "auto",
    "cut": 0.5,
    "limit": 64,
    "reduce": true,
    "clean": true,
    "mode": "ecm",
    "reserved": 0
  },
  "chars": {
    "colors": [
      null,
      null,
      null,
      null
    ],
    "per_char": false,
    "limit": 256,
    "reduce": true,
    "reserved": 0
  },
  "sprites": {
    "colors": [
      4,
      0,
      12,
      1
    ],
    "clear": 0,
    "matches": [
      "#ff00ff",
      "#000000",
      "#808080",
      "#ffffff"
    ],
    "owns": [
      12,
      12,
      12,
      12,
      12,
      12,
      12,
      12
    ],
    "auto": true
  },
  "ks": {
    "auto": 64,
    "kinds": "both",
    "d025": null,
    "d026": null,
    "blend": 0.5,
    "pins": [],
    "avoid": []
  },
  "fli": {
    "d025": null,
    "d026": null
  },
  "scpu": {
    "vic": "c64"
  },
  "interlace": {
    "flicker": 25.0
  },
  "quality": "fast",
  "clock": "64"
})");
}

TEST(SettingsToJson, OptionalMembersStandWhereTheyBelong) {
    Settings s;
    s.frame.place = std::array<double, 4>{0.0, 0.1, 1e16, -2.0};
    s.clock_choice = Clock::mhz48;
    const std::string text = settings_text(s);
    EXPECT_NE(
        text.find("    \"pan\": [\n      0.5,\n      0.5\n    ],\n"
                  "    \"place\": [\n      0.0,\n      0.1,\n      1e+16,\n      -2.0\n    ],\n"
                  "    \"rotate\": 0.0,\n"),
        std::string::npos)
        << text;
    const std::string tail = "  \"clock\": \"64\",\n  \"clock_choice\": \"48\"\n}";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(SettingsToJson, FloatsAtTheirOwnWidth) {
    Settings s;
    s.frame.zoom = 1e16;
    s.frame.rotate = 0.000001;
    s.tone.hue = 0.000001f;
    s.tone.sharpen = 1e13f;
    s.tone.black = -0.0f;
    s.frame.pan = {1e15, std::numeric_limits<double>::quiet_NaN()};
    s.tone.gamma = std::numeric_limits<float>::infinity();
    const std::string text = settings_text(s);
    EXPECT_NE(text.find("\"zoom\": 1e+16,"), std::string::npos);
    EXPECT_NE(text.find("\"rotate\": 1e-6,"), std::string::npos);
    EXPECT_NE(text.find("\"hue\": 0.000001,"), std::string::npos);
    EXPECT_NE(text.find("\"sharpen\": 1e+13,"), std::string::npos);
    EXPECT_NE(text.find("\"black\": -0.0\n"), std::string::npos);
    EXPECT_NE(text.find("1000000000000000.0,\n      null\n"), std::string::npos);
    EXPECT_NE(text.find("\"gamma\": null,"), std::string::npos);
    EXPECT_NE(text.find("\"spread\": 0.15,"), std::string::npos);
}

TEST(SettingsToJson, EmptyListsStayOnTheKeysLine) {
    Settings s;
    s.sprites.owns.clear();
    const std::string text = settings_text(s);
    EXPECT_NE(text.find("\"owns\": [],"), std::string::npos);
    EXPECT_NE(text.find("\"pins\": [],"), std::string::npos);
    EXPECT_NE(text.find("\"avoid\": []\n"), std::string::npos);
}

TEST(ProjectRecords, ImportedSelectionsPaintedRecovery) {
    ImportFile imported{"pic.koa", "Koala Painter (.koa)", default_settings(), "8000a"};
    imported.settings.format = Format::hires;
    const std::vector<SelectionFile> selections = {
        {"say \"hi\"\\\n\x01 caf\xc3\xa9", 2, 1, {2, 1}, "0,2"}};
    const std::string text = project_text(default_settings(), imported, selections);
    EXPECT_NE(text.find("  \"imported\": {\n    \"name\": \"pic.koa\",\n"
                        "    \"read_as\": \"Koala Painter (.koa)\",\n"
                        "    \"settings\": {\n      \"format\": \"hires\",\n"),
              std::string::npos);
    EXPECT_NE(text.find("    },\n    \"picture\": \"8000a\"\n  },\n"), std::string::npos);
    EXPECT_NE(text.find("  \"selections\": [\n    {\n"
                        "      \"name\": \"say \\\"hi\\\"\\\\\\n\\u0001 caf\xc3\xa9\",\n"
                        "      \"w\": 2,\n      \"h\": 1,\n"
                        "      \"px\": [\n        2,\n        1\n      ],\n"
                        "      \"mask\": \"0,2\"\n    }\n  ]\n}"),
              std::string::npos)
        << text;

    JsonTextWriter w;
    w.begin_object();
    imported_to_json(w, std::nullopt);
    painted_to_json(w, Quality::best);
    recovery_to_json(w, json{{"b", 0.5}, {"a", json::array()}});
    recovery_to_json(w, std::nullopt);
    w.end_object();
    EXPECT_EQ(w.text(),
              "{\n  \"imported\": null,\n  \"painted\": \"best\",\n"
              "  \"recovery\": {\n    \"a\": [],\n    \"b\": 0.5\n  },\n"
              "  \"recovery\": null\n}");
}

// Python's json module lays out indented text the same way (two spaces,
// ", " never, ": " after keys, [] and {} when empty, the same escapes
// without ensure_ascii). It reads our text and prints it again; the bytes
// must not change. Floats are kept to the magnitudes where Python's repr
// uses plain notation too.
const char* kPythonRelayout =
    "import json, sys\n"
    "data = sys.stdin.buffer.read().decode('utf-8')\n"
    "docs = json.loads(data)\n"
    "out = '\\x00'.join(json.dumps(d, indent=2, ensure_ascii=False) for d in docs)\n"
    "sys.stdout.buffer.write(out.encode('utf-8'))\n";

TEST(SettingsToJson, PythonPrintsOurLayoutByteForByte) {
    if (!testing_peer::peer_exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    testing_random::SettingsGenerator gen(11, /*plain_floats=*/true);
    std::vector<std::string> texts;
    texts.push_back(project_text(default_settings()));
    for (int i = 0; i < 40; ++i) {
        Settings s = gen.settings();
        ImportFile imported{gen.text(), gen.text(), gen.settings(), gen.text()};
        std::vector<SelectionFile> sel = {{gen.text(), gen.u64(), 3, {1, 2}, gen.text()}};
        texts.push_back(project_text(s, imported, sel));
    }
    std::string input = "[";
    for (size_t i = 0; i < texts.size(); ++i) input += (i ? "," : "") + texts[i];
    input += "]";
    const auto out = testing_peer::run_peer("/usr/bin/python3", kPythonRelayout, ".py", input);
    ASSERT_TRUE(out.has_value());
    std::vector<std::string> printed;
    size_t start = 0;
    for (size_t nul; (nul = out->find('\0', start)) != std::string::npos; start = nul + 1)
        printed.push_back(out->substr(start, nul - start));
    printed.push_back(out->substr(start));
    ASSERT_EQ(printed.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(printed[i], texts[i]) << "document " << i;
}

// Documents without floats, from the value tree: every escape, nesting,
// empty containers, both integer kinds.
TEST(JsonTextWriter, PythonPrintsFloatFreeTreesByteForByte) {
    if (!testing_peer::peer_exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    testing_random::SettingsGenerator gen(5);
    std::mt19937_64 rng(3);
    std::function<json(int)> tree = [&](int depth) -> json {
        switch (depth > 4 ? rng() % 4 : rng() % 6) {
            case 0:
                return nullptr;
            case 1:
                return gen.coin();
            case 2:
                return gen.coin() ? json(gen.u64()) : json(int64_t(gen.i32()) - (1ll << 40));
            case 3:
                return gen.text();
            case 4: {
                json a = json::array();
                for (size_t n = rng() % 4; n; --n) a.push_back(tree(depth + 1));
                return a;
            }
            default: {
                json o = json::object();
                for (size_t n = rng() % 4; n; --n) o[gen.text()] = tree(depth + 1);
                return o;
            }
        }
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 200; ++i) {
        JsonTextWriter w;
        w.json_value(tree(0));
        texts.push_back(w.take_text());
    }
    std::string input = "[";
    for (size_t i = 0; i < texts.size(); ++i) input += (i ? "," : "") + texts[i];
    input += "]";
    const auto out = testing_peer::run_peer("/usr/bin/python3", kPythonRelayout, ".py", input);
    ASSERT_TRUE(out.has_value());
    std::vector<std::string> printed;
    size_t start = 0;
    for (size_t nul; (nul = out->find('\0', start)) != std::string::npos; start = nul + 1)
        printed.push_back(out->substr(start, nul - start));
    printed.push_back(out->substr(start));
    ASSERT_EQ(printed.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(printed[i], texts[i]) << "document " << i;
}

}  // namespace
}  // namespace zentaril
