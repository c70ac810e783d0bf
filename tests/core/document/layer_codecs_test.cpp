#include "core/document/layer_codecs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "document_fixtures.h"

namespace zentaril {
namespace {

using testing::rgba;

std::string error_of(const CoreError& e) {
    EXPECT_EQ(e.kind, CoreError::Kind::message);
    return e.text();
}

TEST(RunCount, CountsAndRefusals) {
    struct Case { const char* text; uint64_t filled, total; uint64_t count; const char* error; };
    const Case cases[] = {
        {"", 0, 8, 1, nullptr},
        {"8", 0, 8, 8, nullptr},
        {"3", 5, 8, 3, nullptr},
        {"4", 5, 8, 0, "a run of 4 pixels doesn't fit the picture's 8"},
        {"0", 0, 8, 0, "a run of 0 pixels doesn't fit the picture's 8"},
        {"", 8, 8, 0, "a run of  pixels doesn't fit the picture's 8"},
        {"+3", 0, 8, 0, "a run's count '+3' isn't a number"},
        {"3x", 0, 8, 0, "a run's count '3x' isn't a number"},
        {" 3", 0, 8, 0, "a run's count ' 3' isn't a number"},
        // Too large for 64 bits counts as the largest number, which never fits.
        {"99999999999999999999999", 0, 1000, 0,
         "a run of 99999999999999999999999 pixels doesn't fit the picture's 1000"},
        {"18446744073709551615", 1, UINT64_MAX, 0,
         "a run of 18446744073709551615 pixels doesn't fit the picture's 18446744073709551615"},
        {"18446744073709551615", 0, UINT64_MAX, UINT64_MAX, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto n = parse_run_count(c.text, c.filled, c.total);
        if (c.error) {
            ASSERT_FALSE(n);
            EXPECT_EQ(error_of(n.error()), c.error);
        } else {
            ASSERT_TRUE(n) << n.error().text();
            EXPECT_EQ(*n, c.count);
        }
    }
}

const std::vector<uint8_t> edits_4x2 = {255, 255, 255, 5, 5, 5, 14, 255};

TEST(EditsCode, WritesRunsAndReadsThemBack) {
    EXPECT_EQ(encode_edits(edits_4x2), "3.,35,e,.");
    for (const char* text : {"3.,35,e,.", "3.,,35,E,.,", ",3.,35,1e,.", "1.,2.,35,e,."}) {
        SCOPED_TRACE(text);
        auto layer = decode_edits(4, 2, text);
        ASSERT_TRUE(layer) << layer.error().text();
        EXPECT_EQ(layer->bytes, edits_4x2);
        EXPECT_EQ(layer->width, 4u);
        EXPECT_EQ(layer->height, 2u);
    }
    EXPECT_EQ(encode_edits({}), "");
    EXPECT_TRUE(decode_edits(0, 0, ""));
}

TEST(EditsCode, ByteOutsideTheColoursKeepsItsLowFourBits) {
    const std::vector<uint8_t> bytes = {0x1f, 0x20, 0xfe};
    EXPECT_EQ(encode_edits(bytes), "f,0,e");
    auto layer = decode_edits(3, 1, encode_edits(bytes));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->bytes, (std::vector<uint8_t>{15, 0, 14}));
}

TEST(EditsCode, DamagedTextsAreRefusedWithTheirReason) {
    struct Case { const char* text; const char* error; };
    const Case cases[] = {
        {"", "the edits have 0 pixels, the picture 8"},
        {"3.,35,e", "the edits have 7 pixels, the picture 8"},
        {"9.", "a run of 9 pixels doesn't fit the picture's 8"},
        {"0.", "a run of 0 pixels doesn't fit the picture's 8"},
        {"3x5", "a run's count '3x' isn't a number"},
        {"3g", "the edits have a run of 'g', not a color"},
        {"8.,.", "a run of  pixels doesn't fit the picture's 8"},
        {"+3.,5.", "a run's count '+3' isn't a number"},
        // The colour is the last whole character, not its last byte.
        {"7.,\xc3\xa9", "the edits have a run of '\xc3\xa9', not a color"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto layer = decode_edits(4, 2, c.text);
        ASSERT_FALSE(layer);
        EXPECT_EQ(error_of(layer.error()), c.error);
    }
}

TEST(SketchCode, WritesRunsAndReadsThemBack) {
    const uint32_t red = rgba(255, 0, 0, 255);
    const std::vector<uint32_t> row = {red, red, 0};
    EXPECT_EQ(encode_sketch(row), "2#ff0000ff,.");
    EXPECT_EQ(encode_sketch(std::vector<uint32_t>{rgba(16, 32, 48, 128)}), "#10203080");
    auto layer = decode_sketch(3, 1, "2#FF0000FF,.");
    ASSERT_TRUE(layer) << layer.error().text();
    EXPECT_EQ(layer->pixels, row);
    EXPECT_EQ(encode_sketch({}), "");
    EXPECT_TRUE(decode_sketch(0, 0, ""));
}

// A transparent pixel's colour bytes mean nothing: it is written "." and
// reads back as four zero bytes, also when "#rrggbb00" says otherwise.
TEST(SketchCode, TransparentPixelsLoseTheirColour) {
    const std::vector<uint32_t> row = {rgba(1, 2, 3, 0), rgba(4, 5, 6, 0), rgba(4, 5, 6, 0)};
    EXPECT_EQ(encode_sketch(row), ".,2.");
    auto layer = decode_sketch(3, 1, encode_sketch(row));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->pixels, std::vector<uint32_t>(3, 0));
    auto zero_alpha = decode_sketch(1, 1, "#12345600");
    ASSERT_TRUE(zero_alpha);
    EXPECT_EQ(zero_alpha->pixels[0], 0u);
}

TEST(SketchCode, DamagedTextsAreRefusedWithTheirReason) {
    struct Case { const char* text; const char* error; };
    const Case cases[] = {
        {"", "the sketch has 0 pixels, the picture 8"},
        {"2#ff0000", "the sketch has a color '#ff0000', not #rrggbbaa"},
        {"ff0000ff", "the sketch has a run 'ff0000ff' without a color"},
        {"1.5#ff0000ff", "the sketch has a color '.5#ff0000ff', not #rrggbbaa"},
        {"#ff0000ffa", "the sketch has a color '#ff0000ffa', not #rrggbbaa"},
        {"#gg0000ff", "the sketch has a color '#gg0000ff', not #rrggbbaa"},
        {"7.", "the sketch has 7 pixels, the picture 8"},
        {"9.", "a run of 9 pixels doesn't fit the picture's 8"},
        {"x.", "a run's count 'x' isn't a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto layer = decode_sketch(4, 2, c.text);
        ASSERT_FALSE(layer);
        EXPECT_EQ(error_of(layer.error()), c.error);
    }
}

TEST(MaskCode, WritesAlternatingRunsAndReadsThemBack) {
    const std::vector<uint8_t> starts_clear = {0, 0, 1, 1, 1, 0, 0, 0};
    const std::vector<uint8_t> starts_selected = {1, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(encode_mask(starts_clear), "2,3,3");
    EXPECT_EQ(encode_mask(starts_selected), "0,2,6");
    EXPECT_EQ(encode_mask({}), "");
    for (const auto& mask : {starts_clear, starts_selected}) {
        auto selection = read_saved_selection("Sky", 4, 2, 2, 1, encode_mask(mask));
        ASSERT_TRUE(selection) << selection.error().text();
        EXPECT_EQ(selection->name, "Sky");
        EXPECT_EQ(*selection->mask, mask);
        EXPECT_EQ(selection->w, 4u);
        EXPECT_EQ(selection->h, 2u);
        EXPECT_EQ(selection->px, (std::array<size_t, 2>{2, 1}));
    }
}

TEST(MaskCode, DamagedRecordsAreRefusedWithTheirReason) {
    struct Case { uint64_t w, h, px_w, px_h; const char* text; const char* error; };
    const Case cases[] = {
        {4, 2, 1, 1, "", "the selection has an empty run"},
        {4, 2, 1, 1, "2,0,3,3", "a run of 0 pixels doesn't fit the picture's 8"},
        {4, 2, 1, 1, "00,2,6", "a run of 00 pixels doesn't fit the picture's 8"},
        {4, 2, 1, 1, "2,3,3,", "the selection has an empty run"},
        {4, 2, 1, 1, "2,,3,3", "the selection has an empty run"},
        {4, 2, 1, 1, "2,3", "the selection has 5 pixels, the picture 8"},
        {4, 2, 1, 1, "0", "the selection has 0 pixels, the picture 8"},
        {4, 2, 1, 1, "2,3,4", "a run of 4 pixels doesn't fit the picture's 8"},
        {1025, 2, 1, 1, "2050", "the selection's size 1025 \u00d7 2 isn't a picture's"},
        {0, 2, 1, 1, "", "the selection's size 0 \u00d7 2 isn't a picture's"},
        {4, 2, 9, 1, "8", "the selection's pixels (9 \u00d7 1) aren't a picture's"},
        {4, 2, 1, 0, "8", "the selection's pixels (1 \u00d7 0) aren't a picture's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto selection = read_saved_selection("a", c.w, c.h, c.px_w, c.px_h, c.text);
        ASSERT_FALSE(selection);
        EXPECT_EQ(error_of(selection.error()), c.error);
    }
    EXPECT_TRUE(read_saved_selection("a", 1024, 1024, 8, 8, "1048576"));
}

// Random layers of few values make long and short runs alike; each code must
// give back exactly what it was given.
TEST(LayerCodecs, RandomLayersRoundTrip) {
    std::mt19937 rng(13);
    for (int round = 0; round < 50; ++round) {
        const size_t w = 1 + rng() % 40, h = 1 + rng() % 30;
        std::vector<uint8_t> edits(w * h), mask(w * h);
        std::vector<uint32_t> sketch(w * h);
        for (size_t i = 0; i < w * h; ++i) {
            const unsigned pick = rng() % 4;
            edits[i] = pick == 0 ? uint8_t(rng() % 16) : (i > 0 && pick == 1 ? edits[i - 1] : 255);
            mask[i] = rng() % 3 == 0 ? 1 : 0;
            sketch[i] = rng() % 3 == 0 ? rgba(uint8_t(rng()), 7, 9, uint8_t(1 + rng() % 255)) : 0;
        }
        auto e = decode_edits(w, h, encode_edits(edits));
        ASSERT_TRUE(e) << e.error().text();
        EXPECT_EQ(e->bytes, edits);
        auto s = decode_sketch(w, h, encode_sketch(sketch));
        ASSERT_TRUE(s) << s.error().text();
        EXPECT_EQ(s->pixels, sketch);
        auto m = read_saved_selection("m", w, h, 1, 1, encode_mask(mask));
        ASSERT_TRUE(m) << m.error().text();
        EXPECT_EQ(*m->mask, mask);
    }
}

}  // namespace
}  // namespace zentaril
