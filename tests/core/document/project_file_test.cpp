#include "core/document/project_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <cstring>
#include <random>
#include <thread>

#include "core/convert/colour/normalize.h"
#include "core/document/layer_codecs.h"
#include "core/document/source_path.h"
#include "core/export/png_export.h"
#include "peer_tools.h"
#include "document_access.h"
#include "document_fixtures.h"
#include "platform/durable_write.h"
#include "python_peer.h"

namespace zentaril {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_text;
using testing::rgba;
using testing::write_text;

// A small PNG file, written by libpng, for a project's source picture.
void write_png(const fs::path& path, uint32_t w = 8, uint32_t h = 6) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7);
    auto png = write_png_with_note(w, h, rgb, nullptr);
    ASSERT_TRUE(png) << png.error().text();
    testing::write_bytes(path, *png);
}

SavedSelection selection(std::string name, size_t w, size_t h, std::vector<uint8_t> mask) {
    SavedSelection s;
    s.name = std::move(name);
    s.w = w;
    s.h = h;
    s.px = {2, 1};
    s.mask = std::make_shared<const std::vector<uint8_t>>(std::move(mask));
    return s;
}

// A Koala document with something in every part of the file.
Document full_document(const fs::path& source) {
    Document doc(Format::koala);
    auto picture = read_picture_file(source);
    EXPECT_TRUE(picture);
    Raw::source(doc) = SourcePicture{"cat.png", source,
                               std::make_shared<const DecodedPicture>(std::move(*picture))};
    Raw::edits(doc).bytes[0] = 5;
    Raw::edits(doc).bytes[161] = 14;
    Raw::sketch(doc).pixels[3] = rgba(255, 0, 0, 255);
    Raw::sketch(doc).pixels[4] = rgba(1, 2, 3, 128);
    Raw::painted(doc) = PaintedRecord{Raw::settings(doc), Quality::best};
    Settings own = doc.settings();
    Raw::imported(doc) = ImportedPicture{own, "cat.kla", "Koala Painter (.kla)", fs::path("/x/cat.kla"),
                                   std::make_shared<const EditLayer>(EditLayer::blank(160, 200))};
    std::vector<uint8_t> mask(16 * 10, 0);
    mask[3] = mask[4] = 1;
    Raw::selections(doc).push_back(selection("Sky", 16, 10, mask));
    Raw::selections(doc).push_back(selection("Sea", 16, 10, std::vector<uint8_t>(160, 1)));
    return doc;
}

// The top-level keys of a project text, in order.
std::vector<std::string> top_keys(const std::string& text) {
    std::vector<std::string> keys;
    const auto value = nlohmann::ordered_json::parse(text);
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    return keys;
}

// A project text with the given members after a Koala "settings".
std::string project(const std::string& members) {
    return "{\"zentaril\": 1, \"settings\": {\"format\": \"koala\"}" + members + "}";
}

CoreResult<OpenedProject> open_text(const TempDir& dir, const std::string& text,
                                    const std::string& name = "p.zentaril") {
    write_text(dir / name, text);
    return open_project_file(dir / name);
}

TEST(ProjectFile, BlankDocumentHasFiveMembers) {
    TempDir dir;
    const Document doc(Format::koala);
    ASSERT_TRUE(save_project_file(doc, dir / "blank.zentaril", std::nullopt, write_file_durably));
    const std::string text = read_text(dir / "blank.zentaril");
    EXPECT_EQ(top_keys(text),
              (std::vector<std::string>{"zentaril", "settings", "source", "source_abs", "edits"}));
    EXPECT_EQ(text.substr(0, 17), "{\n  \"zentaril\": 1");
    EXPECT_NE(text.find("\n  \"source\": null,\n  \"source_abs\": null,\n  \"edits\": null\n}"),
              std::string::npos);
    EXPECT_EQ(text.back(), '}');  // no line break after the end
}

