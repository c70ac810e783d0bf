/*
 * Runs the preset commands through a whole App and compares their replies, their error texts and
 * the presets file they leave on disk. A DataHome is made before the App in every test, so that
 * the file the App works on is the one the test reads, damages or removes through home.presets().
 * Most steps go through ok or failure, which take a reply or an error text from a command;
 * document locks and load_presets reach states that commands alone don't show.
 */
#include "api/preset_commands.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "api/app.h"
#include "core/export/png_export.h"
#include "data_home.h"
#include "peer_tools.h"
#include "app_calls.h"
#include "document_access.h"

namespace zentaril_api {
namespace {

using calls::failure;
using calls::ok;

namespace fs = std::filesystem;
using zentaril::testing::DataHome;
using zentaril::testing::read_text;
using zentaril::testing::write_text;

// Gives the document an 8 by 8 source of four bytes a pixel, 256 bytes in all, so that settings
// about converting and framing have something to act on.
void give_grey_source(App& app) {
    auto pixels = std::make_shared<zentaril::DecodedPicture>();
    pixels->width = 8;
    pixels->height = 8;
    pixels->pixels.assign(8 * 8 * 4, 200);
    app.lock_document()->replace_source(zentaril::SourcePicture{"sky.png", {}, pixels}, "Open");
}

// Asking for the state must not create the data folder; the first save does. The name is stored
// without its outer spaces, and "usable" leaves out "adjust" because this document has no source
// to convert.
TEST(PresetCommands, AStartWithoutAFileShowsNoPresetsAndTheFirstSaveMakesIt) {
    DataHome home;
    App app;
    const Reply first = ok(app, "state");
    EXPECT_EQ(first.json["presets"], (Json{{"for_new", nullptr}, {"list", Json::array()}}));
    EXPECT_FALSE(fs::exists(home.folder()));

    const Reply saved = ok(app, "save_preset", {{"name", " Dusk "}, {"groups", {"adjust", "colors"}}});
    EXPECT_EQ(saved.json["presets"],
              (Json{{"for_new", nullptr},
                    {"list",
                     {{{"groups", {"adjust", "colors"}},
                       {"in_use", true},
                       {"name", "Dusk"},
                       {"usable", {"colors"}}}}}}));
    EXPECT_TRUE(fs::exists(home.presets()));

    // Another case of the same name replaces it in place.
    ok(app, "save_preset", {{"name", "Noon"}, {"groups", {"format"}}});
    // DUSK takes over the first place and the groups of Dusk, so the list stays at two and Noon
    // stays second. Its only group is now "dither", which needs a source: nothing is usable and it
    // can't be in use.
    const Reply again = ok(app, "save_preset", {{"name", "DUSK"}, {"groups", {"dither"}}});
    const Json& list = again.json["presets"]["list"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "DUSK");
    EXPECT_EQ(list[0]["usable"], Json::array());
    EXPECT_EQ(list[0]["in_use"], false);
    EXPECT_EQ(list[1]["name"], "Noon");
}

TEST(PresetCommands, RefusalsSayWhatIsWrong) {
    DataHome home;
    App app;
    struct Case {
        const char* name;
        const char* command;
        Json args;
        std::string error;
    };
    // Some cases are wrong in two ways and so fix the order of the checks. A name of two spaces
    // with groups of the wrong type is refused for the groups, so types are checked first; a blank
    // name with an empty list is refused for the name.
    const Case cases[] = {
        {"no name", "save_preset", {{"groups", {"adjust"}}},
         "name: invalid type: null, expected a string"},
        {"groups no array", "save_preset", {{"name", "  "}, {"groups", "adjust"}},
         "groups: invalid type: string \"adjust\", expected a sequence"},
        {"unknown group", "save_preset", {{"name", "a"}, {"groups", {"tone"}}},
         "groups: unknown variant `tone`, expected one of `adjust`, `dither`, `colors`, "
         "`framing`, `format`"},
        {"blank name", "save_preset", {{"name", " \t"}, {"groups", Json::array()}}, "A preset needs a name."},
        {"no groups", "save_preset", {{"name", "a"}, {"groups", Json::array()}},
         "A preset needs something to keep: choose at least one group."},
        {"apply absent", "apply_preset", {{"name", "Nope"}}, "There's no preset Nope."},
        {"for new absent", "preset_for_new", {{"name", "Nope"}}, "There's no preset Nope."},
        {"set aside without file", "presets_set_aside", nullptr,
         "The presets file couldn't be set aside: No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(app, c.command, c.args), c.error);
    }
    // None of the refused saves may leave a file behind.
    EXPECT_FALSE(fs::exists(home.presets()));
    EXPECT_EQ(failure(app, "apply_preset", {{"name", 3}}).rfind("name: ", 0), 0u);
}

TEST(PresetCommands, ADamagedFileIsShownRefusedAndSetAside) {
    DataHome home;
    fs::create_directories(home.folder());
    write_text(home.presets(), "{\"presets\": [");
    App app;
    // The damaged text is 13 characters long and ends inside the open list, hence column 13.
    const std::string why =
        home.presets().string() + " isn't a presets file: EOF while parsing a list at line 1 column 13";
    EXPECT_EQ(ok(app, "state").json["presets"],
              (Json{{"error", why}, {"for_new", nullptr}, {"list", Json::array()}}));
    // A save would overwrite what may still be rescued by hand, so it is refused while the file
    // can't be read. Applying changes no file and simply finds no such preset.
    EXPECT_EQ(failure(app, "save_preset", {{"name", "a"}, {"groups", {"adjust"}}}),
              "The presets can't be changed: " + why);
    EXPECT_EQ(failure(app, "apply_preset", {{"name", "a"}}), "There's no preset a.");
    EXPECT_EQ(read_text(home.presets()), "{\"presets\": [");

    const Reply aside = ok(app, "presets_set_aside");
    EXPECT_EQ(aside.json["note"], "The presets file that couldn't be read is kept as " +
                                      home.presets().string() + ".bad.");
    EXPECT_EQ(aside.json["presets"], (Json{{"for_new", nullptr}, {"list", Json::array()}}));
    EXPECT_EQ(read_text(home.folder() / "presets.json.bad"), "{\"presets\": [");
}

// Mix is saved under the starting palette, colodore, before the document turns to pepto, so the
// return to colodore shows that the preset's value was applied. The request says "mix", yet the
// note and the history label use the stored spelling.
TEST(PresetCommands, ApplyWithoutASourceTakesOnlyColoursAndFormat) {
    DataHome home;
    App app;
    ok(app, "save_preset", {{"name", "Mix"}, {"groups", {"adjust", "colors"}}});
    ok(app, "save_preset", {{"name", "Look"}, {"groups", {"adjust", "dither"}}});
    ok(app, "set_settings", {{"settings", {{"palette", "pepto"}}}});

    const Reply applied = ok(app, "apply_preset", {{"name", "mix"}});
    EXPECT_EQ(applied.json["note"],
              "Applied Mix: palette and colors; the rest sets how a source converts, and this "
              "picture has none.");
    EXPECT_EQ(applied.json["settings"]["palette"], "colodore");
    EXPECT_EQ(applied.json["history"].back()["label"], "Preset: Mix");

    // Both of Look's groups need a source, so nothing is left to apply and the command fails
    // instead of reporting an empty success.
    EXPECT_EQ(failure(app, "apply_preset", {{"name", "Look"}}),
              "This picture has no source to convert: Look holds only how one converts "
              "(adjustments, dithering and quality).");
}

TEST(PresetCommands, AFramingPresetEndsAFreePlacement) {
    DataHome home;
    App app;
    give_grey_source(app);
    // Saved before the frame is changed below, so the preset holds zoom 1, the centred pan and no
    // free placement.
    ok(app, "save_preset", {{"name", "Frame"}, {"groups", {"framing"}}});
    {
        // The block ends this hold on the document before the next command needs it.
        auto document = app.lock_document();
        Raw::settings(*document).frame.place = std::array<double, 4>{0.1, 0.2, 0.7, 0.8};
        Raw::settings(*document).frame.zoom = 3.0;
        Raw::settings(*document).frame.pan = {0.2, 0.9};
        Raw::settings(*document).frame.rotate = 90.0;
        Raw::settings(*document).frame.flip_h = true;
    }
    EXPECT_EQ(ok(app, "state").json["presets"]["list"][0]["in_use"], false);
    const Reply applied = ok(app, "apply_preset", {{"name", "Frame"}});
    EXPECT_EQ(applied.json["note"], "Applied Frame: framing style (the free placement ends).");
    const Json& frame = applied.json["settings"]["frame"];
    EXPECT_FALSE(frame.contains("place"));
    EXPECT_EQ(frame["zoom"], 1.0);
    EXPECT_EQ(frame["pan"], Json({0.5, 0.5}));
    // Rotation and flip aren't part of the framing group: they survive the preset, and differing
    // in them doesn't stop it from counting as in use.
    EXPECT_EQ(frame["rotate"], 90.0);
    EXPECT_EQ(frame["flip_h"], true);
    EXPECT_EQ(applied.json["presets"]["list"][0]["in_use"], true);
}

TEST(PresetCommands, DeleteAndChoiceForNewPictures) {
    DataHome home;
    App app;
    ok(app, "save_preset", {{"name", "Night"}, {"groups", {"adjust"}}});
    // The choice is matched without regard to case but answered in the caller's spelling; null
    // clears it.
    EXPECT_EQ(ok(app, "preset_for_new", {{"name", "NIGHT"}}).json["presets"]["for_new"], "NIGHT");
    EXPECT_EQ(ok(app, "preset_for_new", {{"name", nullptr}}).json["presets"]["for_new"], nullptr);
    ok(app, "preset_for_new", {{"name", "night"}});
    // The choice was made as "night", so deleting Night must also find and clear a choice in
    // another case.
    const Reply deleted = ok(app, "delete_preset", {{"name", "Night"}});
    EXPECT_EQ(deleted.json["presets"], (Json{{"for_new", nullptr}, {"list", Json::array()}}));

    fs::remove(home.presets());
    // Deleting a name that doesn't exist is no error, and it writes the file anew even when the
    // file is gone.
    ok(app, "delete_preset", {{"name", "absent"}});
    EXPECT_EQ(read_text(home.presets()), "{\n  \"presets\": [],\n  \"for_new\": null\n}");
}

// The cache trusts the file's time and size: a change that keeps both is
// only seen when a change command reads the file afresh.
TEST(PresetCommands, TheCacheReadsAgainOnlyWhenTheStampChanges) {
    DataHome home;
    App app;
    ok(app, "save_preset", {{"name", "Aaaa"}, {"groups", {"adjust"}}});
    struct stat before {};
    ASSERT_EQ(::stat(home.presets().c_str(), &before), 0);
    std::string text = read_text(home.presets());
    // Both names have four letters, so the file keeps its size.
    text.replace(text.find("Aaaa"), 4, "Bbbb");
    write_text(home.presets(), text);
    // utimensat takes the access time first, then the modification time. Both are put back to the
    // nanosecond, since a coarser time would change the stamp.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, home.presets().c_str(), times, 0), 0);

    EXPECT_EQ(ok(app, "state").json["presets"]["list"][0]["name"], "Aaaa");
    const Reply changed = ok(app, "preset_for_new", {{"name", "bbbb"}});
    EXPECT_EQ(changed.json["presets"]["list"][0]["name"], "Bbbb");

    // Another program's change of size is seen at once.
    write_text(home.presets(), R"({"presets": [], "for_new": null, "x": 1})");
    EXPECT_EQ(ok(app, "state").json["presets"]["list"], Json::array());
}

// What the opener of new pictures reads: the cache, brought up to date.
TEST(PresetCommands, LoadPresetsFollowsTheFile) {
    DataHome home;
    App app;
    {
        // A missing file is a stamp of its own, so the file's later appearance counts as a change
        // and is read.
        auto cache = app.load_presets();
        EXPECT_TRUE(std::holds_alternative<PresetsCache::NoFile>(*cache->stamp));
    }
    fs::create_directories(home.folder());
    write_text(home.presets(),
               R"({"presets": [{"name": "P", "groups": ["adjust"], "values": {}}], "for_new": "p"})");
    auto cache = app.load_presets();
    const auto* presets = std::get_if<Presets>(&*cache->content);
    ASSERT_NE(presets, nullptr);
    EXPECT_EQ(presets->for_new, "p");
    EXPECT_EQ(presets->presets.size(), 1u);
}

// A write that fails leaves the file as it was and the cache as read. The
// write is made to fail by a file-size limit, in a child process of its own.
TEST(PresetCommands, AFailedWriteIsReportedAndChangesNothing) {
    DataHome home;
    App app;
    ok(app, "save_preset", {{"name", "Kept"}, {"groups", {"adjust", "dither", "colors"}}});
    const std::string before = read_text(home.presets());
    // The size limit and the ignored signal belong to the process, so a child takes them and the
    // test program can go on writing files.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The limit is 64 bytes, less than the new file needs. With SIGXFSZ ignored the write
        // fails with error 27 instead of ending the child. The child leaves through _exit, which
        // runs no destructors, so DataHome's clean-up stays with the parent; codes 1 and 2 tell
        // which check failed.
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        CommandResult saved = app.call("save_preset", {{"name", "New"}, {"groups", {"format"}}}, {});
        if (saved || saved.error() != "The presets couldn't be saved: File too large (os error 27)")
            ::_exit(1);
        // The failed save must not leave New in the cache: the list still holds Kept alone.
        CommandResult state = app.call("state", nullptr, {});
        if (!state || state->json["presets"]["list"].size() != 1) ::_exit(2);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_text(home.presets()), before);
}

// A new picture starts from the preset chosen for new pictures, read from
// the file as it is when the picture opens.
TEST(PresetCommands, ANewPictureStartsFromThePresetForNewPictures) {
    DataHome home;
    App app;
    ok(app, "set_settings", {{"settings", {{"palette", "pepto"}}}});
    ok(app, "save_preset", {{"name", "Pep"}, {"groups", {"colors"}}});
    ok(app, "preset_for_new", {{"name", "pep"}});
    // The document goes back to colodore before the picture opens, so pepto afterwards can only
    // come from the preset and not from the settings in use.
    ok(app, "set_settings", {{"settings", {{"palette", "colodore"}}}});

    // Three bytes a pixel make 48 bytes. The picture is written without a note, so it opens as a
    // source to convert and not as a C64 picture file.
    std::vector<uint8_t> rgb(4 * 4 * 3, 90);
    auto png = zentaril::write_png_with_note(4, 4, rgb, nullptr);
    ASSERT_TRUE(png);
    CommandResult opened = app.call("open_file_bytes", {{"name", "grey.png"}}, *png);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->json["settings"]["palette"], "pepto");
    EXPECT_NE(opened->json["note"].get<std::string>().find("Started from the preset Pep"),
              std::string::npos)
        << opened->json["note"];
}

}  // namespace
}  // namespace zentaril_api
