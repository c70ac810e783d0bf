#include "api/export_commands.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "api/messages.h"
#include "core/export/export_dispatch.h"
#include "core/export/fake_solution.h"
#include "peer_tools.h"
#include "document_access.h"

namespace zentaril_api {
namespace {

using zentaril::testing::read_bytes;
using zentaril::testing::read_text;
using zentaril::testing::TempDir;
using zentaril::testing::write_text;

TEST(ExportTargetsCommand, ListsTheBlankKoalaPicturesTargets) {
    App app;
    auto reply = export_targets_command(app);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    const Json& targets = reply->json.at("targets");
    ASSERT_TRUE(targets.is_array());
    std::vector<std::string> ids;
    for (const Json& t : targets) ids.push_back(t.at("id").get<std::string>());
    EXPECT_EQ(ids, (std::vector<std::string>{"koala", "ocp", "ipt", "bin", "asm", "png",
                                             "png-screen", "prg", "viewer-asm", "d64"}));
    EXPECT_EQ(targets[0].at("kind"), "standardfile");
    EXPECT_EQ(targets[0].at("ext"), "koa");
    EXPECT_EQ(targets[0].at("name"), "Koala Painter");
    EXPECT_TRUE(reply->bytes.empty());
    // The lock was let go with the reply.
    EXPECT_FALSE(app.lock_document()->edits().has_edit());
}

TEST(ExportTargetsCommand, TheHandEditsAreLaidOverTheConversion) {
    App app;
    {
        auto document = app.lock_document();
        Raw::settings(*document).format = zentaril::Format::hires;
        Raw::settings(*document).w = 320;
        Raw::settings(*document).h = 200;
        Raw::edits(*document) = zentaril::EditLayer::blank(320, 200);
        Raw::edits(*document).bytes[0] = 3;
        Raw::conversion(*document).reset();
    }
    auto reply = export_targets_command(app);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->json.at("targets")[0].at("id"), "art");
}

CommandResult export_of(App& app, Json args) { return app.call("export", args, {}); }

// The bytes the export dispatch makes for the document's shown picture.
std::vector<uint8_t> expected_bytes(App& app, const char* target,
                                    const zentaril::ExportOptions& options = {}) {
    auto document = app.lock_document();
    auto view = document->edited_picture();
    auto conversion = document->converted();
    EXPECT_TRUE(view && conversion);
    auto bytes = zentaril::export_picture(**conversion, view->picture, target, options);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? *bytes : std::vector<uint8_t>{};
}

// An export a fresh app refuses, with its whole message.
struct ExportRefusal {
    const char* name;
    Json args;
    const char* error;
};

// Each case on a fresh app; `made_nothing` also asks that the refusal came
// before the conversion was even asked for.
template <size_t N>
void expect_export_refusals(const ExportRefusal (&cases)[N], bool made_nothing) {
    for (const ExportRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        auto reply = export_of(app, c.args);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.error);
        if (made_nothing) {
            EXPECT_FALSE(Raw::conversion(*app.lock_document()).has_value());
        }
    }
}

TEST(ExportCommand, ArgumentsAreReadInOrderBeforeAnythingElse) {
    const ExportRefusal cases[] = {
        {"no target", Json::object(), "target: invalid type: null, expected a string"},
        {"target before options", {{"target", 1}, {"opts", "x"}},
         "target: invalid type: integer `1`, expected a string"},
        {"options", {{"target", "png"}, {"opts", {{"scale", -1}}}},
         "opts: invalid value: integer `-1`, expected usize"},
        {"path", {{"target", "png"}, {"path", 3}},
         "path: invalid type: integer `3`, expected path string"},
        {"stem", {{"target", "png"}, {"stem", false}},
         "stem: invalid type: boolean `false`, expected a string"},
        {"name_only", {{"target", "png"}, {"name_only", "yes"}},
         "name_only: invalid type: string \"yes\", expected a boolean"},
    };
    expect_export_refusals(cases, true);
}