TEST(ProjectFile, EveryPartComesBack) {
    TempDir dir;
    fs::create_directories(dir.path / "proj");
    write_png(dir / "cat.png");
    const Document doc = full_document(dir / "cat.png");
    const fs::path target = dir.path / "proj" / "cat.zentaril";
    ASSERT_TRUE(save_project_file(doc, target, std::nullopt, write_file_durably));
    const std::string text = read_text(target);
    EXPECT_EQ(top_keys(text),
              (std::vector<std::string>{"zentaril", "settings", "source", "source_abs", "edits",
                                        "sketch", "imported", "painted", "selections"}));
    EXPECT_NE(text.find("\"source\": \"../cat.png\""), std::string::npos);

    auto opened = open_project_file(target);
    ASSERT_TRUE(opened) << opened.error().text();
    const Document& back = opened->document;
    EXPECT_FALSE(opened->missing_source);
    EXPECT_FALSE(opened->note);
    EXPECT_FALSE(back.dirty());
    EXPECT_EQ(back.path(), target);
    EXPECT_EQ(back.settings(), doc.settings());
    ASSERT_TRUE(back.source());
    EXPECT_EQ(back.source()->name, "cat.png");
    EXPECT_EQ(normalize_path(back.source()->path), normalize_path(dir / "cat.png"));
    EXPECT_EQ(back.source()->pixels->pixels, doc.source()->pixels->pixels);
    EXPECT_EQ(back.edits(), doc.edits());
    EXPECT_EQ(back.sketch(), doc.sketch());
    ASSERT_TRUE(back.imported());
    EXPECT_EQ(back.imported()->name, "cat.kla");
    EXPECT_EQ(back.imported()->read_as, "Koala Painter (.kla)");
    EXPECT_FALSE(back.imported()->path);
    EXPECT_EQ(*back.imported()->picture, *doc.imported()->picture);
    EXPECT_EQ(back.painted(), doc.painted());
    ASSERT_EQ(back.selections().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.selections()[i].name, doc.selections()[i].name);
        EXPECT_EQ(*back.selections()[i].mask, *doc.selections()[i].mask);
        EXPECT_EQ(back.selections()[i].px, doc.selections()[i].px);
    }
    EXPECT_TRUE(back.undo_steps().empty() && back.redo_steps().empty());

    // Saving the opened document again writes the same text.
    ASSERT_TRUE(save_project_file(back, target, std::nullopt, write_file_durably));
    EXPECT_EQ(read_text(target), text);
}

TEST(ProjectFile, PaintedIsWrittenOnlyWhileItHoldsForTheEdits) {
    TempDir dir;
    Document doc(Format::koala);
    Raw::painted(doc) = PaintedRecord{Raw::settings(doc), Quality::best};
    EXPECT_EQ(project_file_text(doc, dir / "a.zentaril", std::nullopt).find("painted"), std::string::npos);
    Raw::edits(doc).bytes[7] = 1;
    EXPECT_NE(project_file_text(doc, dir / "a.zentaril", std::nullopt).find("\"painted\": \"best\""),
              std::string::npos);
    Raw::painted(doc)->settings.tone.brightness += 0.25f;
    EXPECT_EQ(project_file_text(doc, dir / "a.zentaril", std::nullopt).find("painted"), std::string::npos);
}

TEST(ProjectFile, TransparentSketchIsNotWritten) {
    TempDir dir;
    Document doc(Format::koala);
    Raw::sketch(doc).pixels[9] = rgba(9, 9, 9, 0);
    EXPECT_EQ(project_file_text(doc, dir / "a.zentaril", std::nullopt).find("sketch"), std::string::npos);
}

