#include "core/preset/preset_values.h"

#include <gtest/gtest.h>

#include "core/settings/settings.h"
#include "core/settings/settings_value.h"

namespace zentaril {
namespace {

using nlohmann::json;
using G = PresetGroup;

std::vector<std::string> keys_of(const json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(PresetFromSettings, KeepsEachGroupsKeysInGroupOrderWithoutRepeats) {
    Settings settings = default_settings();
    settings.frame.zoom = 2.5;
    settings.frame.place = std::array<double, 4>{0, 0, 1, 1};
    const Preset preset =
        preset_from_settings("  Dusk \t", settings, std::vector{G::framing, G::adjust, G::framing});
    EXPECT_EQ(preset.name, "Dusk");
    EXPECT_EQ(preset.groups, (std::vector{G::adjust, G::framing}));
    EXPECT_EQ(keys_of(preset.values), (std::vector<std::string>{"frame", "tone"}));
    // Only the framing style: zoom, pan, place, rotation and flips stay with the picture.
    EXPECT_EQ(keys_of(preset.values["frame"]),
              (std::vector<std::string>{"aspect", "filter", "matte", "mode"}));
    EXPECT_EQ(preset.values["tone"], settings_to_value(settings)["tone"]);
}

TEST(PresetFromSettings, FormatGroupStoresAnUnsetClockChoiceAsNullAndNoSpritePlaces) {
    Settings settings = default_settings();
    settings.ks.pins.push_back(Pin{});
    settings.ks.avoid.push_back(Avoid{3, 4});
    const Preset preset = preset_from_settings("f", settings, std::vector{G::format});
    EXPECT_EQ(keys_of(preset.values),
              (std::vector<std::string>{"chars", "clock", "clock_choice", "ecm", "fli", "format", "h",
                                        "interlace", "ks", "mixed", "scpu", "sprites", "w"}));
    EXPECT_TRUE(preset.values["clock_choice"].is_null());
    for (const char* key : {"pins", "avoid"}) EXPECT_FALSE(preset.values["ks"].contains(key)) << key;
    for (const char* key : {"owns", "matches"})
        EXPECT_FALSE(preset.values["sprites"].contains(key)) << key;

    // Applying it leaves the picture's own pins, sheet owners and clock choice question to it.
    Settings other = default_settings();
    other.clock_choice = Clock::mhz64;
    Pin pin;
    pin.x = 5;
    pin.y = 6;
    other.ks.pins = {pin};
    other.sprites.owns = std::vector<uint8_t>(8, 3);
    auto applied = apply_preset_values(preset, other);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_FALSE(applied->clock_choice);
    EXPECT_EQ(applied->ks.pins, other.ks.pins);
    EXPECT_EQ(applied->sprites.owns, other.sprites.owns);
}

TEST(PresetValues, NarrowsToTheListedGroupsInStoredOrder) {
    const Settings settings = default_settings();
    const Preset both = preset_from_settings("p", settings, std::vector{G::adjust, G::dither});
    const Preset none = preset_values(both, std::vector{G::colors, G::format});
    EXPECT_EQ(none.name, "p");
    EXPECT_TRUE(none.groups.empty());
    EXPECT_EQ(none.values, json::object());

    Preset stored{"s", {G::format, G::adjust, G::format}, json{{"tone", 1}, {"w", 2}, {"other", 3}}};
    const Preset kept = preset_values(stored, std::vector{G::format, G::adjust});
    EXPECT_EQ(kept.groups, (std::vector{G::format, G::adjust, G::format}));
    EXPECT_EQ(kept.values, (json{{"tone", 1}, {"w", 2}}));

    const Preset without_source = applicable_preset(stored, false);
    EXPECT_EQ(without_source.groups, (std::vector{G::format, G::format}));
    EXPECT_EQ(without_source.values, (json{{"w", 2}}));
    EXPECT_EQ(applicable_preset(stored, true), stored);
}

TEST(ApplyPresetValues, RefusesValuesThatDoNotFitAndKeepsTheSettings) {
    const Settings settings = default_settings();
    struct Case {
        const char* name;
        json values;
        std::string error;
    };
    const Case cases[] = {
        {"null values", nullptr,
         "the preset P doesn't fit these settings: invalid type: null, expected struct Settings"},
        {"text for a size", json{{"w", "wide"}},
         "the preset P doesn't fit these settings: invalid type: string \"wide\", expected usize"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto applied = apply_preset_values(Preset{"P", {G::format}, c.values}, settings);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error(), c.error);
    }
    auto same = apply_preset_values(Preset{"E", {G::adjust}, json::object()}, settings);
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(*same, settings);
    EXPECT_TRUE(preset_in_use(Preset{"E", {G::adjust}, json::object()}, settings,
                              settings_to_value(settings)));
    EXPECT_FALSE(preset_in_use(Preset{"E", {}, json::object()}, settings, settings_to_value(settings)));
}

TEST(JsonHelpers, PutAndMergeAsTheStoreNeeds) {
    json target = json::object();
    set_json_path(target, {"frame", "mode"}, "fit");
    EXPECT_EQ(target, (json{{"frame", {{"mode", "fit"}}}}));
    // A value that is no object at the end of the way takes nothing.
    json blocked = json{{"frame", 5}};
    set_json_path(blocked, {"frame", "mode"}, "fit");
    EXPECT_EQ(blocked, (json{{"frame", 5}}));
    json scalar = 3;
    set_json_path(scalar, {"a", "b"}, 1);
    EXPECT_EQ(scalar, (json{{"a", {{"b", 1}}}}));

    json merged = json{{"a", {{"x", 1}, {"y", 2}}}, {"b", {1, 2, 3}}};
    merge_json(merged, json{{"a", {{"y", nullptr}, {"z", 3}}}, {"b", {9}}});
    EXPECT_EQ(merged, (json{{"a", {{"x", 1}, {"y", nullptr}, {"z", 3}}}, {"b", {9}}}));
}

TEST(JsonValuesEqual, ComparesNumbersByKindAndMissingKeysAsNull) {
    struct Case {
        const char* name;
        json a, b;
        bool equal;
    };
    const Case cases[] = {
        {"integer against float", json{{"x", 2}}, json{{"x", 2.0}}, false},
        {"float against integer", json{{"x", 2.0}}, json{{"x", 2}}, false},
        {"negative against float", json{{"x", -2}}, json{{"x", -2.0}}, false},
        {"same float", json{{"x", 0.25}}, json{{"x", 0.25}}, true},
        {"extra keys of b", json{{"x", 1}}, json{{"x", 1}, {"y", 2}}, true},
        {"missing key is null", json{{"x", nullptr}}, json::object(), true},
        {"missing key against a value", json{{"x", 1}}, json::object(), false},
        {"b no object", json{{"x", nullptr}}, json(7), true},
        {"arrays exactly", json{{"x", {1, 2}}}, json{{"x", {1, 2, 3}}}, false},
        {"objects inside arrays need the same keys", json{{"x", {{{"a", 1}}}}},
         json{{"x", {{{"a", 1}, {"b", 2}}}}}, false},
        {"empty object", json::object(), json(nullptr), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_values_equal(c.a, c.b), c.equal);
    }
}

TEST(PresetInUse, FramingIsNotInEffectUnderAFreePlacement) {
    Settings settings = default_settings();
    const Preset framing = preset_from_settings("f", settings, std::vector{G::framing});
    EXPECT_TRUE(preset_in_use(framing, settings, settings_to_value(settings)));
    settings.frame.place = std::array<double, 4>{0.1, 0.1, 0.9, 0.9};
    EXPECT_FALSE(preset_in_use(framing, settings, settings_to_value(settings)));
    const Preset adjust = preset_from_settings("a", settings, std::vector{G::adjust});
    EXPECT_TRUE(preset_in_use(adjust, settings, settings_to_value(settings)));
}

TEST(PresetGroupLabels, JoinInTheGroupsOrder) {
    EXPECT_EQ(preset_group_labels(std::vector{G::format, G::adjust, G::dither, G::colors, G::framing}),
              "format and its options, adjustments, dithering and quality, palette and colors, "
              "framing style");
}

}  // namespace
}  // namespace zentaril
