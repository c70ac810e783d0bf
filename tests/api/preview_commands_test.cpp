/*
 * Runs the preview commands by name through an App and checks the size JSON and the raw bytes they
 * answer with. A test builds a picture in memory with gradient, puts it into the document with
 * give_source_pixels, changes frame settings where it needs to, and then uses app.call. The
 * document is locked in a block of its own, so the handle is gone by the time a command runs.
 * Expected bytes come from the matte colour or the gradient itself, or from a resize done by a
 * Python script.
 */
#include "api/preview_commands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "document_access.h"
#include "peer_tools.h"
#include "python_peer.h"

namespace zentaril_api {
namespace {

using zentaril::testing::TempDir;

// A source of the given size: a gradient, opaque unless `alpha` says.
std::shared_ptr<const zentaril::DecodedPicture> gradient(uint32_t w, uint32_t h, uint8_t alpha = 255) {
    auto picture = std::make_shared<zentaril::DecodedPicture>();
    picture->width = w;
    picture->height = h;
    // The product is taken in size_t because w * h * 4 in 32 bits could wrap for a large picture.
    // Rows follow one another without padding.
    picture->pixels.resize(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &picture->pixels[(size_t(y) * w + x) * 4];
            // Red runs from 0 in the first column to 255 in the last: at w = 4000, x = 3999 gives
            // 3999 * 255 / 3999. The std::max keeps a picture one pixel wide from dividing by
            // zero.
            p[0] = uint8_t(x * 255 / std::max(1u, w - 1));
            p[1] = uint8_t(y * 255 / std::max(1u, h - 1));
            p[2] = uint8_t((x + y) % 256);
            p[3] = alpha;
        }
    picture->has_alpha = alpha != 255;
    return picture;
}

// Stores the pixels with an empty path and drops the conversion and the rendered source, so that a
// second call on the same App, as in the matte test, leaves nothing made for the earlier picture.
void give_source_pixels(App& app, std::shared_ptr<const zentaril::DecodedPicture> pixels) {
    auto document = app.lock_document();
    Raw::source(*document) = zentaril::SourcePicture{"test.png", {}, std::move(pixels)};
    Raw::conversion(*document).reset();
    Raw::rendered_source(*document).reset();
}

TEST(SourcePreview, SizesFollowTheLongerSideAndTheTurn) {
    struct Case {
        const char* name;
        uint32_t w, h;
        double rotate;
        Json max;
        size_t full_w, full_h, out_w, out_h;
    };
    // The full size is the one after the turn and before scaling. The longer side is brought down
    // to max and the other follows: 4000 to 1600 is a factor of 0.4, so 3000 becomes 1200. A max
    // of 100000 is held to 2048, which gives 3000 * 0.512 = 1536. Sides don't fall below 1, and a
    // picture that fits isn't enlarged.
    const Case cases[] = {
        {"landscape at the default", 4000, 3000, 0, nullptr, 4000, 3000, 1600, 1200},
        {"turned a quarter", 4000, 3000, 90, 1600, 3000, 4000, 1200, 1600},
        {"a thin strip", 1000, 10, 0, 300, 1000, 10, 300, 3},
        {"max 0", 1000, 10, 0, 0, 1000, 10, 1, 1},
        {"fits already", 200, 100, 0, 1600, 200, 100, 200, 100},
        {"asked beyond the page's side", 4000, 3000, 0, 100000, 4000, 3000, 2048, 1536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        give_source_pixels(app, gradient(c.w, c.h));
        {
            auto document = app.lock_document();
            Raw::settings(*document).frame.rotate = c.rotate;
        }
        // A null max is sent as no argument at all, which is how the first case reaches the
        // default of 1600.
        const Json args = c.max.is_null() ? Json::object() : Json{{"max", c.max}};
        const auto reply = app.call("source_preview", args, {});
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ(reply->json, (Json{{"full", {c.full_w, c.full_h}}, {"h", c.out_h}, {"w", c.out_w}}));
        ASSERT_EQ(reply->bytes.size(), c.out_w * c.out_h * 4);
    }
}

TEST(SourcePreview, ShowsTheSourceOverTheMatteWithOpaqueBytes) {
    App app;
    // With alpha 0 everywhere the gradient's colours must not show: what is left is the matte
    // #ff8000, that is 255, 128, 0.
    give_source_pixels(app, gradient(40, 20, 0));
    {
        auto document = app.lock_document();
        Raw::settings(*document).frame.matte = "#ff8000";
    }
    const auto clear = app.call("source_preview", Json::object(), {});
    ASSERT_TRUE(clear.has_value()) << clear.error();
    for (size_t i = 0; i < clear->bytes.size(); i += 4) {
        ASSERT_EQ(clear->bytes[i], 255);
        ASSERT_EQ(clear->bytes[i + 1], 128);
        ASSERT_EQ(clear->bytes[i + 2], 0);
        ASSERT_EQ(clear->bytes[i + 3], 255);
    }

    // An opaque source that fits is sent as it is, byte for byte.
    const auto opaque = gradient(40, 20);
    // The orange matte is still set here, so equal bytes also show that it doesn't touch opaque
    // pixels.
    give_source_pixels(app, opaque);
    const auto exact = app.call("source_preview", Json::object(), {});
    ASSERT_TRUE(exact.has_value()) << exact.error();
    EXPECT_EQ(exact->bytes, opaque->pixels);
}

TEST(SourcePreview, RefusalsAndTheOtherPreviewsWithoutASource) {
    App app;
    // There is no source yet either, so the "max: " error shows that the argument is checked
    // before the source is looked for.
    const auto bad = app.call("source_preview", Json{{"max", -1}}, {});
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("max: ")) << bad.error();
    const auto none = app.call("source_preview", Json::object(), {});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "no source picture");
    const auto mask = app.call("transparent_mask", Json::object(), {});
    ASSERT_FALSE(mask.has_value());
    EXPECT_EQ(mask.error(), "There is no source picture.");

