#include "core/fixedset/glyph_set.h"

#include <gtest/gtest.h>

#include "fixedset_fixtures.h"

namespace zentaril {
namespace {

using testing::rule_set;
using testing::rule_set_bytes;

struct SizeCase {
    const char* name;
    size_t size;
    size_t kept;  // 0: refused
    const char* says;
};

// The files users have: ROM images as emulators keep them, sets with and
// without a load address; every other size is refused in a sentence.
TEST(ReadCharsetFile, TakesTheSizesOfROMsAndSets) {
    const SizeCase cases[] = {
        {"a C64 character ROM", 4096, 4096, ""},
        {"a C128 character ROM", 8192, 4096, ""},
        {"a set of 256", 2048, 2048, ""},
        {"a set of 128", 1024, 1024, ""},
        {"a set with a load address", 2050, 2048, ""},
        {"a half set with a load address", 1026, 1024, ""},
        {"a ROM one byte short", 4095, 0, "4095 bytes"},
        {"a set of 100 glyphs", 800, 0, "holds 100 glyphs, fewer than"},
        {"a set of 100 glyphs with an address", 802, 0, "holds 100 glyphs, fewer than"},
        {"an empty file", 0, 0, "holds 0 glyphs"},
        {"a picture file", 3000, 0, "3000 bytes"},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(c.size);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
        const auto got = read_charset_file(bytes);
        ASSERT_EQ(got.has_value(), c.kept != 0) << (got ? "" : got.error());
        if (got) {
            EXPECT_EQ(got->size(), c.kept);
            const size_t skip = c.size % 8 == 2 ? 2 : 0;
            EXPECT_TRUE(std::equal(got->begin(), got->end(), bytes.begin() + long(skip)));
        } else {
            EXPECT_NE(got.error().find(c.says), std::string::npos) << got.error();
            EXPECT_EQ(got.error().back(), '.');
        }
    }
}

// A sheet of 16 x 8 glyphs reads back as the set it shows, whichever two
// colours draw it; sheets that don't cut into whole glyphs are refused.
TEST(GlyphsOfPicture, ReadsASheetOfGlyphs) {
    // Sparse glyphs, as a font's are: the ground is the sheet's commonest colour.
    std::vector<uint8_t> set = rule_set_bytes(128);
    const std::vector<uint8_t> other = rule_set_bytes(256);
    for (size_t i = 0; i < set.size(); ++i) set[i] = uint8_t(set[i] & ~other[i + 1024] & 0x7E);
    const size_t w = 128, h = 64;
    std::vector<uint32_t> px(w * h);
    for (size_t g = 0; g < 128; ++g)
        for (size_t r = 0; r < 8; ++r)
            for (size_t x = 0; x < 8; ++x)
                px[((g / 16) * 8 + r) * w + (g % 16) * 8 + x] = (set[g * 8 + r] >> (7 - x) & 1) ? 0xFFFFFF : 0x3050A0;
    const auto got = glyphs_of_picture(px, w, h);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, set);

    struct Bad {
        size_t w, h;
        const char* says;
    };
    for (const Bad& b : {Bad{132, 64, "divide into 8 \u00d7 8"}, Bad{128, 60, "divide into 8 \u00d7 8"},
                         Bad{80, 80, "holds 100 cells"}}) {
        const auto refused = glyphs_of_picture(std::vector<uint32_t>(b.w * b.h), b.w, b.h);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find(b.says), std::string::npos) << refused.error();
    }
}

TEST(ReadOmitList, ReadsCodesAndRanges) {
    const auto got = read_omit_list(" 1-3, 65 ,200-201");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->count(), 6u);
    EXPECT_TRUE((*got)[1] && (*got)[3] && (*got)[65] && (*got)[200] && (*got)[201]);
    EXPECT_TRUE(read_omit_list("")->none());
    for (const char* bad : {"a-z", "3-1", "256", "1,,2", "-4"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(read_omit_list(bad));
    }
}

// A set of 128 glyphs gets the reversed half the ROM would hold; a ROM
// image's halves are the two sets; ECM draws from the first 64.
TEST(GlyphSetOf, BuildsTheCodesOfEachKind) {
    const GlyphSet half = *glyph_set_of(rule_set(128), 0);
    const GlyphSet full = *glyph_set_of(rule_set(256), 0);
    EXPECT_EQ(half.glyphs, full.glyphs);
    EXPECT_EQ(half.usable.count(), 256u);
    EXPECT_FALSE(half.rom);

    CharSet off = rule_set();
    off.reverse = false;
    EXPECT_EQ(glyph_set_of(off, 0)->usable.count(), 128u);
    EXPECT_EQ(glyph_set_of(rule_set(), 2)->usable.count(), 64u);

    std::vector<uint8_t> rom = rule_set_bytes();
    std::vector<uint8_t> second = rule_set_bytes();
    for (uint8_t& b : second) b = uint8_t(b ^ 0x5A);
    rom.insert(rom.end(), second.begin(), second.end());
    CharSet r;
    r.glyphs = base64_encode(rom);
    r.lower = true;
    const GlyphSet lower = *glyph_set_of(r, 0);
    EXPECT_TRUE(lower.rom);
    EXPECT_TRUE(lower.lower);
    EXPECT_EQ(lower.glyphs[1] & 0xFF, uint64_t(second[8]));

    CharSet none = rule_set();
    none.reverse = false;
    none.omit = "0-127";
    const auto refused = glyph_set_of(none, 0);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("no glyph"), std::string::npos);
    CharSet junk;
    junk.glyphs = "not base64!";
    EXPECT_FALSE(glyph_set_of(junk, 0));
}

}  // namespace
}  // namespace zentaril
