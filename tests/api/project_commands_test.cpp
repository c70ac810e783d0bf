#include "api/project_commands.h"

#include <gtest/gtest.h>

#include "api/app.h"
#include "core/export/png_export.h"
#include "peer_tools.h"
#include "app_calls.h"
#include "document_access.h"

namespace zentaril_api {
namespace {

using calls::failure;
using calls::ok;
using calls::paint;

namespace fs = std::filesystem;
using zentaril::testing::TempDir;
using zentaril::testing::read_text;
using zentaril::testing::write_text;

void write_png(const fs::path& path) {
    std::vector<uint8_t> rgb(4 * 4 * 3, 90);
    auto png = zentaril::write_png_with_note(4, 4, rgb, nullptr);
    ASSERT_TRUE(png);
    zentaril::testing::write_bytes(path, *png);
}

TEST(ProjectCommands, SaveThenOpenGivesTheSameDocument) {
    TempDir dir;
    App app;
    paint(app, 7, 3);
    const std::string path = (dir / "mine.zentaril").string();
    const Reply saved = ok(app, "save_project", Json{{"path", path}});
    EXPECT_EQ(saved.json["dirty"], false);
    EXPECT_EQ(saved.json["path"], path);
    EXPECT_FALSE(saved.json.contains("note"));

    App other;
    *other.lock_last_picture() = LastPicture{};
    const Reply opened = ok(other, "open_project", Json{{"path", path}});
    EXPECT_EQ(opened.json["path"], path);
    EXPECT_EQ(opened.json["dirty"], false);
    EXPECT_TRUE(opened.json["missing_source"].is_null());
    EXPECT_TRUE(opened.json["note"].is_null());
    EXPECT_EQ(opened.json["history"], Json::array());
    EXPECT_EQ(other.lock_document()->edits().bytes[7], 3);
    // A picture opened after a project gets no carried settings.
    EXPECT_FALSE(other.lock_last_picture()->has_value());
}

TEST(ProjectCommands, OpenAnswersWithTheMissingSourceAndTheNotes) {
    TempDir dir;
    write_text(dir / "p.zentaril",
               "{\"zentaril\": 1, \"settings\": {}, \"source\": \"gone.png\", \"sketch\": \"x\"}");
    App app;
    const Reply opened = ok(app, "open_project", Json{{"path", (dir / "p.zentaril").string()}});
    EXPECT_EQ(opened.json["missing_source"], "gone.png");
    EXPECT_EQ(opened.json["note"], "The sketch couldn't be read and was left out.");
    EXPECT_EQ(opened.json["dirty"], true);
}

TEST(ProjectCommands, OpenFailuresLeaveTheCurrentProject) {
    TempDir dir;
    write_text(dir / "notes.txt", "hello");
    write_text(dir / "new.zentaril", "{\"zentaril\": 7, \"settings\": {}}");
    write_text(dir / "old.zentaril", "{\"zentaril\": 1, \"settings\": {\"format\": 3.5}}");
    struct Case { const char* file; std::string error; };
    const Case cases[] = {
        {"gone.zentaril", "gone.zentaril isn't there any more (moved or deleted?)."},
        {"notes.txt",
         "Couldn't open notes.txt: it isn't a Zentaril project, or it is damaged ("},
        {"new.zentaril", "Couldn't open new.zentaril: this project was saved by a newer Zentaril."},
        {"old.zentaril", "Couldn't open old.zentaril: it was saved by an older or different version "
                         "of Zentaril ("},
    };
    App app;
    paint(app, 0, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = failure(app, "open_project", Json{{"path", (dir / c.file).string()}});
        EXPECT_EQ(text.substr(0, c.error.size()), c.error);
        EXPECT_EQ(app.lock_document()->edits().bytes[0], 1);
    }
    EXPECT_EQ(failure(app, "open_project", Json::object()), "path: invalid type: null, expected path string");
}

TEST(ProjectCommands, SaveRefusesThePictureTheProjectComesFrom) {
    TempDir dir;
    write_png(dir / "cat.png");
    fs::create_symlink(dir / "cat.png", dir / "link.png");
    App app;
    {
        auto document = app.lock_document();
        auto picture = zentaril::read_picture_file(dir / "cat.png");
        ASSERT_TRUE(picture);
        Raw::source(*document) = zentaril::SourcePicture{
            "cat.png", dir / "cat.png",
            std::make_shared<const zentaril::DecodedPicture>(std::move(*picture))};
    }
    const auto before = zentaril::testing::read_bytes(dir / "cat.png");
    for (const char* name : {"cat.png", "link.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failure(app, "save_project", Json{{"path", (dir / name).string()}}),
                  std::string(name) +
                      " is the picture this project comes from: save the project under another name.");
    }
    EXPECT_EQ(zentaril::testing::read_bytes(dir / "cat.png"), before);
    {
        // The C64 file a picture was opened from is protected the same way.
        auto document = app.lock_document();
        Raw::source(*document).reset();
        write_text(dir / "cat.kla", "koala");
        Raw::imported(*document) = zentaril::ImportedPicture{
            document->settings(), "cat.kla", "Koala Painter", dir / "cat.kla",
            std::make_shared<const zentaril::EditLayer>(
                zentaril::EditLayer::blank(document->settings().w, document->settings().h))};
    }
    EXPECT_EQ(failure(app, "save_project", Json{{"path", (dir / "cat.kla").string()}}),
              "cat.kla is the picture this project comes from: save the project under another name.");
    EXPECT_EQ(read_text(dir / "cat.kla"), "koala");
    {
        auto document = app.lock_document();
        Raw::imported(*document).reset();
        auto picture = zentaril::read_picture_file(dir / "cat.png");
        ASSERT_TRUE(picture);
        Raw::source(*document) = zentaril::SourcePicture{
            "cat.png", dir / "cat.png",
            std::make_shared<const zentaril::DecodedPicture>(std::move(*picture))};
    }
    EXPECT_EQ(ok(app, "save_project", Json{{"path", (dir / "cat.zentaril").string()}}).json["dirty"],
              false);
    EXPECT_NE(read_text(dir / "cat.zentaril").find("\"source\": \"cat.png\""), std::string::npos);
}

TEST(ProjectCommands, SaveFailureIsWordedAndChangesNothing) {
    TempDir dir;
    App app;
    paint(app, 0, 1);
    EXPECT_EQ(failure(app, "save_project", Json{{"path", (dir / "none" / "p.zentaril").string()}}),
              "Couldn't save p.zentaril: its folder isn't there any more.");
    auto document = app.lock_document();
    EXPECT_TRUE(document->dirty());
    EXPECT_FALSE(document->path());
}

}  // namespace
}  // namespace zentaril_api