    // The blank target is there without a source, in the matte colour (the
    // conversion's float may lie a hair under the byte, which is then cut).
    {
        auto document = app.lock_document();
        Raw::settings(*document).frame.matte = "#102030";
    }
    const auto framed = app.call("framed_preview", Json::object(), {});
    ASSERT_TRUE(framed.has_value()) << framed.error();
    const size_t w = framed->json.at("w").get<size_t>();
    const size_t h = framed->json.at("h").get<size_t>();
    ASSERT_EQ(framed->bytes.size(), w * h * 4);
    const uint8_t matte[4] = {0x10, 0x20, 0x30, 255};
    // The bytes are promoted to int before the subtraction, so a value under the matte gives a
    // small negative number for std::abs and doesn't wrap.
    for (size_t i = 0; i < framed->bytes.size(); ++i) ASSERT_LE(std::abs(framed->bytes[i] - matte[i % 4]), 1) << i;
}

TEST(TransparentMask, CountsTheUncoveredPixels) {
    App app;
    give_source_pixels(app, gradient(320, 200));
    const auto covered = app.call("transparent_mask", Json::object(), {});
    ASSERT_TRUE(covered.has_value()) << covered.error();
    const size_t w = covered->json.at("w").get<size_t>();
    const size_t h = covered->json.at("h").get<size_t>();
    EXPECT_EQ(covered->json.at("count"), 0);
    // The mask has one byte a pixel, not four, and comparing whole vectors checks its length too.
    EXPECT_EQ(covered->bytes, std::vector<uint8_t>(w * h, 0));

    {
        auto document = app.lock_document();
        // At half zoom the picture no longer fills the target, so uncovered pixels must appear.
        Raw::settings(*document).frame.zoom = 0.5;
    }
    const auto zoomed = app.call("transparent_mask", Json::object(), {});
    ASSERT_TRUE(zoomed.has_value()) << zoomed.error();
    const auto ones = size_t(std::count(zoomed->bytes.begin(), zoomed->bytes.end(), 1));
    EXPECT_GT(ones, 0u);
    EXPECT_EQ(zoomed->json.at("count"), ones);
    // Zeros and ones together must account for w * h bytes, so another value can't stand in for
    // either.
    EXPECT_EQ(ones + size_t(std::count(zoomed->bytes.begin(), zoomed->bytes.end(), 0)), w * h);
}

// Pillow's Lanczos resize of the same picture is a coarse reference: the
// kernels' support and normalisation differ in detail, so the mean
// difference must be small, not zero.
TEST(SourcePreview, AgreesWithPillowsLanczosCoarsely) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
    TempDir dir;
    App app;
    const auto source = gradient(900, 600);
    give_source_pixels(app, source);
    const auto reply = app.call("source_preview", Json{{"max", 300}}, {});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    // The script has 300 x 200 written into it, and its zip would stop silently at the shorter of
    // two lists, so the size has to be settled first.
    ASSERT_EQ(reply->json.at("w"), 300);
    ASSERT_EQ(reply->json.at("h"), 200);
    zentaril::testing::write_bytes(dir / "source.rgba", source->pixels);
    zentaril::testing::write_bytes(dir / "preview.rgba", reply->bytes);
    // The reference is reduced to RGB, so every fourth byte, the alpha, is dropped from the
    // preview before comparing. The exit status carries the verdict: 0 for a mean difference under
    // 1.5 on the scale of 0 to 255.
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "src = Image.frombytes('RGBA', (900, 600), open(sys.argv[1], 'rb').read()).convert('RGB')\n"
        "ref = src.resize((300, 200), Image.LANCZOS).tobytes()\n"
        "got = open(sys.argv[2], 'rb').read()\n"
        "got = bytes(b for i, b in enumerate(got) if i % 4 != 3)\n"
        "mean = sum(abs(a - b) for a, b in zip(ref, got)) / len(ref)\n"
        "print('mean difference', mean)\n"
        "sys.exit(0 if mean < 1.5 else 1)\n";
    zentaril::testing::write_text(dir / "check.py", script);
    EXPECT_EQ(zentaril::testing::run_python_status(
                  {(dir / "check.py").string(), (dir / "source.rgba").string(), (dir / "preview.rgba").string()}),
              0);
}

}  // namespace
}  // namespace zentaril_api
