/*
 * Drives the "render" command through App and checks both halves of its reply, the JSON and the
 * bytes behind it. The bytes begin with three layers of one byte per pixel: the shown picture, the
 * picture under the edits and the edits; an RGBA sketch may follow. Tests prepare state through
 * the locked document, often with Raw to reach parts directly, and let go of the lock before the
 * next command is called. The later tests compare a long-used document with a new one, and pass
 * framed replies to a Python script that checks them independently.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>

#include "api/app.h"
#include "api/json_builders.h"
#include "api/render.h"
#include "api/reply.h"
#include "core/picture/source.h"
#include "core/convert/photo_fixtures.h"
#include "core/settings/enums.h"
#include "document_access.h"
#include "peer_tools.h"
#include "python_peer.h"

namespace zentaril_api {
namespace {

using zentaril::Format;

Reply render(App& app, const Json& args = nullptr) {
    // A failed command marks the test as failed with its error text, but the test goes on with an
    // empty Reply; only a successful result is moved from.
    CommandResult result = app.call("render", args, {});
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return result ? std::move(*result) : Reply{};
}

// Replaces the whole document, so this has to come before a source, settings or edits are put in,
// or they are lost.
void use_format(App& app, Format format) { *app.lock_document() = zentaril::Document(format); }

TEST(Render, OfABlankDocumentCarriesThreeLayers) {
    App app;
    const Reply reply = render(app);
    const Json& r = reply.json;
    std::string text;
    write_compact_json(r, text);
    // Checked on the written text because this is about key order: "bg" has to be the first key.
    EXPECT_EQ(text.rfind("{\"bg\":", 0), 0u);
    EXPECT_EQ(r["w"], 160);
    EXPECT_EQ(r["h"], 200);
    EXPECT_EQ(r["px"], Json::array({2, 1}));
    EXPECT_EQ(r["has_sketch"], false);
    EXPECT_EQ(r["refined"], false);
    EXPECT_TRUE(r["report"].is_null());
    EXPECT_EQ(r["usage"], (Json{{"frame", nullptr}, {"sprites", nullptr}}));
    EXPECT_EQ(r["screen"], (Json{{"left", 0}, {"top", 51}}));
    EXPECT_EQ(r["palette"].size(), 16u);
    EXPECT_EQ(r["frame"]["band"], 0);
    EXPECT_EQ(r["frame"]["screen"], Json::array({160, 200}));
    // The expected size comes from the conversion the document holds after the render above, so
    // this can't move before it.
    const auto zentaril_size = Raw::conversion(*app.lock_document())->src_size;
    EXPECT_EQ(r["src_size"], Json::array({zentaril_size[0], zentaril_size[1]}));
    // The counts of use have to add up to one per pixel, 160 * 200 = 32000.
    uint64_t used = 0;
    for (const Json& n : r["used"]) used += n.get<uint64_t>();
    EXPECT_EQ(used, 160u * 200);
    // Fatal on a mismatch, because the checks below index fixed offsets: the layers start at 0,
    // 32000 and 64000 and end at 96000.
    ASSERT_EQ(reply.bytes.size(), 3u * 160 * 200);
    // The shown picture and the one under the edits are the same without
    // edits; the edit layer holds no edit.
    EXPECT_TRUE(std::equal(reply.bytes.begin(), reply.bytes.begin() + 32000, reply.bytes.begin() + 32000));
    // 255 stands for no edit, which keeps it apart from an edit in colour 0.
    EXPECT_TRUE(std::all_of(reply.bytes.begin() + 64000, reply.bytes.end(), [](uint8_t b) { return b == 255; }));
}

TEST(Render, LaysTheEditsOverTheShownPictureOnly) {
    App app;
    const Reply before = render(app);
    const uint8_t base = before.bytes[5];
    // The next of the 16 colours, wrapping from 15 to 0, so it differs from the one already shown
    // and the change can be seen.
    const uint8_t colour = uint8_t((base + 1) & 15);
    {
        auto document = app.lock_document();
        Raw::edits(*document).bytes[5] = uint8_t(colour | 0xF0);  // only the low four bits count
    }
    const Reply after = render(app);
    EXPECT_EQ(after.bytes[5], colour);
    // With a base of 3 the edit is stored as 0xF4: the first layer shows 4, the second still holds
    // 3, and the third carries 0xF4 with its high bits kept.
    EXPECT_EQ(after.bytes[32000 + 5], base);
    EXPECT_EQ(after.bytes[64000 + 5], colour | 0xF0);
}

TEST(Render, SendsTheSketchOnlyWhenAskedAndWorthSending) {
    struct Case {
        const char* name;
        Json args;
        uint32_t pixel;
        bool resize;
        bool sent;
    };
    // No arguments at all means the sketch is wanted. Alpha is the top byte of a pixel: 0x01000000
    // is black with alpha 1 and is enough to send the sketch, while 0x00FFFFFF has colour but
    // alpha 0 and is not. A sketch whose size differs from the picture's is left out even with a
    // visible pixel.
    const std::vector<Case> cases = {
        {"asked, with a pixel", nullptr, 0xFF0000FFu, false, true},
        {"asked explicitly", Json{{"sketch", true}}, 0x01000000u, false, true},
        {"not asked", Json{{"sketch", false}}, 0xFF0000FFu, false, false},
        {"only alpha 0", nullptr, 0x00FFFFFFu, false, false},
        {"another size", nullptr, 0xFF0000FFu, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        {
            auto document = app.lock_document();
            // The resize comes before the pixel is set, as the new blank layer would otherwise
            // wipe it out.
            if (c.resize) Raw::sketch(*document) = zentaril::SketchLayer::blank(80, 100);
            Raw::sketch(*document).pixels[3] = c.pixel;
        }
        const Reply reply = render(app, c.args);
        EXPECT_EQ(reply.json["has_sketch"], c.sent);
        // Three layers of one byte plus four bytes of RGBA make seven per pixel: 224000 bytes with
        // the sketch, 96000 without.
        ASSERT_EQ(reply.bytes.size(), (c.sent ? 7u : 3u) * 32000);
        if (c.sent) {
            // The sketch follows the three layers at 96000, and pixel 3 lies 3 * 4 = 12 bytes into
            // it.
            const uint8_t* rgba = reply.bytes.data() + 96000 + 12;
            // The lowest byte is sent first, so 0xFF0000FF arrives as FF 00 00 FF, opaque red. The
            // last byte is widened before its shift, since 255 << 24 doesn't fit a signed int.
            EXPECT_EQ(rgba[0] | rgba[1] << 8 | rgba[2] << 16 | uint32_t(rgba[3]) << 24, c.pixel);
        }
    }
}

TEST(Render, TellsARefinedResultKeptWhileTheSettingsAskForFast) {
    App app;
    EXPECT_EQ(render(app).json["refined"], false);
    // What a successful refine leaves in the cache: the result of quality
    // best under fast settings.
    Raw::conversion(*app.lock_document())->settings.quality = zentaril::Quality::best;
    EXPECT_EQ(render(app).json["refined"], true);
    // Now the settings ask for best as well, so the kept result is no longer better than what was
    // asked for and the flag drops.
    Raw::settings(*app.lock_document()).quality = zentaril::Quality::best;
    EXPECT_EQ(render(app).json["refined"], false);
}

TEST(Render, ReportsTheFormatsPixelShapeAndPlace) {
    struct Case {
        Format format;
        Json px;
        Json screen;
    };
    const std::vector<Case> cases = {
        {Format::hires, Json::array({1, 1}), Json{{"left", 0}, {"top", 51}}},
        {Format::chunky80, Json::array({4, 4}), Json{{"left", 0}, {"top", 51}}},
        {Format::chunky160, Json::array({2, 1}), Json{{"left", 0}, {"top", 51}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        App app;
        use_format(app, c.format);
        const Reply reply = render(app);
        EXPECT_EQ(reply.json["px"], c.px);
        EXPECT_EQ(reply.json["screen"], c.screen);
        // The layer size is worked out from the reply's own w and h, as these formats need not
        // share one size.
        const size_t w = reply.json["w"], h = reply.json["h"];
        EXPECT_EQ(reply.bytes.size(), 3 * w * h);
    }
}

// A raced format's frame is estimated from its lines, whatever its report
// holds: hires16 runs at 64 MHz, each line 3,969 turbo cycles on PAL.
TEST(Render, EstimatesTheRacedFormatsFrame) {
    App app;
    use_format(app, Format::hires16);
    const Reply reply = render(app);
    const Json& frame = reply.json["usage"]["frame"];
    // Fatal, because the fields below can only be read from an object; on null the dump shows what
    // came instead.
    ASSERT_TRUE(frame.is_object()) << reply.json["usage"].dump();
    const uint64_t lines = reply.json["h"].get<uint64_t>();
    EXPECT_EQ(frame["clock"], "64 MHz");
    // The estimate takes seven lines more than the picture has, plus 8 cycles: with 200 lines,
    // 3969 * 207 + 8 = 821591.
    EXPECT_EQ(frame["pal"]["kernel"], 3969 * (lines + 7) + 8);
    EXPECT_TRUE(reply.json["usage"]["sprites"].is_null());
}

// "mixed" races at the clock of its settings, "hires240" always at 48 MHz:
// each line 2,961 turbo cycles on PAL there.
TEST(Render, EstimatesTheTurboFormatsFrameAtTheirClocks) {
    for (Format format : {Format::mixed, Format::hires240}) {
        SCOPED_TRACE(zentaril::enum_id(format));
        App app;
        use_format(app, format);
        const Reply reply = render(app);
        EXPECT_EQ(reply.json["w"], 320);
        EXPECT_EQ(reply.json["h"], 200);
        EXPECT_EQ(reply.json["px"], Json::array({1, 1}));
        const Json& frame = reply.json["usage"]["frame"];
        ASSERT_TRUE(frame.is_object()) << reply.json["usage"].dump();
        EXPECT_EQ(frame["clock"], format == Format::mixed ? "64 MHz" : "48 MHz");
        // One less than the clock in MHz. Times the 63 cycles of a PAL line it gives the turbo
        // cycles per line quoted above: 63 * 63 = 3969 and 47 * 63 = 2961.
        EXPECT_EQ(frame["per_phi2"], format == Format::mixed ? 63 : 47);
    }
}

// The reply without its timing, which differs from run to run.
std::pair<Json, std::vector<uint8_t>> reply_parts(Reply reply) {
    reply.json.erase("ms");
    // The reply is this function's own copy, so its parts can be moved out without touching the
    // caller's.
    return {std::move(reply.json), std::move(reply.bytes)};
}

// What a new document with `settings` and `picture` renders: nothing kept
// from any earlier conversion.
std::pair<Json, std::vector<uint8_t>> fresh_render(const zentaril::Settings& settings,
                                                   std::shared_ptr<const zentaril::DecodedPicture> picture) {
    App app;
    // The format is set first because this swaps in a new document; done later it would drop the
    // picture.
    use_format(app, settings.format);
    app.lock_document()->replace_source(zentaril::SourcePicture{"photo.png", {}, std::move(picture)}, "Open");
    const Json args = {{"settings", settings_to_value_api(settings)}, {"label", "Settings"}};
    // The settings go in through the same command the long-used document gets them by, so both
    // take one path.
    EXPECT_TRUE(app.call("set_settings", args, {}));
    return reply_parts(render(app));
}

// A slider dragged, undone and redone, a format changed and back and a new
// picture opened: every render is the one a new document makes of the same
// settings and picture, whatever the document kept from the renders before.
TEST(Render, EveryStepOfADragRendersWhatANewDocumentRenders) {
    auto first = std::make_shared<const zentaril::DecodedPicture>(zentaril::testing::photo_source(320, 200, 8));
    auto second = std::make_shared<const zentaril::DecodedPicture>(zentaril::testing::photo_source(320, 200, 3));
    App app;
    use_format(app, Format::koala);
    app.lock_document()->replace_source(zentaril::SourcePicture{"photo.png", {}, first}, "Open");
    // Changes a copy of the current settings and sends it whole, so each step builds on what the
    // steps before it left. Strength changes are sent with merge on and a label of their own, as a
    // dragged slider's are.
    const auto set = [&](const std::function<void(zentaril::Settings&)>& change, bool merge) {
        zentaril::Settings s = app.lock_document()->settings();
        change(s);
        const Json args = {{"settings", settings_to_value_api(s)}, {"label", merge ? "Strength" : "Settings"}, {"merge", merge}};
        EXPECT_TRUE(app.call("set_settings", args, {}));
    };
    const auto strength = [&](float value) {
        // The value is captured by copy because the step runs long after this call has returned;
        // set is captured by reference and outlives the steps.
        return [&set, value] { set([value](zentaril::Settings& s) { s.dither.strength = value; }, true); };
    };
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    // The order matters: undo and redo act on the strength steps before them, and going back to
    // koala takes two undos, one for the strength set under hires and one for the format itself.
    const Step steps[] = {
        {"floyd", [&] { set([](zentaril::Settings& s) { s.dither.method = zentaril::DitherMethod::floyd; }, false); }},
        {"strength 0.9", strength(0.9f)},
        {"strength 0.5", strength(0.5f)},
        {"undo", [&] { EXPECT_TRUE(app.call("undo", nullptr, {})); }},
        {"redo", [&] { EXPECT_TRUE(app.call("redo", nullptr, {})); }},
        {"hires", [&] { set([](zentaril::Settings& s) { s.format = Format::hires; }, false); }},
        {"hires strength 0.7", strength(0.7f)},
        {"undo to koala", [&] { EXPECT_TRUE(app.call("undo", nullptr, {})); EXPECT_TRUE(app.call("undo", nullptr, {})); }},
        {"another picture", [&] { app.lock_document()->replace_source(zentaril::SourcePicture{"other.png", {}, second}, "Open"); }},
        {"its strength 0.8", strength(0.8f)},
    };
    (void)render(app);
    // The render just before the loop gives the document a conversion to keep, so even the first
    // step starts from a used state.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        const auto got = reply_parts(render(app));
        // The expected state is read back from the document rather than written out per step, so
        // the comparison holds however far an undo went.
        zentaril::Settings settings;
        std::shared_ptr<const zentaril::DecodedPicture> picture;
        {
            auto document = app.lock_document();
            settings = document->settings();
            picture = document->source()->pixels;
        }
        const auto fresh = fresh_render(settings, picture);
        EXPECT_EQ(got.first, fresh.first);
        // Compared inside EXPECT_TRUE, so a mismatch only says that the bytes differ and doesn't
        // print them.
        EXPECT_TRUE(got.second == fresh.second);
    }
}

// The peer: a real photograph converted and rendered, the reply read by
// Python as the page reads it, mapped through its palette into a PNG by
// Pillow and checked against the format's limits cell by cell.
class RenderPeer : public testing::Test {
protected:
    static std::filesystem::path script() {
        return std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/api/peers/render_peer.py";
    }
    static std::string run(const std::string& arguments) {
        std::vector<std::string> argv = zentaril::testing::shell_words(arguments);
        // The script's path goes in front of its arguments, as Python expects it first.
        argv.insert(argv.begin(), script().string());
        return zentaril::testing::run_python(argv, zentaril::testing::PythonIo().errors_in_output())
            .output;
    }
    void SetUp() override {
        // A skip here, like a failed ASSERT below, keeps the test's body from running, so check()
        // can rely on photo_ being set.
        if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
        // The script has to run before the read below: the folder is new, and this run puts
        // rose.png into it.
        ASSERT_EQ(run("photo " + dir_.path.string()), "ok\n");
        auto decoded = zentaril::read_picture_file(dir_ / "rose.png");
        ASSERT_TRUE(decoded);
        photo_ = std::make_shared<zentaril::DecodedPicture>(std::move(*decoded));
    }
    // Renders the photograph in each format with `edits` hand edits and has
    // the peer check every reply in one run; gives its answers, one a line.
    std::string check(const std::vector<Format>& formats, size_t edits) {
        std::string arguments = "check";
        for (Format format : formats) {
            App app;
            use_format(app, format);
            {
                auto document = app.lock_document();
                Raw::source(*document) = zentaril::SourcePicture{"rose.png", dir_ / "rose.png", photo_};
                // A sparse diagonal of edits in every colour.
                for (size_t i = 0; i < edits; ++i) {
                    // Each edit goes 7 pixels right and 5 down, wrapping at the borders. In a 320
                    // by 200 picture edit 50 lands at x = 350 % 320 = 30, y = 250 % 200 = 50, with
                    // colour 50 % 16 = 2.
                    const size_t x = (i * 7) % document->edits().width;
                    const size_t y = (i * 5) % document->edits().height;
                    Raw::edits(*document).bytes[y * Raw::edits(*document).width + x] = uint8_t(i % 16);
                }
            }
            // Called directly rather than through render(), so that an error's text becomes the
            // answer and shows up in the caller's failed comparison.
            CommandResult result = app.call("render", nullptr, {});
            if (!result) return result.error();
            const std::string framed = frame_reply(*result);
            const auto id = std::string(zentaril::enum_id(format));
            const auto reply = dir_ / (id + ".reply");
            // The stream is a temporary that closes at the end of this statement, so the file is
            // complete before the script reads it.
            std::ofstream(reply, std::ios::binary).write(framed.data(), std::streamsize(framed.size()));
            // The script gets three words per format: the reply to read, the format's id and the
            // PNG's path.
            arguments += " " + reply.string() + " " + id + " " + (dir_ / (id + ".png")).string();
        }
        return run(arguments);
    }

    // A folder of this test alone: the same test may run at the same time
    // in another build tree.
    zentaril::testing::TempDir dir_;
    // Decoded once in SetUp and shared by the documents of all formats.
    std::shared_ptr<const zentaril::DecodedPicture> photo_;
};

TEST_F(RenderPeer, ConvertedPhotographsKeepToTheLimits) {
    // One line per format in the order given; 0 is the count of clashing cells, since a conversion
    // without hand edits keeps to the limits.
    EXPECT_EQ(check({Format::hires, Format::koala, Format::hires16, Format::chunky160, Format::chunky80,
                     Format::mixed, Format::hires240},
                    0),
              "ok 0\nok 0\nok 0\nok 0\nok 0\nok 0\nok 0\n");
}

TEST_F(RenderPeer, HandEditsThatBreakTheLimitsAreTheClashingCells) {
    const std::string answer = check({Format::hires, Format::koala}, 300);
    const size_t newline = answer.find('\n');
    ASSERT_NE(newline, std::string::npos) << answer;
    // The second piece still ends in its newline, which does no harm: stoi stops at the first
    // character that isn't a digit, so "ok 12\n" gives 12.
    for (const std::string& line : {answer.substr(0, newline), answer.substr(newline + 1)}) {
        ASSERT_EQ(line.rfind("ok ", 0), 0u) << answer;
        EXPECT_GT(std::stoi(line.substr(3)), 0) << "the edits made no clash to compare";
    }
}

}  // namespace
}  // namespace zentaril_api
