#include "api/app.h"

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "api/data_folder.h"
#include "peer_tools.h"
#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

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
    const std::filesystem::path own_temp =
        std::filesystem::temp_directory_path() / ("zentaril-" + std::to_string(::geteuid())) / "Zentaril";
    using Value = std::optional<std::string>;
    struct Case {
        Value local, home, xdg;
        std::filesystem::path folder;
    };
    const Case cases[] = {
        {{}, "/home/u", {}, "/home/u/.local/share/Zentaril"},
        {{}, "/home/u", "/xdg", "/xdg/Zentaril"},
        {{}, "/home/u", "", "/home/u/.local/share/Zentaril"},
        {{}, "/home/u", "xdg", "/home/u/.local/share/Zentaril"},
        {"/local", "/home/u", "/xdg", "/local/Zentaril"},
        {"", "/home/u", "/xdg", "/xdg/Zentaril"},
        {"local", {}, {}, own_temp},
        {{}, {}, "/xdg", own_temp},
        {{}, "", "/xdg", own_temp},
        {{}, "home/u", {}, own_temp},
        {{}, {}, {}, own_temp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        const Value values[] = {c.local, c.home, c.xdg};
        for (size_t i = 0; i < 3; ++i) {
            if (values[i]) ::setenv(names[i], values[i]->c_str(), 1);
            else ::unsetenv(names[i]);
        }
        EXPECT_EQ(data_folder(), c.folder);
    }
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(DataFolder, FoldersAreMadePrivateAndAPlantedLinkIsRefused) {
    zentaril::testing::TempDir dir;
    ::setenv("LOCALAPPDATA", dir.path.c_str(), 1);
    App app;
    ASSERT_TRUE(app.hold_session_lock());
    EXPECT_EQ(mode_of(dir.path / "Zentaril"), 0700u);
    EXPECT_EQ(mode_of(dir.path / "Zentaril/recovery"), 0700u);

    // A shared folder that anyone may write to, like the temporary folder.
    const std::filesystem::path shared = dir.path / "shared";
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    EXPECT_FALSE(zentaril::make_private_folders(shared / "mine" / "Zentaril"));
    EXPECT_EQ(mode_of(shared / "mine"), 0700u);
    // Someone else's link in its place is refused, and so is an open folder.
    std::filesystem::create_directory(dir.path / "elsewhere");
    std::filesystem::create_directory_symlink(dir.path / "elsewhere", shared / "planted");
    EXPECT_EQ(zentaril::make_private_folders(shared / "planted" / "Zentaril"),
              std::make_error_code(std::errc::permission_denied));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "elsewhere" / "Zentaril"));
    std::filesystem::create_directory(shared / "open");
    ASSERT_EQ(::chmod((shared / "open").c_str(), 0755), 0);
    EXPECT_EQ(zentaril::make_private_folders(shared / "open" / "Zentaril"),
              std::make_error_code(std::errc::permission_denied));
    // Outside a shared folder a link the user made is followed.
    std::filesystem::create_directory_symlink(dir.path / "elsewhere", dir.path / "link");
    EXPECT_FALSE(zentaril::make_private_folders(dir.path / "link" / "Zentaril"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path / "elsewhere" / "Zentaril"));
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