TEST(ProjectFile, RecoveryValueIsWrittenAndReadAlone) {
    TempDir dir;
    const Document doc(Format::koala);
    const nlohmann::json recovery = {{"zeta", 1}, {"alpha", "x"}};
    ASSERT_TRUE(save_project_file(doc, dir / "r.zentaril", recovery, write_file_durably));
    const std::string text = read_text(dir / "r.zentaril");
    EXPECT_NE(text.find("\"recovery\": {\n    \"alpha\": \"x\",\n    \"zeta\": 1\n  }\n}"),
              std::string::npos);
    EXPECT_EQ(read_recovery_info(dir / "r.zentaril"), recovery);
    // Opening it as a project ignores the value.
    auto opened = open_project_file(dir / "r.zentaril");
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->note);
}

TEST(ReadRecoveryInfo, GivesNoneForAnythingElse) {
    TempDir dir;
    struct Case { const char* text; bool some; };
    const Case cases[] = {
        {"{\"zentaril\": 1}", false},
        {"{\"recovery\": null}", false},
        {"not json", false},
        {"{\"recovery\": 1, \"recovery\": 2}", false},
        {"{\"recovery\": 1} x", false},
        {"{\"a\": [1, {\"b\": 2}], \"recovery\": {\"id\": 3}}", true},
        {"[{\"id\": 3}]", true},
        {"[{\"id\": 3}, 4]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write_text(dir / "i.zentaril", c.text);
        EXPECT_EQ(read_recovery_info(dir / "i.zentaril").has_value(), c.some);
    }
    EXPECT_FALSE(read_recovery_info(dir / "missing.zentaril"));
}

TEST(OpenProject, MinimalFileOpensBlank) {
    TempDir dir;
    auto opened = open_text(dir, project(""));
    ASSERT_TRUE(opened) << opened.error().text();
    const Document& doc = opened->document;
    EXPECT_FALSE(doc.edits().has_edit());
    EXPECT_EQ(doc.edits().bytes.size(), 32000u);
    EXPECT_TRUE(doc.sketch().is_empty());
    EXPECT_EQ(doc.sketch().pixels.size(), 32000u);
    EXPECT_TRUE(doc.selections().empty());
    EXPECT_FALSE(doc.source() || doc.source_lost() || doc.imported() || doc.painted());
    EXPECT_FALSE(opened->note || opened->missing_source || doc.dirty());
    EXPECT_TRUE(open_text(dir, project(", \"sketch\": null, \"edits\": null")));
}

TEST(OpenProject, WholeFileFailures) {
    TempDir dir;
    struct Case { std::string text; CoreError::Kind kind; const char* error; };
    const Case cases[] = {
        {"{\"zentaril\": 2, \"settings\": {}}", CoreError::Kind::message,
         "this project was saved by a newer Zentaril"},
        {"{\"zentaril\": -1, \"settings\": {}}", CoreError::Kind::json, nullptr},
        {"{\"zentaril\": 1.5, \"settings\": {}}", CoreError::Kind::json, nullptr},
        {"{\"settings\": {}}", CoreError::Kind::json, "missing field `zentaril`"},
        {"{\"zentaril\": 1}", CoreError::Kind::json, "missing field `settings`"},
        {project(", \"selections\": null"), CoreError::Kind::json, nullptr},
        {project(", \"painted\": \"slow\""), CoreError::Kind::json, nullptr},
        {"{\"zentaril\": 1, \"zentaril\": 1, \"settings\": {}}", CoreError::Kind::json, nullptr},
        {"[1]", CoreError::Kind::json, "invalid length 1, expected struct ProjectFile with 10 elements"},
        {"[]", CoreError::Kind::json, "invalid length 0, expected struct ProjectFile with 10 elements"},
        {project("") + " x", CoreError::Kind::json, nullptr},
        {"{\"zentaril\": 1, \"settings\": {}, \"source\": \"caf\xe9.png\"}", CoreError::Kind::json,
         "invalid unicode code point at line 1 column 52"},
        {"\x89PNG\r\n", CoreError::Kind::json, "expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto opened = open_text(dir, c.text);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, c.kind);
        if (c.error) {
            EXPECT_EQ(opened.error().text().substr(0, std::strlen(c.error)), c.error);
        }
    }
    auto missing = open_project_file(dir / "nothing.zentaril");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CoreError::Kind::io);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

TEST(OpenProject, OldVersionAndArrayFormOpen) {
    TempDir dir;
    EXPECT_TRUE(open_text(dir, "{\"zentaril\": 0, \"settings\": {}}"));
    auto array = open_text(dir, "[1, {\"format\": \"hires\"}, null, null, \"320.\"]");
    ASSERT_TRUE(array) << array.error().text();
    EXPECT_EQ(array->document.settings().format, Format::hires);
    EXPECT_EQ(array->document.edits().bytes[0], 255);
    auto other_keys = open_text(dir, project(", \"later\": {\"x\": [1, 2]}"));
    EXPECT_TRUE(other_keys);
}

TEST(OpenProject, UnreadablePartsAreLeftOutWithTheirNotes) {
    TempDir dir;
    const std::string good_mask = "\"w\": 4, \"h\": 2, \"px\": [1, 1], \"mask\": \"2,3,3\"";
    struct Case { std::string members; const char* note; size_t selections; };
    const Case cases[] = {
        // Edits for 160 x 200 in a 320 x 200 picture.
        {", \"edits\": \"32000.\"", "The hand edits couldn't be read and were left out.", 0},
        {", \"sketch\": \"#ff\"", "The sketch couldn't be read and was left out.", 0},
        {", \"imported\": {\"name\": \"a\", \"read_as\": \"b\", \"settings\": {}, \"picture\": \"5\"}",
         "The opened file's own picture couldn't be read and was left out: every pixel counts as "
         "a hand edit.",
         0},
        {", \"selections\": [{\"name\": \"Sky\", " + good_mask + "}, {\"name\": \" sky \", " +
             good_mask + "}]",
         "A saved selection couldn't be read and was left out.", 1},
        {", \"sketch\": \"x\", \"selections\": [{\"name\": \"  \", " + good_mask +
             "}, {\"name\": \"b\", \"w\": 4, \"h\": 2, \"px\": [9, 1], \"mask\": \"8\"}, {\"name\": "
             "\"c\", " + good_mask + "}]",
         "The sketch couldn't be read and was left out. Some saved selections couldn't be read and "
         "were left out.",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        auto opened = open_text(
            dir, "{\"zentaril\": 1, \"settings\": {\"format\": \"hires\", \"w\": 320}" + c.members + "}");
        ASSERT_TRUE(opened) << opened.error().text();
        ASSERT_TRUE(opened->note);
        EXPECT_EQ(*opened->note, c.note);
        EXPECT_TRUE(opened->document.dirty());
        EXPECT_EQ(opened->document.selections().size(), c.selections);
        EXPECT_FALSE(opened->document.edits().has_edit());
        EXPECT_TRUE(opened->document.sketch().is_empty());
        EXPECT_FALSE(opened->document.imported());
    }
}

TEST(OpenProject, SelectionNamesAreCleaned) {
    TempDir dir;
    auto opened = open_text(
        dir, project(", \"selections\": [{\"name\": \"  Sky  \", \"w\": 4, \"h\": 2, \"px\": [2, "
                     "1], \"mask\": \"0,2,6\"}]"));
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->document.selections().size(), 1u);
    EXPECT_EQ(opened->document.selections()[0].name, "Sky");
    EXPECT_FALSE(opened->note);
}

TEST(OpenProject, MissingSourceIsRememberedAndSavedAgain) {
    TempDir dir;
    fs::create_directories(dir.path / "proj");
    auto opened = open_text(dir, project(", \"source\": \"../gone.png\", \"source_abs\": \"/nowhere/gone.png\""),
                            "proj/p.zentaril");
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->missing_source, "../gone.png");
    EXPECT_FALSE(opened->note);
    const Document& doc = opened->document;
    EXPECT_FALSE(doc.dirty());
    EXPECT_FALSE(doc.source());
    ASSERT_TRUE(doc.source_lost());
    EXPECT_EQ(doc.source_lost()->name, "../gone.png");
    ASSERT_EQ(doc.source_lost()->candidates.size(), 2u);
    EXPECT_EQ(doc.source_lost()->candidates[0], normalize_path(dir.path / "gone.png"));
    EXPECT_EQ(doc.source_lost()->candidates[1], fs::path("/nowhere/gone.png"));
    EXPECT_FALSE(doc.source_lost()->why);

    ASSERT_TRUE(save_project_file(doc, dir.path / "proj" / "again.zentaril", std::nullopt,
                                  write_file_durably));
    const auto again = nlohmann::json::parse(read_text(dir.path / "proj" / "again.zentaril"));
    EXPECT_EQ(again["source"], "../gone.png");
    EXPECT_EQ(again["source_abs"], "/nowhere/gone.png");
}

TEST(OpenProject, SourceThatIsNoPictureGivesANote) {
    TempDir dir;
    write_text(dir / "cat.png", "this is not a picture");
    fs::create_directories(dir.path / "folder.png");
    auto opened = open_text(dir, project(", \"source\": \"cat.png\", \"source_abs\": \"folder.png\""));
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_FALSE(opened->missing_source);
    ASSERT_TRUE(opened->note);
    auto decoded = read_picture_file(dir / "cat.png");
    ASSERT_FALSE(decoded);
    const std::string why = decoded.error().detail;
    EXPECT_EQ(why.find("couldn't read the picture"), std::string::npos);
    EXPECT_EQ(*opened->note, "The source picture cat.png couldn't be read: " + why + ".");
    ASSERT_TRUE(opened->document.source_lost());
    EXPECT_EQ(opened->document.source_lost()->why, why);
    EXPECT_FALSE(opened->document.dirty());

    // A folder exists, so it is the one tried, and it is not read.
    auto folder = open_text(dir, project(", \"source\": \"folder.png\", \"source_abs\": \"cat.png\""));
    ASSERT_TRUE(folder);
    ASSERT_TRUE(folder->note);
    EXPECT_EQ(folder->note->rfind("The source picture folder.png couldn't be read: ", 0), 0u);
}

// A shared project may name a pipe: opening it must not wait for a writer.
TEST(OpenProject, SourceThatIsAPipeIsNotRead) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    auto opened = open_text(dir, project(", \"source\": \"pipe.png\""));
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_TRUE(opened->note);
    EXPECT_EQ(opened->note->rfind("The source picture pipe.png couldn't be read: ", 0), 0u);
    EXPECT_FALSE(opened->document.source());
}

