#include "core/text/text_render.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "../../peer_tools.h"
#include "core/text/font_list.h"
#include "core/text/system_font.h"

namespace zentaril {
namespace {

using testing::TempDir;

TextRequest request(std::string text, std::string font, int size = 8) {
    TextRequest r;
    r.text = std::move(text);
    r.font = std::move(font);
    r.size = size;
    return r;
}

// The id of DejaVu Sans in the system's font list, or empty.
std::string dejavu_sans() {
    for (const FontEntry& entry : font_list())
        if (entry.id.ends_with("/DejaVuSans.ttf")) return entry.id;
    return {};
}

uint64_t ink(const TextCoverage& c) {
    uint64_t sum = 0;
    for (uint8_t v : c.coverage) sum += v;
    return sum;
}

TEST(RenderText, BlankTextNeedsNoFont) {
    auto blank = render_text(request("  \n ", "no such file"));
    ASSERT_TRUE(blank) << blank.error();
    EXPECT_EQ(blank->w, 1u);
    EXPECT_EQ(blank->h, 1u);
    EXPECT_EQ(blank->coverage, std::vector<uint8_t>{0});
    auto missing = render_text(request("A", "no such file"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no such font: no such file");
    // A font's file can only be drawn when the font list names it.
    EXPECT_EQ(render_text(request("A", "/etc/passwd")).error(), "no such font: /etc/passwd");
}

TEST(RenderText, BuiltinResultIsCroppedToTheInk) {
    auto plain = render_text(request("Hi", "builtin:8x8", 16));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->h, 14u);  // seven rows of k = 2
    for (const char* padded : {"  Hi  ", "\n\nHi\n", " \n Hi"}) {
        SCOPED_TRACE(padded);
        auto other = render_text(request(padded, "builtin:8x8", 16));
        ASSERT_TRUE(other);
        EXPECT_EQ(other->w, plain->w);
        EXPECT_EQ(other->h, plain->h);
        EXPECT_EQ(other->coverage, plain->coverage);
    }
}

TEST(RenderText, BoldWidensByOnePixel) {
    for (const char* font : {"builtin:3x5", "builtin:8x8"}) {
        SCOPED_TRACE(font);
        TextRequest r = request("Bold 42", font, 12);
        auto thin = render_text(r);
        r.bold = true;
        auto bold = render_text(r);
        ASSERT_TRUE(thin && bold);
        EXPECT_EQ(bold->w, thin->w + 1);
        EXPECT_EQ(bold->h, thin->h);
        for (uint32_t y = 0; y < thin->h; ++y)
            for (uint32_t x = 0; x < thin->w; ++x) {
                const uint8_t v = thin->coverage[y * thin->w + x];
                EXPECT_GE(bold->coverage[y * bold->w + x], v);
                EXPECT_GE(bold->coverage[y * bold->w + x + 1], v);
            }
    }
}

TEST(RenderText, RefusesTooLargeBuiltinResults) {
    auto wide = render_text(request(std::string(400, 'A'), "builtin:3x5", 200));
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error(),
              "That text is 63960 \u00d7 200 pixels: too big (a smaller size or shorter text).");
    // Hundreds of lines of one letter make a canvas of billions of pixels;
    // only the ink is ever drawn, and the result is refused by its size.
    std::string tall;
    for (int i = 0; i < 200; ++i) tall += "A\n";
    auto refused = render_text(request(tall, "builtin:8x8", 200));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "That text is 150 \u00d7 39975 pixels: too big (a smaller size or shorter text).");
}

TEST(FontLocation, SplitsAtTheLastHash) {
    struct Case {
        const char* id;
        FontLocation wanted;
    };
    const Case cases[] = {{"/f/a.ttc#1", {"/f/a.ttc", 1}},
                          {"/f/a#b.ttc#+12", {"/f/a#b.ttc", 12}},
                          {"/f/a.ttc#4294967295", {"/f/a.ttc", 4294967295u}},
                          {"/f/a.ttc#4294967296", {"/f/a.ttc#4294967296", 0}},
                          {"/f/a.ttc#", {"/f/a.ttc#", 0}},
                          {"/f/a.ttc#+", {"/f/a.ttc#+", 0}},
                          {"/f/a.ttc#-1", {"/f/a.ttc#-1", 0}},
                          {"/f/a.ttc#1x", {"/f/a.ttc#1x", 0}},
                          {"/f/#1/a.ttf", {"/f/#1/a.ttf", 0}},
                          {"/f/a.ttf", {"/f/a.ttf", 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(font_location(c.id), c.wanted);
    }
}

TEST(LoadedFont, RefusesBytesThatAreNoFont) {
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>(64, 7)}) {
        auto font = LoadedFont::parse(bytes, 0, "/x/y.ttf");
        ASSERT_FALSE(font);
        EXPECT_EQ(font.error(), "/x/y.ttf: not a font this can draw");
    }
}

class SystemFont : public ::testing::Test {
protected:
    void SetUp() override {
        id_ = dejavu_sans();
        if (id_.empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
    }
    std::string id_;
};

TEST_F(SystemFont, DrawsAndCachesTheFont) {
    auto first = system_font(id_);
    ASSERT_TRUE(first) << first.error();
    auto again = system_font(id_);
    ASSERT_TRUE(again);
    EXPECT_EQ(first->get(), again->get());
    auto drawn = render_text(request("Zentaril", id_, 32));
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_GT(drawn->w, 100u);
    EXPECT_LT(drawn->w, 160u);
    // Inside the stem of the capital Z's diagonal region and the l, some
    // pixels are fully covered; coverage is grey at the edges.
    EXPECT_NE(std::count(drawn->coverage.begin(), drawn->coverage.end(), 255), 0);
    EXPECT_NE(std::count_if(drawn->coverage.begin(), drawn->coverage.end(),
                            [](uint8_t v) { return v > 0 && v < 255; }),
              0);
}

TEST_F(SystemFont, PixelShapeScalesTheText) {
    TextRequest square = request("Wide text", id_, 40);
    TextRequest wide = square;
    wide.pixel_w = 2;
    auto a = render_text(square), b = render_text(wide);
    ASSERT_TRUE(a && b);
    EXPECT_NEAR(double(b->w), a->w / 2.0, 2.0);
    EXPECT_EQ(b->h, a->h);
    wide.pixel_w = 1;
    wide.pixel_h = 4;
    auto c = render_text(wide);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->w, a->w);
    EXPECT_NEAR(double(c->h), a->h / 4.0, 2.0);
}

TEST_F(SystemFont, BoldAndLimits) {
    TextRequest r = request("Ag", id_, 30);
    auto thin = render_text(r);
    r.bold = true;
    auto bold = render_text(r);
    ASSERT_TRUE(thin && bold);
    EXPECT_EQ(bold->w, thin->w + 1);
    auto huge = render_text(request(std::string(400, 'W'), id_, 200));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "That text is too big: a smaller size or shorter text.");
}

