/*
 * Saves and opens project files through an App and checks the replies, the exact wording of
 * refusals and what is left in the document and on disk. Files are made in a TempDir, and most
 * tests first paint a pixel, which makes the document dirty and leaves a byte to look for
 * afterwards. Commands go through ok when they should succeed and through failure when the error
 * text is wanted. Where a state can't be reached simply by a command, the test sets it in the
 * locked document through Raw.
 */
#include "api/project_commands.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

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

// Writes a 4 x 4 picture with all colour bytes at 90 and no note. A failed ASSERT here ends this
// helper but not the test that called it, and it needs the helper to return void.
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

    // The first App still holds the painted document, so a second one is used, which has to get it
    // from the file. It is given a last picture beforehand so that the check at the end can see it
    // cleared.
    App other;
    *other.lock_last_picture() = LastPicture{};
    const Reply opened = ok(other, "open_project", Json{{"path", path}});
    EXPECT_EQ(opened.json["path"], path);
    EXPECT_EQ(opened.json["dirty"], false);
    EXPECT_TRUE(opened.json["missing_source"].is_null());
    EXPECT_TRUE(opened.json["note"].is_null());
    // The painted edit comes back, as the next check shows, but not as a step in the history.
    EXPECT_EQ(opened.json["history"], Json::array());
    EXPECT_EQ(other.lock_document()->edits().bytes[7], 3);
    // A picture opened after a project gets no carried settings.
    EXPECT_FALSE(other.lock_last_picture()->has_value());
}

TEST(ProjectCommands, OpenAnswersWithTheMissingSourceAndTheNotes) {
    TempDir dir;
    // No gone.png is ever written to the folder, and the sketch is a string that can't be read as
    // one. Neither stops the project from opening.
    write_text(dir / "p.zentaril",
               "{\"zentaril\": 1, \"settings\": {}, \"source\": \"gone.png\", \"sketch\": \"x\"}");
    App app;
    const Reply opened = ok(app, "open_project", Json{{"path", (dir / "p.zentaril").string()}});
    EXPECT_EQ(opened.json["missing_source"], "gone.png");
    EXPECT_EQ(opened.json["note"], "The sketch couldn't be read and was left out.");
    // Unlike the untroubled open in the test above, this one starts out dirty.
    EXPECT_EQ(opened.json["dirty"], true);
}

// A project of `count` selections of a pixel each, and the eighth's name
// again in capitals, which is left out, opened: the processor seconds it
// took, which unlike the clock's do not count the time a loaded machine
// gives to others.
double seconds_to_open_selections(const TempDir& dir, size_t count) {
    std::string text = "{\"zentaril\": 1, \"settings\": {}, \"selections\": [";
    for (size_t i = 0; i < count; ++i)
        text += "{\"name\": \"s" + std::to_string(i) + "\", \"w\": 1, \"h\": 1, \"px\": [1, 1], \"mask\": \"0,1\"},";
    // S7 matches s7 except for its case, so count must be at least 8: with fewer there would be no
    // s7 to clash with, and the entry would be kept. Being last, it also ends the list without the
    // comma the others carry.
    text += "{\"name\": \"S7\", \"w\": 1, \"h\": 1, \"px\": [1, 1], \"mask\": \"0,1\"}]}";
    const auto path = dir / ("many" + std::to_string(count) + ".zentaril");
    write_text(path, text);
    App app;
    // The clock starts after the file is written and the App is made, so the open is measured
    // without them.
    const std::clock_t started = std::clock();
    const Reply opened = ok(app, "open_project", Json{{"path", path.string()}});
    const double seconds = double(std::clock() - started) / CLOCKS_PER_SEC;
    // The repeated name must be missing from the count and reported in the note, which shows that
    // names were really compared during the time measured.
    EXPECT_EQ(opened.json["selections"].size(), count);
    EXPECT_EQ(opened.json["note"], "A saved selection couldn't be read and was left out.");
    return seconds;
}

