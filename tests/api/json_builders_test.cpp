#include "api/json_builders.h"

#include <limits>

#include <gtest/gtest.h>

namespace zentaril_api {
namespace {

TEST(JsonBuilders, BytesPalettesAndTexts) {
    EXPECT_EQ(json_bytes({}).dump(), "[]");
    const std::vector<uint8_t> two = {0, 255};
    EXPECT_EQ(json_bytes(two).dump(), "[0,255]");
    EXPECT_EQ(json_8_bytes({1, 2, 3, 4, 5, 6, 7, 8}).dump(), "[1,2,3,4,5,6,7,8]");
    EXPECT_EQ(json_4_bytes({0, 9, 10, 15}).dump(), "[0,9,10,15]");
    const std::vector<std::vector<uint8_t>> rows = {{1, 2}, {}, {3}};
    EXPECT_EQ(json_byte_rows(rows).dump(), "[[1,2],[],[3]]");
    std::array<std::array<uint8_t, 3>, 16> palette{};
    palette[1] = {255, 255, 255};
    const Json value = json_palette(palette);
    ASSERT_EQ(value.size(), 16u);
    EXPECT_EQ(value[0].dump(), "[0,0,0]");
    EXPECT_EQ(value[1].dump(), "[255,255,255]");
    EXPECT_EQ(json_opt_string(std::nullopt), Json(nullptr));
    EXPECT_EQ(json_opt_string(std::string()), Json(""));
    EXPECT_EQ(json_opt_str(std::nullopt), Json(nullptr));
    EXPECT_EQ(json_opt_str(std::string_view()), Json(""));
    EXPECT_EQ(json_string("a"), Json("a"));
}

TEST(JsonBuilders, PathsMustBeUtf8) {
    EXPECT_EQ(*json_path("/home/user/cat.png"), Json("/home/user/cat.png"));
    EXPECT_EQ(*json_path("dir/caf\xC3\xA9.png"), Json("dir/caf\xC3\xA9.png"));
    const auto bad = json_path(std::filesystem::path("/tmp/\xFF.png"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(*json_opt_path(std::nullopt), Json(nullptr));
    EXPECT_FALSE(json_opt_path(std::filesystem::path("\xED\xA0\x80")));
}

TEST(JsonBuilders, EnumNames) {
    EXPECT_EQ(dither_method_name(zentaril::DitherMethod::pair2), "pair2");
    EXPECT_EQ(dither_method_name(zentaril::DitherMethod::sierra2), "sierra2");
    const zentaril::PresetGroup groups[] = {zentaril::PresetGroup::format, zentaril::PresetGroup::adjust};
    EXPECT_EQ(json_preset_groups(groups).dump(), R"(["format","adjust"])");
}

TEST(JsonBuilders, ExportTargetsKeepTheirOrderAndSortTheirKeys) {
    const zentaril::ExportTarget rows[] = {
        {"prg", "C64 program", "prg", "A viewer, 10,003 bytes.", zentaril::ExportKind::prg},
        {"koala", "Koala Painter", "kla", "10,003 bytes.", zentaril::ExportKind::standardfile},
    };
    EXPECT_EQ(export_targets_to_value(rows).dump(),
              R"([{"description":"A viewer, 10,003 bytes.","ext":"prg","id":"prg","kind":"prg","name":"C64 program"},)"
              R"({"description":"10,003 bytes.","ext":"kla","id":"koala","kind":"standardfile","name":"Koala Painter"}])");
    EXPECT_EQ(export_targets_to_value({}).dump(), "[]");
}

TEST(FindCurrentValue, SearchesObjectsDepthFirstInKeyOrder) {
    EXPECT_EQ(find_current_value(Json::parse(R"({"a":{"current":1},"current":2})")), Json(2));
    EXPECT_EQ(find_current_value(Json::parse(R"({"b":{"current":1},"a":{"x":{"current":3}}})")), Json(3));
    EXPECT_EQ(find_current_value(Json::parse(R"([{"current":1}])")), std::nullopt);
    EXPECT_EQ(find_current_value(Json::parse(R"({"a":[{"current":1}]})")), std::nullopt);
    EXPECT_EQ(find_current_value(Json::parse(R"({"current":null})")), Json(nullptr));
    EXPECT_EQ(find_current_value(Json::object()), std::nullopt);
    EXPECT_EQ(find_current_value(Json(5)), std::nullopt);
}

}  // namespace
}  // namespace zentaril_api

namespace zentaril_api {
namespace {

TEST(SettingsToValueApi, WritesPlaceAndClockChoiceOnlyWhenSet) {
    zentaril::Settings settings = zentaril::default_settings();
    Json value = settings_to_value_api(settings);
    EXPECT_EQ(value.size(), 21u);
    EXPECT_FALSE(value.contains("clock_choice"));
    EXPECT_FALSE(value["frame"].contains("place"));
    settings.frame.zoom = std::numeric_limits<double>::infinity();
    settings.frame.place = std::array<double, 4>{0, 0, 1, 1};
    settings.clock_choice = zentaril::Clock::mhz48;
    value = settings_to_value_api(settings);
    EXPECT_EQ(value.size(), 22u);
    EXPECT_TRUE(value["frame"]["zoom"].is_null());
    EXPECT_TRUE(value["frame"].contains("place"));
}

}  // namespace
}  // namespace zentaril_api