TEST(ExportCommand, BytesNameSizeAndClash) {
    App app;
    auto reply = export_of(app, {{"target", "koala"}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->json, (Json{{"clash", 0}, {"name", "picture.koa"}, {"size", 10003}}));
    EXPECT_EQ(reply->bytes, expected_bytes(app, "koala"));

    // The stem starts the name; the options reach the export.
    reply = export_of(app, {{"target", "png-screen"}, {"stem", "logo"},
                            {"opts", {{"scale", 3}, {"aspect", "pal"}}}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->json.at("name"), "logo.screen.png");
    zentaril::ExportOptions options;
    options.scale = 3;
    options.aspect = zentaril::Aspect::pal;
    EXPECT_EQ(reply->bytes, expected_bytes(app, "png-screen", options));
    EXPECT_EQ(reply->json.at("size"), reply->bytes.size());
}

TEST(ExportCommand, ClashCountsTheMarkedCellsOfTheEditedPicture) {
    App app;
    {
        auto document = app.lock_document();
        // Three colours besides the background in one hires cell: one clash.
        *document = zentaril::Document(zentaril::Format::hires);
        Raw::edits(*document).bytes[0] = 1;
        Raw::edits(*document).bytes[1] = 2;
        Raw::edits(*document).bytes[2] = 3;
    }
    auto reply = export_of(app, {{"target", "png"}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->json.at("clash"), 1);
    // The PNG is made from the picture as shown, with the edits over it.
    EXPECT_EQ(reply->bytes, expected_bytes(app, "png"));
}

TEST(ExportCommand, NameOnlyAnswersTheNameAndBuildsNothing) {
    App app;
    auto reply = export_of(app, {{"target", "png-screen"}, {"name_only", true}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->json, (Json{{"clash", 0}, {"name", "picture.screen.png"}}));
    EXPECT_TRUE(reply->bytes.empty());
    // Only true counts.
    reply = export_of(app, {{"target", "png"}, {"name_only", false}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_FALSE(reply->bytes.empty());

    // With a path and name_only nothing is written either.
    TempDir dir;
    reply = export_of(app, {{"target", "png"}, {"name_only", true}, {"path", (dir / "a.png").string()}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_FALSE(reply->json.contains("path"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.png"));
}

TEST(ExportCommand, NameOnlyOfBitmapWithSpritesDataCountsItsSprites) {
    App app;
    zentaril::Conversion c = zentaril::testing::conversion_of(zentaril::Format::koalaspr, 160, 200);
    auto solution = zentaril::testing::with_fake_solution(c);
    std::vector<uint8_t> data(10004, 0);
    data[10003] = 3;
    solution->data = data;
    {
        auto document = app.lock_document();
        Raw::settings(*document) = c.settings;
        Raw::edits(*document) = zentaril::EditLayer::blank(160, 200);
        Raw::sketch(*document) = zentaril::SketchLayer::blank(160, 200);
        Raw::conversion(*document) = c;
    }
    auto reply = export_of(app, {{"target", "bin"}, {"name_only", true}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->json, (Json{{"clash", 0}, {"name", "picture.ks-3.bin"}}));
    EXPECT_TRUE(reply->bytes.empty());

    // The data is built for the name, so its failure is the answer.
    solution->data = std::unexpected(std::string("the fake mode lost its data"));
    reply = export_of(app, {{"target", "bin"}, {"name_only", true}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "the fake mode lost its data");
}

TEST(ExportCommand, FailuresOfTheExportAreItsOwnWords) {
    const ExportRefusal cases[] = {
        {"not for this picture", {{"target", "charset"}},
         "charset isn't an export this picture can have"},
        {"case matters", {{"target", "PNG"}}, "PNG isn't an export this picture can have"},
        {"viewer source for ca65", {{"target", "viewer-asm"}, {"opts", {{"asm", "ca65"}}}},
         "The viewer source is for KickAssembler or ACME: the assemblers it is checked with, "
         "byte for byte (64tass and ca65 aren't)."},
    };
    expect_export_refusals(cases, false);
}

// A character picture whose charset is over-full offers its PNGs alone; the
// exports it would offer otherwise answer with the encoder's sentence, and
// one it never offers is still not its export.
TEST(ExportCommand, AnOverFullCharsetGivesTheEncodersReason) {
    App app;
    ASSERT_TRUE(app.call("set_settings", {{"settings", {{"format", "hireschars"}}}}, {}));
    {
        auto document = app.lock_document();
        zentaril::EditLayer& edits = Raw::edits(*document);
        // 299 different glyphs besides the blank one, nine bits a cell, and the
        // full one the charset always holds.
        const size_t across = edits.width / 8;
        for (size_t cell = 0; cell < 300; ++cell)
            for (size_t b = 0; b < 9; ++b)
                if (cell >> b & 1) edits.bytes[(cell / across * 8 + b / 8) * edits.width + cell % across * 8 + b % 8] = 1;
    }
    for (const char* target : {"bin", "asm", "charset", "screen-map", "color-map", "charpad", "prg", "viewer-asm", "d64"}) {
        SCOPED_TRACE(target);
        auto reply = export_of(app, {{"target", target}});
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "the picture needs 300 characters: 44 more than a charset holds");
    }
    auto reply = export_of(app, {{"target", "koala"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "koala isn't an export this picture can have");
    auto run = app.call("run_ultimate", {{"host", "127.0.0.1"}}, {});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "the picture needs 300 characters: 44 more than a charset holds");
}

TEST(ExportCommand, WritesThePathWhole) {
    App app;
    TempDir dir;
    const auto path = dir / "out.koa";
    write_text(path, "an older file that is longer than nothing");
    auto reply = export_of(app, {{"target", "koala"}, {"path", path.string()}, {"stem", "art"}});
    ASSERT_TRUE(reply) << reply.error();
    // The name never depends on the path.
    EXPECT_EQ(reply->json, (Json{{"clash", 0}, {"name", "art.koa"}, {"path", path.string()},
                                 {"size", 10003}}));
    EXPECT_TRUE(reply->bytes.empty());
    EXPECT_EQ(read_bytes(path), expected_bytes(app, "koala"));
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(ExportCommand, RefusesToWriteOverTheSourceOrTheProject) {
    App app;
    TempDir dir;
    std::filesystem::create_directories(dir / "pics");
    write_text(dir / "pics/photo.png", "the source picture");
    write_text(dir / "work.zentaril", "the project");
    {
        auto document = app.lock_document();
        auto pixels = std::make_shared<zentaril::DecodedPicture>();
        pixels->width = 2;
        pixels->height = 2;
        pixels->pixels.assign(16, 200);
        Raw::source(*document) = zentaril::SourcePicture{"photo.png", dir / "pics/photo.png", pixels};
        Raw::path(*document) = dir / "work.zentaril";
    }
    // However the path is written, it is the same file.
    auto reply = export_of(app, {{"target", "png"},
                                 {"path", (dir / "pics/../pics/./photo.png").string()}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(),
              "photo.png is the source picture this one is converted from: export under another "
              "name.");
    reply = export_of(app, {{"target", "koala"}, {"path", (dir / "pics/../work.zentaril").string()}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "work.zentaril is this picture's project file: export under another name.");
    EXPECT_EQ(read_text(dir / "pics/photo.png"), "the source picture");
    EXPECT_EQ(read_text(dir / "work.zentaril"), "the project");
    // The refusal comes before the conversion.
    EXPECT_FALSE(Raw::conversion(*app.lock_document()).has_value());
}

// Whether this process can create a file in `folder` (root can, whatever the
// folder's permissions say).
bool can_create_in(const std::filesystem::path& folder) {
    const auto probe = folder / ".zentaril-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

TEST(ExportCommand, AFolderThatCannotBeWrittenIsTheSystemsError) {
    TempDir dir;
    const auto locked = dir / "locked";
    std::filesystem::create_directories(locked);
    ::chmod(locked.c_str(), 0555);
    std::filesystem::path folder = locked;
    // A privileged process writes any folder it owns; /sys refuses even it.
    if (can_create_in(folder)) folder = "/sys";
    if (can_create_in(folder)) GTEST_SKIP() << "every folder here can be written";
    App app;
    auto reply = export_of(app, {{"target", "png"}, {"path", (folder / "out.png").string()}});
    ::chmod(locked.c_str(), 0755);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Couldn't save out.png: the file is read-only or in use (access denied).");
    EXPECT_FALSE(std::filesystem::exists(folder / "out.png"));
}

// A file the user made read-only is not replaced, also where the process
// could write it anyway.
TEST(ExportCommand, AReadOnlyFileIsRefusedAndKept) {
    TempDir dir;
    const auto path = dir / "kept.png";
    write_text(path, "the user's own");
    ::chmod(path.c_str(), 0444);
    App app;
    auto reply = export_of(app, {{"target", "png"}, {"path", path.string()}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Couldn't save kept.png: the file is read-only or in use (access denied).");
    EXPECT_EQ(read_text(path), "the user's own");
}

// A write that breaks off after some bytes (here a file size limit, as a
// full disk would) leaves the existing file as it was and no stray
// temporary file beside it.
TEST(ExportCommand, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
    App app;
    TempDir dir;
    const auto path = dir / "picture.screen.png";
    const std::string old = "the export of yesterday, kept until a new one is complete";
    write_text(path, old);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto reply = export_of(app, {{"target", "png-screen"},
                                 {"opts", {{"scale", 8}}},
                                 {"path", path.string()}});
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(),
              "Couldn't save picture.screen.png: " + io_error_string(std::error_code(EFBIG, std::generic_category())) + ".");
    EXPECT_EQ(read_text(path), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              1);
    // With the limit gone the same export goes through.
    reply = export_of(app, {{"target", "png-screen"}, {"opts", {{"scale", 8}}}, {"path", path.string()}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_GT(reply->json.at("size").get<uint64_t>(), 4096u);
    EXPECT_EQ(std::filesystem::file_size(path), reply->json.at("size").get<uint64_t>());
}

}  // namespace
}  // namespace zentaril_api