TEST(ProjectCommands, OpenTakesTimeThatGrowsWithTheNumberOfSelections) {
    TempDir dir;
    // Ten times the selections take about ten times as long to open; one
    // pass over the selections for each selection would take a hundred
    // times as long. The two are timed one after the other in the same
    // program, which the sanitizers slow alike.
    const double some = seconds_to_open_selections(dir, 10'000);
    const double many = seconds_to_open_selections(dir, 100'000);
    // The limit of 30 lies between the two kinds of growth. If 10,000 selections take 0.05 s,
    // 100,000 may take up to 1.5 s: growth in step with the number needs about 0.5 s, a pass for
    // each selection about 5 s.
    EXPECT_LT(many, 30 * some) << "10,000 selections opened in " << some << " s, 100,000 in " << many << " s";
}

TEST(ProjectCommands, OpenFailuresLeaveTheCurrentProject) {
    TempDir dir;
    write_text(dir / "notes.txt", "hello");
    // A version number above the 1 used elsewhere is what makes a project "newer"; the next file
    // has the right version but a setting of the wrong type.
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
    // One App serves all the cases, so the painted byte has to survive every failure in turn.
    App app;
    paint(app, 0, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = failure(app, "open_project", Json{{"path", (dir / c.file).string()}});
        // Only the start is compared, because two of the messages go on with the parser's details
        // after the bracket. For a text shorter than expected, substr gives what there is and the
        // comparison fails without throwing.
        EXPECT_EQ(text.substr(0, c.error.size()), c.error);
        EXPECT_EQ(app.lock_document()->edits().bytes[0], 1);
    }
    // A missing path is reported as a null one.
    EXPECT_EQ(failure(app, "open_project", Json::object()), "path: invalid type: null, expected path string");
}

// Whatever a file that isn't a project holds, the user is told that it isn't
// one and where reading stopped, never how the bytes failed to decode.
TEST(ProjectCommands, AFileThatIsNoProjectIsExplained) {
    TempDir dir;
    write_png(dir / "x.png");
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01};
    zentaril::testing::write_bytes(dir / "x.jpg", jpeg);
    const std::vector<uint8_t> noise = {0x9C, 0x3B, 0xF1, 0x07, 0xC3, 0x28, 0xEE, 0x41, 0x00, 0xFE};
    zentaril::testing::write_bytes(dir / "noise.bin", noise);
    // Valid JSON up to a string holding a byte that is no UTF-8.
    const std::string bad_string = "{\"zentaril\": 1, \"settings\": {\"format\": \"ko\xFFla\"}}";
    // The bad byte is at column 43, but the error names column 46, the quote that closes the
    // string: the string is read to its end before its bytes are checked.
    zentaril::testing::write_bytes(dir / "bytes.zentaril",
                                   std::vector<uint8_t>(bad_string.begin(), bad_string.end()));
    // The first letter matters. An h can begin no JSON value, so reading stops at column 1, while
    // the "not a project" of the recovery tests gets as far as column 2, because n could begin
    // null.
    write_text(dir / "notes.txt", "hello\n");
    // Well-formed JSON without the version field: the lack is noticed at the closing brace, column
    // 16.
    write_text(dir / "other.json", "{\"name\": \"mine\"}");
    // The version is right, so this counts as a project of a different version and not as a
    // damaged one. Column 40 is the closing quote of "wide".
    write_text(dir / "broken.zentaril", "{\"zentaril\": 1, \"settings\": {\"w\": \"wide\"}}");
    // The name ends like a project's, so the refusal has to come from what kind of file it is.
    fs::create_directory(dir / "folder.zentaril");
    struct Case { const char* file; const char* error; };
    const Case cases[] = {
        {"x.png", "Couldn't open x.png: it isn't a Zentaril project, or it is damaged (expected value at "
                  "line 1 column 1)."},
        {"x.jpg", "Couldn't open x.jpg: it isn't a Zentaril project, or it is damaged (expected value at "
                  "line 1 column 1)."},
        {"noise.bin", "Couldn't open noise.bin: it isn't a Zentaril project, or it is damaged (expected "
                      "value at line 1 column 1)."},
        {"bytes.zentaril", "Couldn't open bytes.zentaril: it isn't a Zentaril project, or it is damaged (invalid "
                           "unicode code point at line 1 column 46)."},
        {"notes.txt", "Couldn't open notes.txt: it isn't a Zentaril project, or it is damaged (expected "
                      "value at line 1 column 1)."},
        {"other.json", "Couldn't open other.json: it isn't a Zentaril project, or it is damaged (missing "
                       "field `zentaril` at line 1 column 16)."},
        {"broken.zentaril", "Couldn't open broken.zentaril: it was saved by an older or different version "
                            "of Zentaril (invalid type: string \"wide\", expected usize at line 1 column 40)."},
        {"folder.zentaril", "Couldn't open folder.zentaril: it isn't an ordinary file (it is a folder, a "
                            "device or a pipe)."},
    };
    App app;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(failure(app, "open_project", Json{{"path", (dir / c.file).string()}}), c.error);
    }
}

