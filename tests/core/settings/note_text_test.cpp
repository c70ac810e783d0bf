#include "core/settings/note_text.h"

#include <limits>

#include <gtest/gtest.h>

namespace zentaril {
namespace {

// The note as the exporter writes it; only "format" and "view" are its own.
struct NoteParts {
    std::optional<uint8_t> bg;
    std::optional<Mixed> mixed;
    std::optional<Clock> clock;
    std::optional<KoalaSprites> ks;
    std::optional<SpriteSheet> sheet;
    std::optional<uint8_t> reserve;
    std::optional<Chars> chars;
};

std::string note(const NoteParts& p) {
    JsonTextWriter w(JsonTextWriter::Layout::compact);
    w.begin_object();
    w.key("format");
    w.string_value("koala");
    usize_field_to_json_compact(w, "w", 160);
    usize_field_to_json_compact(w, "h", 200);
    opt_u8_field_to_json_compact(w, "bg", p.bg);
    w.key("view");
    w.string_value("v");
    PaletteRgb palette{};
    palette[1] = {255, 255, 255};
    meta_palette_to_json(w, palette);
    mixed_to_json_compact(w, p.mixed);
    if (p.clock) meta_clock_to_json(w, *p.clock);
    if (p.ks) koala_sprites_to_json_compact(w, p.ks);
    if (p.sheet) sprite_sheet_to_json_compact(w, p.sheet);
    if (p.reserve) opt_u8_field_to_json_compact(w, "reserve", p.reserve);
    if (p.chars) chars_to_json_compact(w, p.chars);
    end_object_compact(w);
    return w.take_text();
}

const std::string kPalette =
    "[[0,0,0],[255,255,255],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],"
    "[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0]]";

TEST(NoteText, PlainPictureHasSevenMembersAndNoWhitespace) {
    EXPECT_EQ(note({}),
              "{\"format\":\"koala\",\"w\":160,\"h\":200,\"bg\":null,\"view\":\"v\","
              "\"palette\":" +
                  kPalette + ",\"mixed\":null}");
    NoteParts p;
    p.bg = 0;
    EXPECT_EQ(note(p).substr(0, 48),
              "{\"format\":\"koala\",\"w\":160,\"h\":200,\"bg\":0,\"view\":");
}

TEST(NoteText, EveryOptionalMemberInOrder) {
    NoteParts p;
    p.bg = 6;
    p.mixed = Mixed{0, 200, ChunkySize::c4x4};
    p.clock = Clock::mhz48;
    KoalaSprites ks;
    ks.auto_ = 0;
    ks.d025 = 3;
    ks.blend = std::numeric_limits<float>::quiet_NaN();
    ks.pins = {Pin{-2, -21, PinKind::mc, std::nullopt, 9}};
    p.ks = ks;
    SpriteSheet sheet;
    sheet.owns.clear();
    sheet.matches[0] = "\"#ff00ff\"";
    p.sheet = sheet;
    p.reserve = 0;
    Chars chars;
    chars.colors[0] = 6;
    p.chars = chars;
    EXPECT_EQ(
        note(p),
        "{\"format\":\"koala\",\"w\":160,\"h\":200,\"bg\":6,\"view\":\"v\",\"palette\":" +
            kPalette +
            ",\"mixed\":{\"y0\":0,\"y1\":200,\"chunky\":\"4x4\"}"
            ",\"clock\":\"48\""
            ",\"ks\":{\"auto\":0,\"kinds\":\"both\",\"d025\":3,\"d026\":null,\"blend\":null,"
            "\"pins\":[{\"x\":-2,\"y\":-21,\"kind\":\"mc\",\"own\":null,\"id\":9}],\"avoid\":[]}"
            ",\"sheet\":{\"colors\":[4,0,12,1],\"clear\":0,"
            "\"matches\":[\"\\\"#ff00ff\\\"\",\"#000000\",\"#808080\",\"#ffffff\"],"
            "\"owns\":[],\"auto\":true}"
            ",\"reserve\":0"
            ",\"chars\":{\"colors\":[6,null,null,null],\"per_char\":false,\"limit\":256,"
            "\"reduce\":true,\"reserved\":0}}");
}

TEST(NoteText, BlendIsWrittenAtThirtyTwoBits) {
    NoteParts p;
    KoalaSprites ks;
    ks.blend = 0.3f;
    ks.avoid = {Avoid{-5, 7}};
    p.ks = ks;
    const std::string text = note(p);
    EXPECT_NE(text.find("\"blend\":0.3,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"avoid\":[{\"x\":-5,\"y\":7}]}"), std::string::npos) << text;
}

}  // namespace
}  // namespace zentaril
