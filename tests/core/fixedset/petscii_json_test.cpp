// The PETSCII editor's JSON file: written for a picture of the ROM's own
// characters (a rule set stands in for the ROM), read back field by field
// and opened again as the same screen; what it can't hold and files of the
// wrong shape are refused in sentences.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/chars/chars_fixtures.h"
#include "core/chars/chars_mode.h"
#include "core/chars/chars_solver.h"
#include "core/convert/colour/normalize.h"
#include "core/export/export_dispatch.h"
#include "core/export/open_file.h"
#include "core/fixedset/petscii_json.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "fixedset_fixtures.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

DecodedPicture stripes(uint32_t w, uint32_t h) {
    DecodedPicture pic{w, h, std::vector<uint8_t>(size_t(w) * h * 4), false};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &pic.pixels[(size_t(y) * w + x) * 4];
            p[0] = uint8_t((x * 7 + y * 3) % 256);
            p[1] = uint8_t((x * y / 37) % 256);
            p[2] = uint8_t(255 - (y * 5) % 256);
            p[3] = 255;
        }
    return pic;
}

Conversion convert_with(Format format, std::vector<uint8_t> glyphs, bool lower, uint64_t w = 320, uint64_t h = 200,
                        bool with_set = true) {
    Settings s = default_settings();
    s.format = format;
    s.w = w;
    s.h = h;
    if (with_set) {
        CharSet set;
        set.glyphs = base64_encode(glyphs);
        set.lower = lower;
        s.chars.set = set;
    }
    s = normalize_settings(s);
    const RenderedSource src = render_source(stripes(160, 100), s, std::nullopt);
    auto conv = convert(s, &src);
    if (!conv) throw std::runtime_error(conv.error());
    return std::move(*conv);
}

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(PetsciiJson, WritesTheScreenAndOpensItAgain) {
    const std::vector<uint8_t> rom = rule_rom();
    for (const bool lower : {false, true}) {
        SCOPED_TRACE(lower ? "lower" : "upper");
        const Conversion conv = convert_with(Format::hireschars, rom, lower);
        const auto* chars = solution_cast<CharsSolution>(conv.solution);
        ASSERT_TRUE(chars && chars->set && chars->set->rom);
        ExportOptions options;
        options.name = "lake \"north\"";
        auto file = export_picture(conv, conv.picture, "petscii-json", options);
        ASSERT_TRUE(file) << file.error();
        const std::string text(file->begin(), file->end());

        // The keys stand in the editor's order.
        size_t at = 0;
        for (const char* key : {"\"framebufs\"", "\"width\"", "\"height\"", "\"backgroundColor\"", "\"borderColor\"",
                                "\"charset\"", "\"name\"", "\"screencodes\"", "\"colors\""}) {
            const size_t found = text.find(key, at);
            ASSERT_NE(found, std::string::npos) << key;
            at = found;
        }
        const auto json = nlohmann::json::parse(text);
        ASSERT_EQ(json["framebufs"].size(), 1u);
        const auto& screen = json["framebufs"][0];
        EXPECT_EQ(screen["width"], 40);
        EXPECT_EQ(screen["height"], 25);
        EXPECT_EQ(screen["backgroundColor"], chars->mode.shared[0]);
        EXPECT_EQ(screen["borderColor"], chars->mode.shared[0]);
        EXPECT_EQ(screen["charset"], lower ? "lower" : "upper");
        EXPECT_EQ(screen["name"], "lake \"north\"");
        EXPECT_EQ(screen["screencodes"].get<std::vector<uint8_t>>(), exported(conv, "screen-map"));
        EXPECT_EQ(screen["colors"].get<std::vector<uint8_t>>(), exported(conv, "color-map"));

        // Opened with the ROM, it is the same picture, drawn from the
        // same half of the ROM.
        auto opened = open_picture_file(*file, "lake.json", base64_encode(rom));
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(opened->format, Format::hireschars);
        EXPECT_EQ(opened->width, 320u);
        EXPECT_EQ(opened->height, 200u);
        EXPECT_EQ(opened->pixels, conv.picture.pixels);
        EXPECT_EQ(opened->background, chars->mode.shared[0]);
        ASSERT_TRUE(opened->chars && opened->chars->set);
        EXPECT_EQ(opened->chars->set->lower, lower);
        EXPECT_EQ(opened->chars->colors[0], chars->mode.shared[0]);
        auto read = read_petscii_json(*file);
        ASSERT_TRUE(read);
        for (size_t i = 0; i < 1000; ++i) {
            ASSERT_EQ(read->picture.cells[i].code, screen["screencodes"][i]);
            ASSERT_EQ(read->picture.cells[i].color, screen["colors"][i]);
        }
        // A border the user gives is the file's.
        options.border = 14;
        auto bordered = export_picture(conv, conv.picture, "petscii-json", options);
        ASSERT_TRUE(bordered);
        EXPECT_EQ(nlohmann::json::parse(*bordered)["framebufs"][0]["borderColor"], 14);
    }
}

