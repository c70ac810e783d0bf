#include "api/crt_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/app.h"
#include "api/reply.h"

namespace zentaril_api {
namespace {

using zentaril::Format;
using zentaril::Picture;

CommandResult crt(App& app, const char* args) { return app.call("crt_signal", Json::parse(args), {}); }

std::string crt_error(App& app, const char* args) {
    const CommandResult result = crt(app, args);
    return result ? std::string("(no error)") : result.error();
}

TEST(CrtSignal, DefaultsToOnePalFrameFramedAsJsonAndSamples) {
    App app;
    const CommandResult result = crt(app, "{}");
    ASSERT_TRUE(result) << result.error();
    const Json& json = result->json;
    EXPECT_EQ(json["standard"], "pal");
    EXPECT_EQ(json["vic"], "6569");
    EXPECT_EQ(json["frames"], 1);
    EXPECT_EQ(json["samples"], 1845);
    EXPECT_EQ(json["lines"], 288);
    EXPECT_EQ(json["picture"], Json::array({51, 37, 320, 200}));  // the blank Koala picture
    EXPECT_TRUE(json["ms"].is_number());
    EXPECT_EQ(result->bytes.size(), 3'188'160u);

    // The frame: the JSON text's length, the text with its keys in byte
    // order and the numbers in their shortest exact form, then the samples.
    const std::string framed = frame_reply(*result);
    uint32_t length = 0;
    std::memcpy(&length, framed.data(), 4);
    ASSERT_EQ(framed.size(), 4 + size_t(length) + 3'188'160u);
    std::string text = framed.substr(4, length);
    const size_t ms = text.find(",\"picture\"");
    ASSERT_NE(ms, std::string::npos);
    const size_t ms_start = text.find("\"ms\":");
    text.erase(ms_start, ms - ms_start + 1);
    EXPECT_EQ(text,
              "{\"frameHz\":50.124542124542124,\"frames\":1,\"fscMhz\":4.43361875,\"lines\":288,"
              "\"picture\":[51,37,320,200],\"pixelAspect\":0.9365,\"sampleOffset\":0.25,"
              "\"sampleRateMhz\":35.46895,\"samples\":1845,\"samplesPerPixel\":4.5,"
              "\"screenH\":288,\"screenW\":410,\"standard\":\"pal\",\"topRaster\":14,"
              "\"vic\":\"6569\",\"visW\":403,\"visX\":3,\"windowX\":51,\"windowY\":37,\"x0\":27}");
    EXPECT_TRUE(std::equal(result->bytes.begin(), result->bytes.end(),
                           framed.begin() + 4 + std::ptrdiff_t(length),
                           [](uint8_t a, char b) { return a == uint8_t(b); }));
}

TEST(CrtSignal, ReadsTheChipOptionsAndBorder) {
    App app;
    struct Case {
        const char* args;
        const char* vic;
        size_t frames;
        size_t bytes;
    };
    const Case cases[] = {
        {R"({"vic": "6567r8"})", "6567r8", 2, 4'370'520},
        {R"({"vic": "6567r8", "options": {"connection": "yc"}})", "6567r8", 1, 2'185'260},
        {R"({"vic": {"6567r56a": null}, "border": 17})", "6567r56a", 1, 2'185'260},
        {R"({"vic": null, "options": ["yc"], "border": null})", "6569", 1, 3'188'160},
        {R"({"options": {"phaseError": 90, "contrast": 1e39}})", "6569", 1, 3'188'160},
        {R"([1, 2])", "6569", 1, 3'188'160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CommandResult result = crt(app, c.args);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->json["vic"], c.vic);
        EXPECT_EQ(result->json["frames"], c.frames);
        EXPECT_EQ(result->bytes.size(), c.bytes);
    }
    // Out-of-range options are decoded as their clamped values, and only the
    // low four bits of the border count.
    EXPECT_EQ(crt(app, R"({"options": {"phaseError": 90, "contrast": 1e39}})")->bytes,
              crt(app, R"({"options": {"phaseError": 30}})")->bytes);
    EXPECT_EQ(crt(app, R"({"border": 17})")->bytes, crt(app, R"({"border": 1})")->bytes);
    EXPECT_NE(crt(app, R"({"border": 2})")->bytes, crt(app, R"({"border": 1})")->bytes);
}

TEST(CrtSignal, RefusesBadArgumentsWithTheirKey) {
    App app;
    struct Case {
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {R"({"vic": "6567R8"})",
         "vic: unknown variant `6567R8`, expected one of `6569`, `6567r8`, `6567r56a`"},
        {R"({"vic": 6569})", "vic: invalid type: integer `6569`, expected string or map"},
        {R"({"border": 256})", "border: invalid value: integer `256`, expected u8"},
        {R"({"border": -1})", "border: invalid value: integer `-1`, expected u8"},
        {R"({"border": 1.5})", "border: invalid type: floating point `1.5`, expected u8"},
        {R"({"options": ["yc", "notch", "tv", true, 0, 1, 0, 1, 0]})",
         "options: invalid length 9, expected fewer elements in array"},
        {R"({"options": {"phaseError": null}})", "options: invalid type: null, expected f32"},
        {R"({"options": "composite"})",
         "options: invalid type: string \"composite\", expected struct SignalOptions"},
        // The first failure in the order vic, options, border wins.
        {R"({"border": "x", "options": 1, "vic": "x"})",
         "vic: unknown variant `x`, expected one of `6569`, `6567r8`, `6567r56a`"},
        {R"({"border": "x", "options": 1})",
         "options: invalid type: integer `1`, expected struct SignalOptions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(crt_error(app, c.args), c.error);
    }
}

TEST(CrtSignal, PlacesTheFormatsPicturesOnTheScreen) {
    App app;
    *app.lock_document() = zentaril::Document(Format::hires);
    const CommandResult hires = crt(app, R"({"vic": "6567r56a"})");
    ASSERT_TRUE(hires) << hires.error();
    EXPECT_EQ(hires->json["picture"], Json::array({57, 13, 320, 200}));
}

Picture numbered(size_t w, size_t h) {
    Picture p = Picture::filled(w, h);
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = uint8_t(i % 7);
    return p;
}

TEST(SignalPicture, WidensTheFormatsThatNeedIt) {
    const Picture koala = numbered(160, 200);
    const SignalPicture plain = signal_picture(Format::koala, koala, std::nullopt, nullptr);
    EXPECT_EQ(plain.picture.pixels, koala.pixels);
    EXPECT_EQ(plain.sx, 2u);
    EXPECT_EQ(plain.sy, 1u);
    EXPECT_EQ(signal_picture(Format::chunky80, numbered(80, 50), std::nullopt, nullptr).sx, 4u);
    EXPECT_EQ(signal_picture(Format::chunky80, numbered(80, 50), std::nullopt, nullptr).sy, 4u);
    EXPECT_EQ(signal_picture(Format::hires240, numbered(240, 200), std::nullopt, nullptr).sx, 1u);

    // AFLI: 24 columns of light grey where the FLI bug shows.
    const Picture afli_shown = numbered(296, 200);
    const SignalPicture afli = signal_picture(Format::afli, afli_shown, 3, nullptr);
    ASSERT_EQ(afli.picture.width, 320u);
    EXPECT_EQ(afli.sx, 1u);
    for (size_t y = 0; y < 200; ++y) {
        for (size_t x = 0; x < 24; ++x) ASSERT_EQ(afli.picture.at(x, y), 15);
        for (size_t x = 0; x < 296; ++x) ASSERT_EQ(afli.picture.at(x + 24, y), afli_shown.at(x, y));
    }
    // FLI: 12 wide columns in the background colour, 0 without one.
    const Picture fli_shown = numbered(148, 200);
    const SignalPicture fli = signal_picture(Format::fli, fli_shown, 9, nullptr);
    ASSERT_EQ(fli.picture.width, 160u);
    EXPECT_EQ(fli.sx, 2u);
    EXPECT_EQ(fli.picture.at(11, 199), 9);
    EXPECT_EQ(fli.picture.at(12, 5), fli_shown.at(0, 5));
    EXPECT_EQ(signal_picture(Format::fli, fli_shown, std::nullopt, nullptr).picture.at(0, 0), 0);
}

TEST(SignalPicture, DoublesTheSuperCpuBitmapBehindItsEdgeColumn) {
    const Picture shown = numbered(4, 4);
    const Json report = {{"edge", Json::array({5, 300, -1, "7"})}, {"other", 1}};
    const SignalPicture scpu = signal_picture(Format::koalascpu, shown, std::nullopt, report);
    ASSERT_EQ(scpu.picture.width, 8u);
    ASSERT_EQ(scpu.picture.height, 4u);
    EXPECT_EQ(scpu.sx, 1u);
    // Non-negative integers give their low byte; anything else gives 0.
    EXPECT_EQ(scpu.picture.at(0, 0), 5);
    EXPECT_EQ(scpu.picture.at(0, 1), 300 & 0xFF);
    EXPECT_EQ(scpu.picture.at(0, 2), 0);
    EXPECT_EQ(scpu.picture.at(0, 3), 0);
    for (size_t y = 0; y < 4; ++y)
        for (size_t c = 1; c < 8; ++c) ASSERT_EQ(scpu.picture.at(c, y), shown.at((c - 1) / 2, y));
    const Json short_edge = {{"edge", Json::array({4})}};
    EXPECT_EQ(signal_picture(Format::koalascpu, shown, std::nullopt, short_edge).picture.at(0, 1), 0);
    EXPECT_EQ(signal_picture(Format::koalascpu, shown, std::nullopt, nullptr).picture.at(0, 0), 0);
}

}  // namespace
}  // namespace zentaril_api