// Characters the font does not map are all its missing-glyph symbol.
TEST_F(SystemFont, UnmappedCharactersUseGlyphZero) {
    auto a = render_text(request("\xEE\x80\x80", id_, 24));  // U+E000
    auto b = render_text(request("\xEE\x80\x81", id_, 24));
    ASSERT_TRUE(a && b);
    EXPECT_GT(ink(*a), 0u);
    EXPECT_EQ(a->coverage, b->coverage);
}

TEST_F(SystemFont, SameBytesFromManyThreads) {
    const TextRequest r = request("Many threads draw\nthe same text", id_, 20);
    auto alone = render_text(r);
    ASSERT_TRUE(alone);
    std::vector<std::vector<uint8_t>> results(6);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&] {
            auto drawn = render_text(r);
            if (drawn) result = drawn->coverage;
        });
    for (std::thread& t : threads) t.join();
    for (const auto& result : results) EXPECT_EQ(result, alone->coverage);
}

// Pillow draws the same text with FreeType's own rasteriser (hinted): the
// ink's extent and the total coverage must agree closely.
TEST_F(SystemFont, AgreesWithPillow) {
    struct Case {
        const char* text;
        int size;
    };
    const Case cases[] = {{"Zentaril", 48}, {"Hello, C64!", 24}, {"gjpqy", 64}};
    TempDir dir;
    std::string list;
    for (const Case& c : cases) list += std::to_string(c.size) + "\t" + c.text + "\n";
    testing::write_text(dir / "cases.txt", list);
    const std::string script = R"(
import sys
from PIL import Image, ImageDraw, ImageFont
path, cases, out = sys.argv[1], sys.argv[2], sys.argv[3]
lines = []
for line in open(cases, encoding="utf-8").read().splitlines():
    size, text = line.split("\t", 1)
    size = int(size)
    font = ImageFont.truetype(path, size, layout_engine=ImageFont.Layout.BASIC)
    image = Image.new("L", (size * len(text) + 4 * size, 4 * size), 0)
    ImageDraw.Draw(image).text((size, size), text, fill=255, font=font)
    box = image.getbbox()
    lines.append("%d %d %d" % (box[2] - box[0], box[3] - box[1], sum(image.crop(box).getdata())))
open(out, "w").write("\n".join(lines))
)";
    testing::write_text(dir / "peer.py", script);
    ASSERT_EQ(testing::run("/usr/bin/python3 '" + (dir / "peer.py").string() + "' '" +
                           font_location(id_).path + "' '" + (dir / "cases.txt").string() + "' '" +
                           (dir / "out.txt").string() + "'"),
              0);
    std::istringstream in(testing::read_text(dir / "out.txt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double w = 0, h = 0, total = 0;
        in >> w >> h >> total;
        auto ours = render_text(request(c.text, id_, c.size));
        ASSERT_TRUE(ours);
        EXPECT_NEAR(ours->w, w, std::max(2.0, w * 0.03));
        EXPECT_NEAR(ours->h, h, 2.0);
        EXPECT_NEAR(double(ink(*ours)), total, total * 0.04);
    }
}

}  // namespace
}  // namespace zentaril