TEST(PetsciiJson, ASmallerPictureIsCentredOnTheScreen) {
    const Conversion conv = convert_with(Format::hireschars, rule_rom(), false, 64, 48);
    auto file = export_picture(conv, conv.picture, "petscii-json", ExportOptions{});
    ASSERT_TRUE(file) << file.error();
    const auto screen = nlohmann::json::parse(*file)["framebufs"][0];
    const auto map = exported(conv, "screen-map");
    ASSERT_EQ(map.size(), 8u * 6u);
    for (size_t r = 0; r < 6; ++r)
        for (size_t x = 0; x < 8; ++x) EXPECT_EQ(screen["screencodes"][(r + 9) * 40 + x + 16], map[r * 8 + x]);
    EXPECT_EQ(screen["screencodes"][0], 32);  // the rule set's blank glyph
    EXPECT_EQ(screen["name"], "picture");
}

TEST(PetsciiJson, RefusesWhatTheEditorCantHold) {
    const struct {
        const char* name;
        Format format;
        bool rom;
        bool with_set;
        const char* says;
    } cases[] = {
        {"multicolor", Format::mcchars, true, true, "multicolor or ECM"},
        {"ECM", Format::ecmchars, true, true, "multicolor or ECM"},
        {"a set file", Format::hireschars, false, true, "not a character ROM"},
        {"its own set", Format::hireschars, true, false, "its own character set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Conversion conv = convert_with(c.format, c.rom ? rule_rom() : rule_set_bytes(), false,
                                             c.format == Format::mcchars ? 160 : 320, 200, c.with_set);
        auto file = export_picture(conv, conv.picture, "petscii-json", ExportOptions{});
        ASSERT_FALSE(file);
        EXPECT_NE(file.error().find(c.says), std::string::npos) << file.error();
    }
}

std::string screen_text(std::string_view replace_key = {}, std::string_view with = {}) {
    std::string codes = "[" , colours = "[";
    for (size_t i = 0; i < 1000; ++i) {
        codes += (i ? "," : "") + std::to_string(i % 256);
        colours += (i ? "," : "") + std::to_string(i % 16);
    }
    codes += "]";
    colours += "]";
    std::vector<std::pair<std::string, std::string>> keys{
        {"width", "40"}, {"height", "25"}, {"backgroundColor", "6"}, {"borderColor", "14"},
        {"charset", "\"upper\""}, {"name", "\"x\""}, {"screencodes", codes}, {"colors", colours}};
    std::string out = "{\"framebufs\":[{";
    bool first = true;
    for (auto& [k, v] : keys) {
        if (k == replace_key && with.empty()) continue;
        out += (first ? "\"" : ",\"") + k + "\":" + (k == replace_key ? std::string(with) : v);
        first = false;
    }
    return out + "}]}";
}

std::string repeated(std::string_view text, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += text;
    return out;
}

TEST(PetsciiJson, RefusesFilesOfTheWrongShape) {
    const std::string glyphs = base64_encode(rule_rom());
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const struct {
        const char* name;
        std::string text;
        std::string glyphs;
        const char* says;
    } cases[] = {
        {"not JSON", "{\"framebufs\": [", glyphs, "is not JSON"},
        {"nested past the budget", "{\"framebufs\":" + deep + "}", glyphs, "is not JSON"},
        {"not an object", "[1,2]", glyphs, "not a JSON object"},
        {"no framebufs", "{\"screens\":[]}", glyphs, "no screens"},
        {"empty framebufs", "{\"framebufs\":[]}", glyphs, "no screens"},
        {"a screen that is a number", "{\"framebufs\":[3]}", glyphs, "first screen is not"},
        {"80 wide", screen_text("width", "80"), glyphs, "not 40 × 25"},
        {"no height", screen_text("height"), glyphs, "not 40 × 25"},
        {"background 16", screen_text("backgroundColor", "16"), glyphs, "\"backgroundColor\" is not a number from 0 to 15"},
        {"border -1", screen_text("borderColor", "-1"), glyphs, "\"borderColor\""},
        {"charset of a file", screen_text("charset", "\"dirart\""), glyphs, "\"charset\" is not"},
        {"short screencodes", screen_text("screencodes", "[1,2,3]"), glyphs, "\"screencodes\" is not a list of 1000"},
        {"colors not a list", screen_text("colors", "{}"), glyphs, "\"colors\" is not a list"},
        {"screen code 256", screen_text("screencodes", "[256" + repeated(",0", 999) + "]"), glyphs, "\"screencodes\""},
        {"no ROM given", screen_text(), "", "character ROM"},
        {"a set file, not a ROM", screen_text(), base64_encode(rule_set_bytes()), "character ROM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = open_picture_file(bytes_of(c.text), "art.json", c.glyphs);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().text().find(c.says), std::string::npos) << opened.error().text();
    }
    // The same text opens, with the ROM.
    auto opened = open_picture_file(bytes_of(screen_text()), "art.json", glyphs);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->border, 14);
    EXPECT_EQ(opened->background, 6);
}

}  // namespace
}  // namespace zentaril
