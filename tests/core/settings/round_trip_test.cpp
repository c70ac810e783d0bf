#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/convert/colour/normalize.h"
#include "core/settings/json_kinds.h"
#include "core/settings/json_value.h"
#include "core/settings/note_text.h"
#include "core/settings/settings_read.h"
#include "core/settings/settings_text.h"
#include "core/settings/settings_value.h"
#include "peer.h"
#include "random_settings.h"

namespace zentaril {

// The records that the note of an exported PNG carries beside its own
// members, each optional there.
struct TestNote {
    std::optional<Mixed> mixed;
    std::optional<KoalaSprites> ks;
    std::optional<SpriteSheet> sheet;
    std::optional<uint8_t> reserve;
    std::optional<Chars> chars;
    bool operator==(const TestNote&) const = default;
};

template <>
struct JsonRecord<TestNote> {
    static constexpr std::string_view name = "Meta";
    static constexpr auto fields() {
        return std::tuple{json_field("mixed", &TestNote::mixed), json_field("ks", &TestNote::ks),
                          json_field("sheet", &TestNote::sheet),
                          json_field("reserve", &TestNote::reserve),
                          json_field("chars", &TestNote::chars)};
    }
};

namespace {

using nlohmann::json;

std::string pretty(const Settings& s) {
    JsonTextWriter w;
    write_settings_json(w, s);
    return w.take_text();
}

// Equal records with equal texts are equal bit for bit: the text of a float
// is the shortest that reads back as the same bits, so it tells apart even
// 0.0 and -0.0, which operator== does not.
void expect_same_bits(const Settings& got, const Settings& want) {
    EXPECT_EQ(got, want);
    EXPECT_EQ(pretty(got), pretty(want));
}

TEST(RoundTrip, ValueAndBothTextsGiveBackEveryFiniteSettings) {
    testing_random::SettingsGenerator gen(2024);
    for (int i = 0; i < 150; ++i) {
        SCOPED_TRACE(i);
        const Settings s = gen.settings();

        const auto from_value = settings_from_value(settings_to_value(s));
        ASSERT_TRUE(from_value) << from_value.error().to_string();
        expect_same_bits(*from_value, s);

        const std::string text = pretty(s);
        JsonTextReader reader(text);
        const auto from_text = settings_from_json(reader);
        ASSERT_TRUE(from_text) << from_text.error().to_string();
        ASSERT_TRUE(reader.end());
        expect_same_bits(*from_text, s);

        // The value as the page receives it: printed by the value library,
        // parsed again into a value.
        const auto reparsed = parse_json_value(settings_to_value(s).dump());
        ASSERT_TRUE(reparsed) << reparsed.error().to_string();
        const auto from_printed = settings_from_value(*reparsed);
        ASSERT_TRUE(from_printed) << from_printed.error().to_string();
        expect_same_bits(*from_printed, s);

        // The settings kept inside a project's imported picture.
        JsonTextWriter w;
        w.begin_object();
        imported_to_json(w, ImportFile{gen.text(), gen.text(), s, gen.text()});
        w.end_object();
        const std::string project = w.take_text();
        const size_t at = project.find("\"imported\": ") + 12;
        JsonTextReader inner(std::string_view(project).substr(at, project.size() - at - 2));
        const auto imported = import_file_from_json(inner);
        ASSERT_TRUE(imported) << imported.error().to_string();
        ASSERT_TRUE(imported->has_value());
        expect_same_bits((*imported)->settings, s);
    }
}

// The compact note of an exported PNG reads back through the bytes readers.
TEST(RoundTrip, NoteRecordsThroughTheBytesReaders) {
    testing_random::SettingsGenerator gen(77);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        const Settings s = gen.settings();
        TestNote note;
        if (gen.coin()) note.mixed = s.mixed;
        if (gen.coin()) note.ks = s.ks;
        if (gen.coin()) note.sheet = s.sprites;
        note.reserve = s.cells.reserve;
        if (gen.coin()) note.chars = s.chars;

        JsonTextWriter w(JsonTextWriter::Layout::compact);
        w.begin_object();
        mixed_to_json_compact(w, note.mixed);
        koala_sprites_to_json_compact(w, note.ks);
        sprite_sheet_to_json_compact(w, note.sheet);
        opt_u8_field_to_json_compact(w, "reserve", note.reserve);
        chars_to_json_compact(w, note.chars);
        end_object_compact(w);
        const std::string text = w.take_text();
        const auto back = read_json_bytes<TestNote>(
            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        ASSERT_TRUE(back) << back.error().to_string() << "\n" << text;
        EXPECT_EQ(*back, note);
        if (note.ks) {
            JsonTextWriter again(JsonTextWriter::Layout::compact);
            again.begin_object();
            koala_sprites_to_json_compact(again, back->ks);
            again.end_object();
            EXPECT_NE(text.find(again.text().substr(1, again.text().size() - 2)),
                      std::string::npos);
        }
    }
}

// A float that is not finite is written as null, and null is no float: such
// settings would make the next save unreadable. The conversion core's
// normalisation replaces every non-finite float by its default before
// anything is saved; this is what would happen without it.
TEST(RoundTrip, ANonFiniteFloatWouldMakeTheTextUnreadable) {
    Settings s;
    s.tone.gamma = std::numeric_limits<float>::infinity();
    const std::string text = pretty(s);
    EXPECT_NE(text.find("\"gamma\": null"), std::string::npos);
    JsonTextReader reader(text);
    const auto back = settings_from_json(reader);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().message, "invalid type: null, expected f32");

