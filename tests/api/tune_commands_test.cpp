#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "api/export_commands.h"
#include "core/interlace/interlace_viewer.h"
#include "core/music/tune_play.h"
#include "app_calls.h"
#include "core/music/test_tunes.h"

namespace zentaril_api {
namespace {

using namespace calls;
using zentaril::testing::TestTune;
using zentaril::testing::test_tune_psid;

// The tune heard from the call's body and from a file, with its header's
// facts beside the WAV.
TEST(TuneSoundCommand, PlaysTheTuneFromTheBodyOrAFile) {
    App app;
    const std::vector<uint8_t> file = test_tune_psid({.cia = true, .songs = 3});
    const Reply heard = ok(app, "tune_sound", Json{{"song", 2}, {"seconds", 1}}, file);
    EXPECT_EQ(heard.json, (Json{{"name", "Counting Player"}, {"author", ""}, {"released", ""},
                                {"songs", 3}, {"start_song", 1}, {"song", 2}, {"clock", "PAL"},
                                {"speed", "cia"}}));
    ASSERT_EQ(heard.bytes.size(), 44u + 44100 * 2);
    EXPECT_EQ(std::string(heard.bytes.begin(), heard.bytes.begin() + 4), "RIFF");

    const auto path = std::filesystem::temp_directory_path() / "zentaril-tune-sound-test.sid";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    const Reply from_file = ok(app, "tune_sound", Json{{"path", path.string()}, {"seconds", 1}});
    EXPECT_EQ(from_file.json["song"], 1);
    EXPECT_EQ(from_file.bytes.size(), heard.bytes.size());
    std::filesystem::remove(path);
}

// The Export dialog sends the tune it was given as the export's body.
TEST(ExportCommand, PutsTheBodysTuneIntoTheProgram) {
    App app;
    ok(app, "new", Json{{"format", "koala"}});
    const std::vector<uint8_t> file = test_tune_psid({.load = 0x2000});
    // Unpacked, the tune's bytes stand where they load.
    const Reply made = ok(app, "export", Json{{"target", "prg"}, {"opts", {{"song", 2}, {"pack", false}}}}, file);
    const std::vector<uint8_t> code(file.begin() + 0x7C, file.end());
    ASSERT_GT(made.bytes.size(), 2u + 0x2000 - 0x0801 + code.size());
    EXPECT_TRUE(std::equal(code.begin(), code.end(), made.bytes.begin() + 2 + 0x2000 - 0x0801));
    EXPECT_GT(made.json["tune"]["pal"]["worst"].get<uint64_t>(), 40u);
    EXPECT_EQ(made.json["tune"]["pal"]["left"], 18582);

    const Reply silent = ok(app, "export", Json{{"target", "prg"}});
    EXPECT_FALSE(silent.json.contains("tune"));
    const CommandResult refused =
        call(app, "export", Json{{"target", "prg"}, {"opts", {{"song", 5}}}}, file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The tune: the tune has 2 songs; there is no song 5.");
}

TEST(TuneSoundCommand, RefusesInSentences) {
    App app;
    const std::vector<uint8_t> file = test_tune_psid({});
    const std::vector<uint8_t> junk = {'j', 'u', 'n', 'k'};
    struct Case { const char* name; Json args; std::vector<uint8_t> body; const char* says; };
    const Case cases[] = {
        {"nothing", Json::object(), {}, "Give the tune as the call's body or its \"path\"."},
        {"junk", Json::object(), junk, "The tune: the file is not a SID tune: it does not begin with PSID or RSID."},
        {"song 3", Json{{"song", 3}}, file, "The tune has 2 songs; there is no song 3."},
        {"an hour", Json{{"seconds", 3600}}, file, "A tune is heard for 1 to 60 seconds, not 3600."},
        {"no such file", Json{{"path", "/nonexistent/x.sid"}}, {}, "Couldn't open the tune x.sid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult r = call(app, "tune_sound", c.args, c.body);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.says);
    }
}

// The tune chosen for the viewer shows in the render's raster report beside
// the viewer's free time, as the export would check it, and leaves it when
// no tune is chosen any more.
TEST(ViewerTuneCommand, PutsTheTuneIntoTheRendersRasterReport) {
    App app;
    ok(app, "new", Json{{"format", "koala"}});
    EXPECT_FALSE(ok(app, "render").json["usage"].contains("tune"));

    const Reply chosen = ok(app, "viewer_tune", Json::object(), test_tune_psid({}));
    const auto measured = zentaril::measure_tune(
        *zentaril::viewer_tune(*zentaril::read_sid(test_tune_psid({})), 1), zentaril::pal_6569, 2000);
    ASSERT_TRUE(measured);
    EXPECT_EQ(chosen.json["tune"]["pal"]["worst"], measured->worst);

    struct Case { const char* name; const char* format; bool fits; const char* why; };
    const Case cases[] = {
        {"koala", "koala", true, nullptr},
        {"mci: all the frame but the switch's line", "mci", true, nullptr},
        {"fli: no music yet", "fli", false, "music in the "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ok(app, "new", Json{{"format", c.format}});
        const Json usage = ok(app, "render").json["usage"];
        ASSERT_TRUE(usage.contains("tune")) << usage.dump();
        const Json& tune = usage["tune"];
        EXPECT_EQ(tune["pal"]["worst"], measured->worst);
        EXPECT_EQ(tune["interrupt"], 64);
        EXPECT_EQ(tune["fits"], c.fits) << tune.dump();
        if (c.why) {
            EXPECT_NE(tune["why"].get<std::string>().find(c.why), std::string::npos);
        } else {
            EXPECT_TRUE(tune["why"].is_null());
            // The free time is the silent viewer's, but in the interlace
            // viewer, which polls the beam all frame and calls the play
            // between.
            EXPECT_EQ(tune["pal"]["left"], std::string(c.format) == "koala"
                                               ? 18582u
                                               : zentaril::interlace_tune_left()[0]);
        }
    }

    // A play longer than the koala viewer leaves is reported with both figures.
    ok(app, "new", Json{{"format", "koala"}});
    ok(app, "viewer_tune", Json::object(), test_tune_psid({.heavy = 15}));
    const Json heavy = ok(app, "render").json["usage"]["tune"];
    EXPECT_EQ(heavy["fits"], false);
    EXPECT_NE(heavy["why"].get<std::string>().find("the koala viewer leaves 18,582 a frame"),
              std::string::npos)
        << heavy.dump();

    EXPECT_EQ(ok(app, "viewer_tune").json, (Json{{"tune", nullptr}}));
    EXPECT_FALSE(ok(app, "render").json["usage"].contains("tune"));
    const CommandResult refused = call(app, "viewer_tune", Json{{"song", 3}}, test_tune_psid({}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The tune: the tune has 2 songs; there is no song 3.");
}

}  // namespace
}  // namespace zentaril_api