TEST(ProjectCommands, SaveRefusesThePictureTheProjectComesFrom) {
    TempDir dir;
    write_png(dir / "cat.png");
    // A second name for the same picture: comparing path strings wouldn't catch it, so the command
    // has to find out which file the path leads to. The message still uses the name that was asked
    // for.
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
        // The source is removed so that the refusal below can come from the imported file alone.
        Raw::source(*document).reset();
        write_text(dir / "cat.kla", "koala");
        // The import is put in place directly, so the text "koala" is never read as a picture. The
        // blank edit layer takes its size from the document's settings.
        Raw::imported(*document) = zentaril::ImportedPicture{
            document->settings(), "cat.kla", "Koala Painter", dir / "cat.kla",
            std::make_shared<const zentaril::EditLayer>(
                zentaril::EditLayer::blank(document->settings().w, document->settings().h))};
    }
    EXPECT_EQ(failure(app, "save_project", Json{{"path", (dir / "cat.kla").string()}}),
              "cat.kla is the picture this project comes from: save the project under another name.");
    EXPECT_EQ(read_text(dir / "cat.kla"), "koala");
    {
        // Back to the PNG as the source, to show that another name in the same folder is accepted.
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
    // The document holds the picture's full path, but the project beside it names it by its file
    // name alone.
    EXPECT_NE(read_text(dir / "cat.zentaril").find("\"source\": \"cat.png\""), std::string::npos);
}

TEST(ProjectCommands, SaveFailureIsWordedAndChangesNothing) {
    TempDir dir;
    App app;
    paint(app, 0, 1);
    // The folder "none" is never made. The message names the file without its folder.
    EXPECT_EQ(failure(app, "save_project", Json{{"path", (dir / "none" / "p.zentaril").string()}}),
              "Couldn't save p.zentaril: its folder isn't there any more.");
    // The handle is kept to the end of the test, which is fine as no command follows. A failed
    // save must neither clear the dirty mark nor leave the document with the path it couldn't
    // write.
    auto document = app.lock_document();
    EXPECT_TRUE(document->dirty());
    EXPECT_FALSE(document->path());
}

// The system would read a path only up to its zero byte and write or read
// another file: the commands that take one refuse it, saying what they
// refused, and the document stays as it was.
TEST(ProjectCommands, APathWithAZeroByteIsRefusedForWhatItWasFor) {
    TempDir dir;
    App app;
    paint(app, 0, 1);
    // The zero byte is added as a std::string of length 1, since a literal containing it would be
    // cut off there when appended. Read as a C string, the whole path would name a file "nul" in
    // the test's folder.
    const std::string cut = (dir / "nul").string() + std::string(1, '\0') + "after.zentaril";
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    const Case cases[] = {
        {"save_project", {{"path", cut}},
         "Couldn't save the project: its path holds a zero byte, which no file's path can hold."},
        {"export", {{"target", "png"}, {"path", cut}},
         "Couldn't export the picture: its path holds a zero byte, which no file's path can hold."},
        {"open_project", {{"path", cut}},
         "Couldn't open the project: its path holds a zero byte, which no file's path can hold."},
        {"open_file", {{"path", cut}},
         "Couldn't open the picture: its path holds a zero byte, which no file's path can hold."},
        {"open_source", {{"path", cut}},
         "Couldn't open the picture: its path holds a zero byte, which no file's path can hold."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(failure(app, c.command, c.args), c.error);
    }
    // An empty folder shows that neither save_project nor export wrote to the shortened path
    // "nul".
    EXPECT_TRUE(fs::is_empty(dir.path));
    EXPECT_TRUE(app.lock_document()->dirty());
}

}  // namespace
}  // namespace zentaril_api
