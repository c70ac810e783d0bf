#include "core/export/spritepad_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64_file_bytes.h"
#include "core/export/open_file.h"

namespace zentaril {
namespace {

using testing::sprite_block;

std::vector<std::vector<uint8_t>> sprites(size_t n, uint8_t color_byte = 0x82) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < n; ++i) out.push_back(sprite_block(uint8_t(i), color_byte));
    return out;
}

// A version 3 to 5 file: the count in bytes 5-6, the colours in 13-15,
// the sprites from byte 16 (version 3) or 20.
std::vector<uint8_t> spritepad_v345(uint8_t version, size_t announced, size_t held) {
    std::vector<uint8_t> f = testing::text_bytes("SPD");
    f.insert(f.end(), {version, 0, uint8_t(announced), uint8_t(announced >> 8), 0, 0, 0, 0, 0, 0, 0x16, 0x27, 0x38});
    if (version > 3) f.insert(f.end(), 4, 0xEE);
    for (const auto& s : sprites(held)) f.insert(f.end(), s.begin(), s.end());
    return f;
}

TEST(SpritePadRead, ReadsEveryLayoutsCountColoursAndSprites) {
    const auto v1 = testing::spritepad_v1(sprites(3), 0x16, 0x27, 0x38);
    std::vector<uint8_t> v2 = v1;
    v2[3] = 2;
    std::vector<uint8_t> headerless{0x06, 0x07, 0x08};
    for (const auto& s : sprites(2)) headerless.insert(headerless.end(), s.begin(), s.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t count;
        uint8_t background, d025, d026;
    };
    const Case cases[] = {
        {"version 1", v1, 3, 6, 7, 8},
        {"version 2", v2, 3, 6, 7, 8},
        {"version 3", spritepad_v345(3, 2, 2), 2, 6, 7, 8},
        {"version 4", spritepad_v345(4, 4, 4), 4, 6, 7, 8},
        {"version 5 with bytes after the sprites", spritepad_v345(5, 1, 2), 1, 6, 7, 8},
        {"headerless", headerless, 2, 6, 7, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = check_spritepad_header(c.bytes);
        ASSERT_TRUE(file) << file.error();
        ASSERT_EQ(file->sprites.size(), c.count);
        EXPECT_EQ(file->background, c.background);
        EXPECT_EQ(file->d025, c.d025);
        EXPECT_EQ(file->d026, c.d026);
        const auto first = sprite_block(0, 0x82);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), file->sprites[0].begin()));
        const auto last = sprite_block(uint8_t(c.count - 1), 0x82);
        EXPECT_TRUE(std::equal(last.begin(), last.end(), file->sprites.back().begin()));
    }
}

TEST(SpritePadRead, RefusesBadHeadersAndMissingSprites) {
    std::vector<uint8_t> v0 = testing::spritepad_v1(sprites(1), 0, 1, 2), v6 = v0;
    v0[3] = 0;
    v6[3] = 6;
    std::vector<uint8_t> eight(v0.begin(), v0.begin() + 8);
    eight[3] = 1;
    std::vector<uint8_t> overstated = testing::spritepad_v1(sprites(2), 0, 1, 2);
    overstated[4] = 9;
    const std::string too_short = "This SpritePad file is too short for its header.";
    const std::vector<uint8_t> v4_header = spritepad_v345(4, 0, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    const Case cases[] = {
        {"version 0", v0, "This is a SpritePad file of version 0: Zentaril reads versions 1 to 5 and SpritePad 1.8's."},
        {"version 6", v6, "This is a SpritePad file of version 6: Zentaril reads versions 1 to 5 and SpritePad 1.8's."},
        {"version 1 in 8 bytes", eight, too_short},
        {"version 4 in 19 bytes", std::vector<uint8_t>(v4_header.begin(), v4_header.end() - 1), too_short},
        {"more sprites announced than held", overstated,
         "This SpritePad file says it has 10 sprites but is too short for them."},
        {"65,535 sprites announced", spritepad_v345(5, 65535, 1),
         "This SpritePad file says it has 65535 sprites but is too short for them."},
        {"no sprite", spritepad_v345(4, 0, 0), "This SpritePad file says it has no sprites: there is nothing to open."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = read_spritepad_file(c.bytes, "");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.error);
    }
}

TEST(SpritePadRead, OpensAsASheetWithTheWidthNote) {
    struct Case {
        const char* name;
        size_t count;
        const char* name_part;
        size_t width, height;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {"three", 3, "", 36, 21, {}},
        {"nine", 9, "", 96, 42, "SpritePad files don't keep a sheet's width: read as 8 across."},
        {"twelve", 12, "", 96, 42, "SpritePad files don't keep a sheet's width: read as 8 across."},
        {"sixteen", 16, "", 96, 42, {}},
        {"nine in a named grid", 9, "spr-3x3", 36, 63, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = read_spritepad_file(testing::spritepad_v1(sprites(c.count), 0, 5, 6), c.name_part);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->read_as, "SpritePad");
        EXPECT_EQ(opened->format, Format::sprites);
        EXPECT_EQ(opened->width, c.width);
        EXPECT_EQ(opened->height, c.height);
        EXPECT_EQ(opened->note, c.note);
    }
    // The opener takes a headerless file by its size under the spd
    // extension, and the name part of sheet.spr-3x2.spd as the grid.
    std::vector<uint8_t> headerless(3 + 64 * 3, 0x82);
    headerless[0] = 0;
    const auto opened = open_picture_file(headerless, "x.spd");
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->width, 36u);
    const auto grid = open_picture_file(testing::spritepad_v1(sprites(5), 0, 1, 2), "sheet.spr-3x2.spd");
    ASSERT_TRUE(grid) << grid.error().text();
    EXPECT_EQ(grid->height, 42u);
}

}  // namespace
}  // namespace zentaril