// A source larger than any picture the decoders read is refused before a
// byte of it is read (the file here is sparse, so it costs no disk space).
TEST(OpenProject, SourceLargerThanTheDecoderLimitIsNotRead) {
    TempDir dir;
    {
        std::ofstream(dir / "huge.png").put('x');
    }
    fs::resize_file(dir / "huge.png", picture_memory_limit + 1);
    auto opened = open_text(dir, project(", \"source\": \"huge.png\""));
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_TRUE(opened->note);
    EXPECT_EQ(*opened->note,
              "The source picture huge.png couldn't be read: it is larger than 512 MiB, more than "
              "any picture Zentaril can read.");
}

TEST(OpenProject, HomeRelativeSourceIsFoundUnderTheHomeFolder) {
    TempDir dir;
    fs::create_directories(dir.path / "home" / "Pictures");
    fs::create_directories(dir.path / "work");
    write_png(dir.path / "home" / "Pictures" / "cat.png");
    const char* old = std::getenv("USERPROFILE");
    const std::string saved = old ? old : "";
    setenv("USERPROFILE", (dir.path / "home").c_str(), 1);
    auto opened = open_text(dir, project(", \"source\": \"~/Pictures/cat.png\""), "work/p.zentaril");
    if (old) setenv("USERPROFILE", saved.c_str(), 1);
    else unsetenv("USERPROFILE");
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_TRUE(opened->document.source()) << opened->note.value_or("");
    EXPECT_EQ(opened->document.source()->path, dir.path / "home" / "Pictures" / "cat.png");
}

