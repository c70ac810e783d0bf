// The settings writers' bytes, held against texts kept beside this file:
// the field tables may be reorganised, but what they write may not change,
// since project files, presets.json and the page all read it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/settings/json_writer.h"
#include "core/settings/settings_read.h"
#include "core/settings/settings_text.h"
#include "core/settings/settings_value.h"
#include "random_settings.h"

namespace zentaril {
namespace {

std::string golden(const std::string& name) {
    const auto path =
        std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/settings/golden" / name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The default settings, and random ones reaching the ends of every field's
// type (also with a placement, a custom palette, pins and a clock choice).
Settings sample(uint64_t index) {
    if (index == 0) return default_settings();
    return testing_random::SettingsGenerator(index).settings();
}

TEST(SettingsGolden, TextAndValueBytesAreThoseKept) {
    for (uint64_t index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        const Settings settings = sample(index);
        JsonTextWriter pretty;
        write_settings_json(pretty, settings);
        const std::string text = pretty.text() + "\n";
        JsonTextWriter compact(JsonTextWriter::Layout::compact);
        write_settings_json(compact, settings);
        const std::string value = settings_to_value(settings).dump() + "\n";
        const std::string stem = "settings_" + std::to_string(index);
        EXPECT_EQ(text, golden(stem + ".json"));
        EXPECT_EQ(compact.text() + "\n", golden(stem + ".compact.json"));
        EXPECT_EQ(value, golden(stem + ".value.json"));

        // And the kept text reads back into the same settings.
        JsonTextReader reader(text);
        const auto back = settings_from_json(reader);
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(*back, settings);
    }
}

}  // namespace
}  // namespace zentaril
