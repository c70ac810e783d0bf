#include "core/export/data_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/convert/colour/image.h"
#include "core/hires240/hires240_layout.h"
#include "core/mixed/mixed_blocks.h"
#include "core/mixed/mixed_data.h"

namespace zentaril {
namespace {

std::vector<uint8_t> bytes_of(size_t n, uint8_t value = 0x21) { return std::vector<uint8_t>(n, value); }

const std::string sprites_refusal =
    "This is a bitmap + sprites or FLI + sprites picture's data: it doesn't keep where the "
    "conversion put its sprites, so it can't be opened again. Open its project or its PNG "
    "instead.";

TEST(OpenDataFile, ReadsEachKindByItsNameAndSize) {
    struct Case {
        const char* name;
        size_t n;
        const char* layout;
        Format format;
        size_t w, h;
        const char* read_as;
        std::optional<std::string> note;
        std::optional<Clock> clock;
    };
    const std::string chunky_note =
        "Read as chunky 80 × 50 (4,000 bytes is also a 320 × 25 hires-16 picture: name it "
        "NAME.hires16-320x25.bin to open it as one).";
    const Case cases[] = {
        {"4,000 unnamed", 4000, "", Format::chunky80, 80, 50, "chunky 80 × 50 data (.bin)", chunky_note, {}},
        {"chunky80", 4000, "chunky80", Format::chunky80, 80, 50, "chunky 80 × 50 data (.bin)", {}, {}},
        {"chunky80-48", 4000, "chunky80-48", Format::chunky80, 80, 50, "chunky 80 × 50 data (.bin)", {},
         Clock::mhz48},
        {"hires16 named", 4000, "hires16-320x25", Format::hires16, 320, 25, "hires-16 data (.bin)", {}, {}},
        {"hires16 odd width", 1610, "hires16-321x10", Format::hires16, 321, 10, "hires-16 data (.bin)", {}, {}},
        {"hires16 plus sign", 1600, "hires16-+320x+10", Format::hires16, 320, 10, "hires-16 data (.bin)", {}, {}},
        {"hires", 9000, "", Format::hires, 320, 200, "hires data (.bin)", {}, {}},
        {"koala", 10001, "whatever", Format::koala, 160, 200, "Koala data (.bin)", {}, {}},
        {"SuperCPU", 18000, "", Format::koalascpu, 160, 200, "SuperCPU multicolor data (.bin)", {}, {}},
        {"32,000 unnamed", 32000, "", Format::hires16, 320, 200, "hires-16 data (.bin)",
         "Read as a 320 × 200 hires-16 picture (32,000 bytes is also a chunky 160 × 200 picture: "
         "name it NAME.chunky160.bin to open it as one).",
         {}},
        {"chunky160", 32000, "chunky160", Format::chunky160, 160, 200, "chunky 160 × 200 data (.bin)", {}, {}},
        {"chunky160-48", 32000, "chunky160-48", Format::chunky160, 160, 200, "chunky 160 × 200 data (.bin)",
         {}, Clock::mhz48},
        {"16,000", 16000, "", Format::hires16, 320, 100, "hires-16 data (.bin)",
         "Read as a 320 × 100 hires-16 picture.", {}},
        {"38,400", 38400, "", Format::hires16, 384, 200, "hires-16 data (.bin)",
         "Read as a 384 × 200 hires-16 picture.", {}},
        {"19,200 reads 320 wide", 19200, "", Format::hires16, 320, 120, "hires-16 data (.bin)",
         "Read as a 320 × 120 hires-16 picture.", {}},
        {"AFLI", 16383, "", Format::afli, 296, 200, "AFLI data (.bin)", {}, {}},
        {"AFLI named afli", 16383, "afli", Format::afli, 296, 200, "AFLI data (.bin)", {}, {}},
        {"FLI", 17472, "", Format::fli, 148, 200, "FLI data (.bin)", {}, {}},
        {"FLI named fli", 17472, "fli", Format::fli, 148, 200, "FLI data (.bin)", {}, {}},
        {"AFLI size named afli", 17472, "afli", Format::hires16, 384, 91, "hires-16 data (.bin)",
         "Read as a 384 × 91 hires-16 picture.", {}},
        {"spr without x", 16000, "spr-4", Format::hires16, 320, 100, "hires-16 data (.bin)",
         "Read as a 320 × 100 hires-16 picture.", {}},
        {"mixed of kind 3x3", 16000, "mixed-h200-y64-128-3x3", Format::hires16, 320, 100,
         "hires-16 data (.bin)", "Read as a 320 × 100 hires-16 picture.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = open_data_file(bytes_of(c.n), c.layout);
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_TRUE(*opened);
        const OpenedPicture& o = **opened;
        EXPECT_EQ(o.format, c.format);
        EXPECT_EQ(o.width, c.w);
        EXPECT_EQ(o.height, c.h);
        EXPECT_EQ(o.pixels.size(), c.w * c.h);
        EXPECT_EQ(o.read_as, c.read_as);
        EXPECT_EQ(o.note, c.note);
        EXPECT_EQ(o.clock, c.clock);
        EXPECT_FALSE(o.mixed);
        EXPECT_FALSE(o.palette);
    }
}

TEST(OpenDataFile, KeepsTheKoalaBackgroundAndTheDataItself) {
    std::vector<uint8_t> koala(10001, 0);
    koala[0] = 0b00011011;     // pixels %00, %01, %10, %11
    koala[8000] = 0x52;        // %01 green, %10 red
    koala[9000] = 0xF7;        // %11 yellow (the high nybble is not kept)
    koala[10000] = 0x1B;       // background dark gray
    auto opened = open_data_file(koala, "");
    ASSERT_TRUE(opened && *opened);
    EXPECT_EQ((*opened)->background, 11);
    const std::vector<uint8_t> first(opened->value().pixels.begin(), opened->value().pixels.begin() + 4);
    EXPECT_EQ(first, (std::vector<uint8_t>{11, 5, 2, 7}));

    // Hires-16 data runs column pair by column pair: the picture comes back
    // from what pack_column_pairs made of it.
    Picture picture = Picture::filled(7, 3);
    for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = uint8_t(i % 16);
    auto hires16 = open_data_file(pack_column_pairs(picture), "hires16-7x3");
    ASSERT_TRUE(hires16 && *hires16);
    EXPECT_EQ((*hires16)->pixels, picture.pixels);

    // Chunky data: a byte a pixel, column by column, high nybble ignored.
    std::vector<uint8_t> chunky(4000, 0);
    chunky[1] = 0xF3;   // (0, 1)
    chunky[50] = 0x09;  // (1, 0)
    auto c80 = open_data_file(chunky, "chunky80");
    ASSERT_TRUE(c80 && *c80);
    EXPECT_EQ((*c80)->pixels[80], 3);
    EXPECT_EQ((*c80)->pixels[1], 9);
}

TEST(OpenDataFile, RefusesWithTheReason) {
    const std::string mixed_size = "the mixed picture's data isn't the size its name says";
    struct Case {
        const char* name;
        size_t n;
        const char* layout;
        std::string error;
    };
    const Case cases[] = {
        {"chunky80 short", 4001, "chunky80", "the chunky data isn't the size its name says"},
        {"chunky160-48 short", 31999, "chunky160-48", "the chunky data isn't the size its name says"},
        {"hires16 too wide", 1930, "hires16-385x10", "the hires-16 data isn't the size its name says"},
        {"hires16 a byte short", 31999, "hires16-320x200", "the hires-16 data isn't the size its name says"},
        {"hires16 malformed", 100, "hires16-10y10", "the hires-16 data isn't the size its name says"},
        {"hires16 empty side", 100, "hires16-x10", "the hires-16 data isn't the size its name says"},
        {"hires16 overflow", 100, "hires16-99999999999999999999x1", "the hires-16 data isn't the size its name says"},
        {"hires240 not by 8", 24300, "hires240-324x200", "the Hires 240 data isn't the size its name says"},
        {"hires240 short", 23999, "hires240-320x200", "the Hires 240 data isn't the size its name says"},
        {"ks", 10005, "ks-3", sprites_refusal},
        {"hs", 0, "hs-1", sprites_refusal},
        {"kfli", 100, "kfli", sprites_refusal},
        {"hfli-48", 17472, "hfli-48", sprites_refusal},
        {"mixed of neither width", 16000, "mixed-h200-y64-128-2x2", mixed_size},
        {"mixed 48 of neither width", 16000, "mixed-h200-y63-10-4x4-48", mixed_size},
        {"mixed a byte long", 13313, "mixed-h200-y64-128-2x2-48", mixed_size},
        // Heights no picture has are refused before a layout is made.
        {"mixed of no lines", 0, "mixed-h0-y0-0-2x2", mixed_size},
        {"mixed of 201 lines", 16128, "mixed-h201-y0-0-2x1", mixed_size},
        {"mixed of a huge height", 256, "mixed-h18446744073709551615-y0-0-2x2", mixed_size},
        // The element names go to their readers, which check the size.
        {"sprite sheet", 64, "spr-1x1", "the sprite sheet's data isn't the size its name says"},
        {"logo", 64, "ecm-8x8", "the charset logo's data isn't the size its name says"},
        {"mchars", 64, "mchars-4x8", "the characters' data isn't the size its name says"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = open_data_file(bytes_of(c.n), c.layout);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.error);
    }
}

TEST(OpenDataFile, ReadsMixedNamesByTheWidthTheirSizeFits) {
    struct Case {
        const char* layout;
        size_t width;
        Mixed split;  // as brought into the picture
        bool at_48;
    };
    const Case cases[] = {
        {"mixed-h200-y64-128-2x2", 320, Mixed{64, 128, ChunkySize::c2x2}, false},
        {"mixed-h200-y64-128-2x2", 384, Mixed{64, 128, ChunkySize::c2x2}, false},
        {"mixed-h200-y64-128-2x2-48", 320, Mixed{64, 128, ChunkySize::c2x2}, true},
        {"mixed-h200-y63-10-4x4-48", 384, Mixed{60, 60, ChunkySize::c4x4}, true},
        {"mixed-h100-y150-20-2x2", 320, Mixed{100, 100, ChunkySize::c2x2}, false},
        {"mixed-h199-y+51-199-2x2", 320, Mixed{50, 199, ChunkySize::c2x2}, false},
        {"mixed-h200-y0-200-2x1-48-more-parts", 320, Mixed{0, 200, ChunkySize::c2x1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.width));
        const size_t h = std::stoul(std::string(c.layout).substr(7));
        Picture picture = Picture::filled(c.width, h);
        for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = uint8_t(i * 7 / 3 % 16);
        snap_picture_to_blocks(picture, c.split);
        if (c.at_48) pair_hires240_columns(picture, c.split.y0, c.split.y1);
        const auto data = encode_mixed_data(picture, c.split, c.at_48);
        auto opened = open_data_file(data, c.layout);
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_TRUE(*opened);
        const OpenedPicture& o = **opened;
        EXPECT_EQ(o.format, Format::mixed);
        EXPECT_EQ(o.read_as, "mixed data (.bin)");
        EXPECT_EQ(o.width, c.width);
        EXPECT_EQ(o.height, h);
        EXPECT_EQ(o.pixels, picture.pixels);
        EXPECT_EQ(o.mixed, c.split);
        EXPECT_EQ(o.clock, c.at_48 ? Clock::mhz48 : Clock::mhz64);
        EXPECT_FALSE(o.note);
        EXPECT_FALSE(o.background);
    }
    // A fourth part other than "48" makes it no mixed name: the size decides.
    auto other = open_data_file(bytes_of(16000), "mixed-h200-y64-128-2x2-64");
    ASSERT_TRUE(other && *other);
    EXPECT_EQ((*other)->format, Format::hires16);
}

TEST(OpenDataFile, ReadsHires240DataAtTheSizeItsNameGives) {
    Picture picture = Picture::filled(320, 200);
    for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = uint8_t(i * 5 / 2 % 16);
    pair_hires240_columns(picture, 0, 200);
    const auto data = pack_column_pairs(encode_hires240_data(picture));
    ASSERT_EQ(data.size(), 24000u);
    auto opened = open_data_file(data, "hires240-320x200");
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(*opened);
    EXPECT_EQ((*opened)->format, Format::hires240);
    EXPECT_EQ((*opened)->read_as, "Hires 240 data (.bin)");
    EXPECT_EQ((*opened)->pixels, picture.pixels);
    EXPECT_FALSE((*opened)->clock);
    EXPECT_FALSE((*opened)->mixed);
    auto wide = open_data_file(bytes_of(28800), "hires240-384x200");
    ASSERT_TRUE(wide && *wide);
    EXPECT_EQ((*wide)->width, 384u);
}

TEST(OpenDataFile, LeavesWhatItDoesNotKnowToTheOpener) {
    for (auto [n, layout] : {std::pair<size_t, const char*>{0, ""}, {4001, ""}, {32160, ""},
                             {38592, ""}, {16383, "fli"}, {5, "sky"}}) {
        SCOPED_TRACE(std::to_string(n) + " " + layout);
        auto opened = open_data_file(bytes_of(n), layout);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_FALSE(*opened);
    }
}

TEST(ParseLayoutSize, TakesTwoUnsignedNumbersAroundTheFirstX) {
    EXPECT_EQ(parse_layout_size("320x25")->w, 320u);
    EXPECT_EQ(parse_layout_size("+3x+2")->h, 2u);
    EXPECT_EQ(parse_layout_size("18446744073709551615x1")->w, UINT64_MAX);
    for (const char* bad : {"", "x", "3x", "x3", "3x3x3", "++3x3", "-3x3", "3 x3", "18446744073709551616x1"})
        EXPECT_FALSE(parse_layout_size(bad)) << bad;
}

TEST(C64ProgramMessage, IsTheFixedRefusal) {
    EXPECT_EQ(c64_program_message().size(), 185u);
}

}  // namespace
}  // namespace zentaril