TEST(SaveProject, FailedSaveCreatesNothingAndChangesNothing) {
    TempDir dir;
    Document doc(Format::koala);
    Raw::dirty(doc) = true;
    auto saved = doc.save(dir.path / "no" / "such" / "p.zentaril", write_file_durably);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, CoreError::Kind::io);
    EXPECT_EQ(saved.error().text(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir.path / "no"));
    EXPECT_TRUE(doc.dirty());
    EXPECT_FALSE(doc.path());

    ASSERT_TRUE(doc.save(dir / "p.zentaril", write_file_durably));
    EXPECT_FALSE(doc.dirty());
    EXPECT_EQ(doc.path(), dir / "p.zentaril");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}


// Python's json reads every saved project, and its own pretty printer lays
// the same value out byte for byte as the project writer did.
TEST(ProjectFilePeer, PythonReadsAndLaysOutTheSameText) {
    if (!testing::have_program("python3")) GTEST_SKIP() << "no /usr/bin/python3";
    TempDir dir;
    write_png(dir / "cat.png");
    Document full = full_document(dir / "cat.png");
    Raw::selections(full)[0].name = "Himmel \xe2\x80\x9c\xc3\xa4\xe2\x80\x9d \"q\" \\ \t";
    const Document blank(Format::hires);
    ASSERT_TRUE(save_project_file(full, dir / "full.zentaril", std::nullopt, write_file_durably));
    ASSERT_TRUE(save_project_file(blank, dir / "blank.zentaril", std::nullopt, write_file_durably));
    ASSERT_TRUE(save_project_file(blank, dir / "recovery.zentaril",
                                  nlohmann::json{{"b", {1, 2, nullptr}}, {"a", nlohmann::json::object()},
                                                 {"c", nlohmann::json::array()}},
                                  write_file_durably));
    const std::string script =
        "import json,sys\n"
        "for p in sys.argv[1:]:\n"
        "    t = open(p, encoding='utf-8').read()\n"
        "    v = json.loads(t)\n"
        "    if json.dumps(v, indent=2, ensure_ascii=False) != t:\n"
        "        sys.exit('layout differs: ' + p)\n";
    write_text(dir / "check.py", script);
    EXPECT_EQ(testing::run_python_status({(dir / "check.py").string(), (dir / "full.zentaril").string(),
                                          (dir / "blank.zentaril").string(), (dir / "recovery.zentaril").string()}),
              0);
}

// A save killed at any moment leaves the old project or the new one, whole.
TEST(ProjectFileCrash, KilledSaveNeverLeavesATruncatedProject) {
    TempDir dir;
    const fs::path target = dir / "p.zentaril";
    Document small(Format::koala);
    Document large(Format::koala);
    std::mt19937 rng(5);
    for (uint8_t& b : Raw::edits(large).bytes) b = uint8_t(rng() % 17 == 16 ? 255 : rng() % 16);
    for (uint32_t& p : Raw::sketch(large).pixels) p = rgba(uint8_t(rng()), 1, 2, uint8_t(rng() % 2 ? 255 : 0));
    const std::string small_text = project_file_text(small, target, std::nullopt);
    const std::string large_text = project_file_text(large, target, std::nullopt);
    ASSERT_GT(large_text.size(), 200000u);
    ASSERT_TRUE(save_project_file(small, target, std::nullopt, write_file_durably));

    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i)
                (void)save_project_file(i % 2 ? small : large, target, std::nullopt,
                                        write_file_durably);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string text = read_text(target);
        EXPECT_TRUE(text == small_text || text == large_text) << "round " << round << ": "
                                                              << text.size() << " bytes";
    }
}

}  // namespace
}  // namespace zentaril
