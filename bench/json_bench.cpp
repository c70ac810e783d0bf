// The JSON reader: throughput on a project-sized document with long strings,
// and the time to read one settings-sized record through the field tables.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/settings/json_kinds.h"
#include "core/settings/json_value.h"
#include "core/settings/json_writer.h"
#include "core/settings/settings_read.h"
#include "core/settings/settings_text.h"
#include "core/settings/settings_value.h"

namespace zentaril {
namespace {

// A project-shaped document of about 2 MB: settings, paths with escapes,
// the hand-edit and sketch layers and an imported picture as long base64
// strings, saved selections with their masks, and many small arrays.
std::string project_document() {
    std::mt19937 rng(64);
    static const char base64[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto blob = [&](size_t n) {
        std::string s;
        s.reserve(n);
        for (size_t i = 0; i < n; ++i) s += base64[rng() % 64];
        return s;
    };
    std::string doc = "{\n  \"zentaril\": 1,\n  \"settings\": {\"format\": \"koalaspr\", \"w\": 160, "
                      "\"h\": 200, \"frame\": {\"mode\": \"fill\", \"zoom\": 1.25, \"pan\": [0.5, -0.25], "
                      "\"rotate\": 0.0, \"matte\": \"#000000\"}, \"tone\": {\"contrast\": 1.1, "
                      "\"gamma\": 0.95}, \"dither\": {\"method\": \"pair2\", \"spread\": 0.15000000596046448}},\n";
    doc += "  \"source\": {\"path\": \"C:\\\\Users\\\\artist\\\\Pictures\\\\sunset \\u00e9t\\u00e9.png\"},\n";
    doc += "  \"edits\": \"" + blob(85'000) + "\",\n";
    doc += "  \"sketch\": \"" + blob(341'000) + "\",\n";
    doc += "  \"imported\": {\"name\": \"logo.prg\", \"read_as\": \"koala\", \"picture\": \"" +
           blob(1'000'000) + "\"},\n  \"selections\": [\n";
    for (int i = 0; i < 12; ++i) {
        doc += "    {\"name\": \"selection " + std::to_string(i) + "\", \"w\": 40, \"h\": 25, \"px\": [" +
               std::to_string(i * 8) + ", " + std::to_string(i * 4) + "], \"mask\": \"" + blob(30'000) +
               "\"},\n";
    }
    doc += "    {\"name\": \"last\", \"w\": 1, \"h\": 1, \"px\": [0, 0], \"mask\": \"A\"}\n  ],\n";
    doc += "  \"history\": [";
    for (int i = 0; i < 6000; ++i) {
        if (i) doc += ", ";
        doc += "[" + std::to_string(rng() % 320) + ", " + std::to_string(rng() % 200) + ", " +
               std::to_string(rng() % 16) + ", -" + std::to_string(rng() % 1000) + ".5e-2, true, null]";
    }
    doc += "],\n  \"painted\": \"best\"\n}\n";
    return doc;
}

const std::string& project() {
    static const std::string doc = project_document();
    return doc;
}

void BM_JsonParseValueText(benchmark::State& state) {
    const std::string& doc = project();
    for (auto _ : state) {
        auto v = parse_json_value(doc);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JsonParseValueText)->Unit(benchmark::kMillisecond);

void BM_JsonParseValueBytes(benchmark::State& state) {
    const std::string& doc = project();
    const std::span bytes(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
    for (auto _ : state) {
        auto v = parse_json_value_bytes(bytes);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JsonParseValueBytes)->Unit(benchmark::kMillisecond);

// Reading over the document for its syntax only, as unknown keys are.
void BM_JsonSkipText(benchmark::State& state) {
    const std::string& doc = project();
    for (auto _ : state) {
        JsonTextReader reader(doc);
        auto done = reader.skip_value();
        benchmark::DoNotOptimize(done);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JsonSkipText)->Unit(benchmark::kMillisecond);

// A settings-shaped record: nested records, enumerations, floats, fixed
// arrays, optional values and a list of small records.
struct BFrame {
    FrameMode mode{};
    double zoom = 1;
    std::pair<double, double> pan{};
    std::optional<std::array<double, 4>> place;
    double rotate = 0;
    bool flip_h = false, flip_v = false;
    Aspect aspect{};
    Filter filter{};
    std::string matte = "#000000";
};
struct BTone {
    float brightness = 0, contrast = 1, gamma = 1, saturation = 1, hue = 0, sharpen = 0, black = 0;
};
struct BPalette {
    std::array<std::array<uint8_t, 3>, 16> rgb{};
};
struct BDither {
    DitherMethod method = DitherMethod::pair2;
    float strength = 1, spread = 0.15f;
    bool serpentine = true;
    WidePattern wide{};
};
struct BPin {
    int32_t x = 0, y = 0;
    PinKind kind{};
    std::optional<uint8_t> own;
    uint32_t id = 0;
};
struct BKs {
    size_t auto_count = 0;
    SpriteKinds kinds{};
    std::optional<uint8_t> d025, d026;
    float blend = 0;
    std::vector<BPin> pins;
};
struct BSettings {
    Format format = Format::koala;
    size_t w = 160, h = 200;
    BFrame frame;
    BTone tone;
    std::string palette = "colodore";
    std::optional<BPalette> custom_palette;
    std::array<bool, 16> allowed{};
    BDither dither;
    BKs ks;
    Quality quality{};
    Clock clock{};
    std::optional<Clock> clock_choice;
};

}  // namespace

template <>
struct JsonRecord<BFrame> {
    static constexpr std::string_view name = "FrameSettings";
    static constexpr auto fields() {
        return std::tuple{json_field("mode", &BFrame::mode),     json_field("zoom", &BFrame::zoom),
                          json_field("pan", &BFrame::pan),       json_field("place", &BFrame::place),
                          json_field("rotate", &BFrame::rotate), json_field("flip_h", &BFrame::flip_h),
                          json_field("flip_v", &BFrame::flip_v), json_field("aspect", &BFrame::aspect),
                          json_field("filter", &BFrame::filter), json_field("matte", &BFrame::matte)};
    }
};
template <>
struct JsonRecord<BTone> {
    static constexpr std::string_view name = "Tone";
    static constexpr auto fields() {
        return std::tuple{json_field("brightness", &BTone::brightness),
                          json_field("contrast", &BTone::contrast), json_field("gamma", &BTone::gamma),
                          json_field("saturation", &BTone::saturation), json_field("hue", &BTone::hue),
                          json_field("sharpen", &BTone::sharpen), json_field("black", &BTone::black)};
    }
};
template <>
struct JsonRecord<BPalette> {
    static constexpr std::string_view name = "Palette";
    static constexpr auto fields() {
        return std::tuple{json_field("rgb", &BPalette::rgb, JsonNeed::required)};
    }
};
template <>
struct JsonRecord<BDither> {
    static constexpr std::string_view name = "Dither";
    static constexpr auto fields() {
        return std::tuple{json_field("method", &BDither::method),
                          json_field("strength", &BDither::strength),
                          json_field("spread", &BDither::spread),
                          json_field("serpentine", &BDither::serpentine),
                          json_field("wide", &BDither::wide)};
    }
};
template <>
struct JsonRecord<BPin> {
    static constexpr std::string_view name = "Pin";
    static constexpr auto fields() {
        return std::tuple{json_field("x", &BPin::x, JsonNeed::required),
                          json_field("y", &BPin::y, JsonNeed::required), json_field("kind", &BPin::kind),
                          json_field("own", &BPin::own), json_field("id", &BPin::id)};
    }
};
template <>
struct JsonRecord<BKs> {
    static constexpr std::string_view name = "KoalaSprites";
    static constexpr auto fields() {
        return std::tuple{json_field("auto", &BKs::auto_count), json_field("kinds", &BKs::kinds),
                          json_field("d025", &BKs::d025),       json_field("d026", &BKs::d026),
                          json_field("blend", &BKs::blend),     json_field("pins", &BKs::pins)};
    }
};
template <>
struct JsonRecord<BSettings> {
    static constexpr std::string_view name = "Settings";
    static constexpr auto fields() {
        return std::tuple{json_field("format", &BSettings::format),
                          json_field("w", &BSettings::w),
                          json_field("h", &BSettings::h),
                          json_field("frame", &BSettings::frame),
                          json_field("tone", &BSettings::tone),
                          json_field("palette", &BSettings::palette),
                          json_field("custom_palette", &BSettings::custom_palette),
                          json_field("allowed", &BSettings::allowed),
                          json_field("dither", &BSettings::dither),
                          json_field("ks", &BSettings::ks),
                          json_field("quality", &BSettings::quality),
                          json_field("clock", &BSettings::clock),
                          json_field("clock_choice", &BSettings::clock_choice)};
    }
};

namespace {

// About 5 KB, pretty-printed like a project file.
std::string settings_document() {
    std::string doc =
        "{\n  \"format\": \"koalaspr\",\n  \"w\": 160,\n  \"h\": 200,\n  \"frame\": {\n    \"mode\": \"fit\",\n"
        "    \"zoom\": 1.3333333333333333,\n    \"pan\": [0.125, -0.5],\n    \"place\": [0.0, 0.0, 159.5, 199.5],\n"
        "    \"rotate\": 90.0,\n    \"flip_h\": false,\n    \"flip_v\": true,\n    \"aspect\": \"pal\",\n"
        "    \"filter\": \"lanczos\",\n    \"matte\": \"#102030\"\n  },\n  \"tone\": {\n"
        "    \"brightness\": 0.05000000074505806,\n    \"contrast\": 1.100000023841858,\n    \"gamma\": 1.0,\n"
        "    \"saturation\": 1.2000000476837158,\n    \"hue\": -3.0,\n    \"sharpen\": 0.25,\n    \"black\": 0.0\n  },\n"
        "  \"palette\": \"custom\",\n  \"custom_palette\": {\n    \"rgb\": [";
    for (int i = 0; i < 16; ++i) {
        if (i) doc += ", ";
        doc += "[" + std::to_string(i * 16) + ", " + std::to_string(255 - i * 16) + ", " +
               std::to_string((i * 37) % 256) + "]";
    }
    doc += "]\n  },\n  \"allowed\": [true, true, true, true, true, true, true, true, true, true, true, true, "
           "true, true, false, true],\n  \"dither\": {\n    \"method\": \"floyd\",\n    \"strength\": 0.75,\n"
           "    \"spread\": 0.15000000596046448,\n    \"serpentine\": true,\n    \"wide\": \"classic\"\n  },\n"
           "  \"ks\": {\n    \"auto\": 8,\n    \"kinds\": \"both\",\n    \"d025\": 11,\n    \"d026\": null,\n"
           "    \"blend\": 0.5,\n    \"pins\": [\n";
    for (int i = 0; i < 60; ++i) {
        if (i) doc += ",\n";
        doc += "      {\"x\": " + std::to_string(i * 6 - 24) + ", \"y\": " + std::to_string(i * 4) +
               ", \"kind\": \"" + (i % 3 == 0 ? "auto" : i % 3 == 1 ? "hires" : "mc") + "\", \"own\": " +
               (i % 2 ? std::to_string(i % 16) : "null") + ", \"id\": " + std::to_string(i + 1) + "}";
    }
    doc += "\n    ]\n  },\n  \"quality\": \"best\",\n  \"clock\": \"48\",\n  \"clock_choice\": null,\n"
           "  \"mixed\": {\"y0\": 40, \"y1\": 160, \"chunky\": \"2x2\"}\n}\n";
    return doc;
}

void BM_JsonReadSettingsText(benchmark::State& state) {
    const std::string doc = settings_document();
    for (auto _ : state) {
        auto s = read_json_text<BSettings>(doc);
        if (!s) state.SkipWithError(s.error().to_string().c_str());
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["doc_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_JsonReadSettingsText)->Unit(benchmark::kMicrosecond);

void BM_JsonReadSettingsValue(benchmark::State& state) {
    const nlohmann::json value = *parse_json_value(settings_document());
    for (auto _ : state) {
        auto s = json_read<BSettings>(value);
        if (!s) state.SkipWithError(s.error().to_string().c_str());
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_JsonReadSettingsValue)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentaril

// The real settings record, full of values: the readers and writers that
// every state reply and every project save go through.
namespace zentaril {
namespace {

Settings full_settings() {
    Settings s = default_settings();
    s.format = Format::koalaspr;
    s.frame.place = std::array<double, 4>{0.0, 0.0, 159.5, 199.5};
    s.frame.zoom = 1.3333333333333333;
    s.tone.contrast = 1.1f;
    Palette custom;
    for (size_t i = 0; i < 16; ++i)
        custom.rgb[i] = {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 37)};
    s.custom_palette = custom;
    s.sprites.owns = {1, 2, 3, 4, 5, 6, 7, 8};
    s.sprites.matches = {"a", "bb", "ccc", ""};
    for (int i = 0; i < 60; ++i)
        s.ks.pins.push_back(Pin{i * 6 - 24, i * 4, static_cast<PinKind>(i % 3),
                                i % 2 ? std::optional<uint8_t>(uint8_t(i % 16)) : std::nullopt,
                                uint32_t(i + 1)});
    for (int i = 0; i < 8; ++i) s.ks.avoid.push_back(Avoid{i * 8, -i});
    s.clock_choice = Clock::mhz48;
    return s;
}

std::string full_settings_text() {
    JsonTextWriter w;
    write_settings_json(w, full_settings());
    return w.take_text();
}

void BM_SettingsFromText(benchmark::State& state) {
    const std::string doc = full_settings_text();
    for (auto _ : state) {
        JsonTextReader reader(doc);
        auto s = settings_from_json(reader);
        if (!s) state.SkipWithError(s.error().to_string().c_str());
        benchmark::DoNotOptimize(s);
    }
    state.counters["doc_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_SettingsFromText)->Unit(benchmark::kMicrosecond);

void BM_SettingsFromValue(benchmark::State& state) {
    const nlohmann::json value = settings_to_value(full_settings());
    for (auto _ : state) {
        auto s = settings_from_value(value);
        if (!s) state.SkipWithError(s.error().to_string().c_str());
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_SettingsFromValue)->Unit(benchmark::kMicrosecond);

void BM_SettingsToText(benchmark::State& state) {
    const Settings s = full_settings();
    for (auto _ : state) {
        JsonTextWriter w;
        write_settings_json(w, s);
        benchmark::DoNotOptimize(w.text().data());
    }
}
BENCHMARK(BM_SettingsToText)->Unit(benchmark::kMicrosecond);

void BM_SettingsToValue(benchmark::State& state) {
    const Settings s = full_settings();
    for (auto _ : state) {
        nlohmann::json v = settings_to_value(s);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_SettingsToValue)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentaril
