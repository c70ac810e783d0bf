#include "api/app.h"

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "api/data_folder.h"

namespace zentaril_api {
namespace {

TEST(App, StartsWithABlankKoalaDocumentAndTouchesNoFile) {
    App app;
    auto document = app.lock_document();
    EXPECT_EQ(document->settings().format, zentaril::Format::koala);
    EXPECT_EQ(document->settings().w, 160u);
    EXPECT_EQ(document->settings().h, 200u);
    EXPECT_EQ(document->edits().bytes.size(), 32000u);
    EXPECT_FALSE(document->edits().has_edit());
    EXPECT_EQ(document->sketch().pixels.size(), 32000u);
    EXPECT_EQ(document->revision(), 0u);
    EXPECT_FALSE(document->dirty());
    document.unlock();
    EXPECT_FALSE(app.lock_last_picture()->has_value());
    EXPECT_FALSE(app.lock_recovery_lock()->has_value());
    EXPECT_FALSE(app.lock_presets_cache()->stamp.has_value());
    EXPECT_EQ(app.recovery_dir(), data_folder() / "recovery");
}

TEST(App, RecoveryNamesAreMillisecondsProcessAndCounter) {
    EXPECT_EQ(make_recovery_name(1500, 12, 0), "1500-12-0");
    App first;
    App second;
    const auto counter = [](const std::string& name) { return name.substr(name.rfind('-') + 1); };
    EXPECT_EQ(std::stoull(counter(second.recovery_name())), std::stoull(counter(first.recovery_name())) + 1);
    EXPECT_NE(first.recovery_name().find("-" + std::to_string(::getpid()) + "-"), std::string::npos);
}

TEST(Document, NewDocumentsTakeTheirFormatsDefaultSize) {
    const zentaril::Document ecm(zentaril::Format::ecm);
    EXPECT_EQ(ecm.settings().w, 320u);
    EXPECT_EQ(ecm.settings().h, 64u);
    EXPECT_EQ(ecm.edits().width, 320u);
    EXPECT_EQ(ecm.sketch().height, 64u);
}

class DataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
    }
    static constexpr const char* names[] = {"LOCALAPPDATA", "HOME", "XDG_DATA_HOME"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST_F(DataFolder, FollowsTheEnvironmentInItsOrder) {
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(data_folder(), std::filesystem::path("/home/u/.local/share/Zentaril"));
    ::setenv("XDG_DATA_HOME", "/xdg", 1);
    EXPECT_EQ(data_folder(), std::filesystem::path("/xdg/Zentaril"));
    ::setenv("LOCALAPPDATA", "", 1);  // set, though empty
    EXPECT_EQ(data_folder(), std::filesystem::path("Zentaril"));
    ::setenv("LOCALAPPDATA", "/local", 1);
    EXPECT_EQ(data_folder(), std::filesystem::path("/local/Zentaril"));
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("HOME");
    EXPECT_EQ(data_folder(), std::filesystem::temp_directory_path() / "Zentaril");
}

TEST(CarryOver, TakesOverOnlyWholeGroupsThatStillHoldTheOldValue) {
    zentaril::Settings chosen = zentaril::default_settings();
    zentaril::Settings frozen = chosen;
    frozen.format = zentaril::Format::hires;
    frozen.w = 320;
    frozen.dither.method = zentaril::DitherMethod::none;
    frozen.tone.gamma = 2.0f;
    const CarryOver next = CarryOver::from_settings(chosen);
    const CarryOver old = CarryOver::from_settings(frozen);

    zentaril::Settings same = frozen;
    CarryOver::apply(next, next, same);
    EXPECT_EQ(same, frozen);  // new equal to old changes nothing

    zentaril::Settings s = frozen;
    s.w = 200;  // the user changed the width: group 1 stays whole
    s.tone.gamma = std::nanf("");  // not a number equals nothing
    CarryOver::apply(next, old, s);
    EXPECT_EQ(s.format, zentaril::Format::hires);
    EXPECT_EQ(s.w, 200u);
    EXPECT_EQ(s.dither.method, zentaril::DitherMethod::pair2);
    EXPECT_TRUE(std::isnan(s.tone.gamma));

    zentaril::Settings all = frozen;
    CarryOver::apply(next, old, all);
    EXPECT_EQ(all, chosen);
}

}  // namespace
}  // namespace zentaril_api