    // 1e39 is a valid JSON number that reads as a 32-bit infinity, which is
    // how such a value gets into the settings in the first place.
    JsonTextReader big(R"({"tone": {"gamma": 1e39}})");
    const auto read = settings_from_json(big);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->tone.gamma, std::numeric_limits<float>::infinity());
}

// Every float field of the settings, to poison one at a time.
std::vector<std::function<void(Settings&, double)>> float_fields() {
    std::vector<std::function<void(Settings&, double)>> f = {
        [](Settings& s, double v) { s.frame.zoom = v; },
        [](Settings& s, double v) { s.frame.pan[0] = v; },
        [](Settings& s, double v) { s.frame.pan[1] = v; },
        [](Settings& s, double v) { s.frame.rotate = v; },
        [](Settings& s, double v) { s.tone.brightness = float(v); },
        [](Settings& s, double v) { s.tone.contrast = float(v); },
        [](Settings& s, double v) { s.tone.gamma = float(v); },
        [](Settings& s, double v) { s.tone.saturation = float(v); },
        [](Settings& s, double v) { s.tone.hue = float(v); },
        [](Settings& s, double v) { s.tone.sharpen = float(v); },
        [](Settings& s, double v) { s.tone.black = float(v); },
        [](Settings& s, double v) { s.dither.strength = float(v); },
        [](Settings& s, double v) { s.dither.spread = float(v); },
        [](Settings& s, double v) { s.edges.protect = float(v); },
        [](Settings& s, double v) { s.ecm.cut = float(v); },
        [](Settings& s, double v) { s.ks.blend = float(v); },
    };
    for (size_t i = 0; i < 4; ++i)
        f.push_back([i](Settings& s, double v) {
            if (!s.frame.place) s.frame.place = std::array<double, 4>{0, 0, 1, 1};
            (*s.frame.place)[i] = v;
        });
    return f;
}

// Normalisation stands between every reader and every save. After it the
// writers never meet a float that is not finite, so what they write always
// reads back, bit for bit, whatever the settings held before.
TEST(RoundTrip, NormalisedSettingsAlwaysReadBack) {
    testing_random::SettingsGenerator gen(31);
    const double poisons[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1e39};
    const auto fields = float_fields();
    for (int i = 0; i < 16; ++i) {
        Settings s = gen.settings();
        for (size_t f = 0; f < fields.size(); ++f) {
            SCOPED_TRACE(testing::Message() << "settings " << i << ", field " << f);
            Settings poisoned = s;
            fields[f](poisoned, poisons[(i + f) % std::size(poisons)]);
            const Settings normal = normalize_settings(poisoned);

            const std::string text = pretty(normal);
            JsonTextReader reader(text);
            const auto from_text = settings_from_json(reader);
            ASSERT_TRUE(from_text) << from_text.error().to_string();
            expect_same_bits(*from_text, normal);

            const auto from_value = settings_from_value(settings_to_value(normal));
            ASSERT_TRUE(from_value) << from_value.error().to_string();
            expect_same_bits(*from_value, normal);
        }
    }
}

// The page's own round trip through set_settings: it receives the printed
// value, JSON.parse and JSON.stringify it in JavaScript, and sends it back.
// JavaScript numbers are doubles without a negative zero, so integers stay
// within 2^53 (the normalisation caps what could exceed it) and a zero comes
// back without its sign; every other value must come back unchanged.
TEST(RoundTrip, ThroughNodeJsonParseAndStringify) {
    const char* node = "/usr/bin/node";
    if (!testing_peer::peer_exists(node)) node = "/usr/local/bin/node";
    if (!testing_peer::peer_exists(node)) GTEST_SKIP() << "no node";
    testing_random::SettingsGenerator gen(99);
    std::vector<Settings> all;
    std::string input;
    for (int i = 0; i < 150; ++i) {
        Settings s = gen.settings();
        const uint64_t limit = uint64_t{1} << 53;
        for (uint64_t* v : {&s.w, &s.h, &s.mixed.y0, &s.mixed.y1, &s.ecm.limit, &s.ecm.reserved,
                            &s.chars.limit, &s.chars.reserved, &s.ks.auto_})
            *v %= limit;
        all.push_back(s);
        input += settings_to_value(s).dump() + "\n";
    }
    const char* script =
        "const lines = require('fs').readFileSync(0, 'utf8').split('\\n').filter(l => l);\n"
        "process.stdout.write(lines.map(l => JSON.stringify(JSON.parse(l))).join('\\n'));\n";
    const auto out = testing_peer::run_peer(node, script, ".js", input);
    ASSERT_TRUE(out.has_value());
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        const size_t end = std::min(out->find('\n', start), out->size());
        const std::string line = out->substr(start, end - start);
        start = end + 1;
        const auto value = parse_json_value(line);
        ASSERT_TRUE(value) << value.error().to_string();
        const auto back = settings_from_value(*value);
        ASSERT_TRUE(back) << back.error().to_string() << "\n" << line;
        EXPECT_EQ(*back, all[i]);
        EXPECT_EQ(settings_to_value(*back), settings_to_value(all[i]));
    }
}

}  // namespace
}  // namespace zentaril
