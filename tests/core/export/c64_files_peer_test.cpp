// The opener over files written by an independent writer of the formats'
// byte tables (tests/core/export/peers/write_c64_files.py): one table of
// files and what each opens as, or the message that refuses it, covering
// the recognition order.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <unistd.h>

#include "core/export/open_file.h"
#include "peer_tools.h"
#include "python_peer.h"

namespace zentaril {
namespace {

using zentaril::testing::TempDir;

class C64Files : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (access("/usr/bin/python3", X_OK) != 0) return;
        dir_ = new TempDir;
        written_ = zentaril::testing::run_python({std::string(ZENTARIL_SOURCE_DIR) +
                                                      "/tests/core/export/peers/write_c64_files.py",
                                                  dir_->path.string()})
                       .status == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
        ASSERT_TRUE(written_) << "write_c64_files.py failed";
    }
    static std::vector<uint8_t> bytes(const std::string& name) {
        return zentaril::testing::read_bytes(dir_->path / name);
    }

    static inline TempDir* dir_ = nullptr;
    static inline bool written_ = false;
};

TEST_F(C64Files, OpenAsTheirFormatsSay) {
    struct Case {
        const char* file;
        const char* read_as;
        Format format;
        size_t width, height;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {"pic.koa", "Koala Painter", Format::koala, 160, 200, {}},
        {"hires.ctm", "CharPad (version 7)", Format::hireschars, 16, 8, {}},
        {"logo.ctm", "CharPad (version 7)", Format::ecm, 24, 16, {}},
        {"ecm.ctm", "CharPad (version 7)", Format::ecmchars, 16, 8, {}},
        {"tiles.ctm", "CharPad (version 6)", Format::mcchars, 16, 16,
         "8 hires cell(s) read as multicolor (their pixels in pairs): Zentaril's multicolor characters "
         "are all multicolor."},
        {"expanded.ctm", "CharPad (version 5)", Format::hireschars, 16, 16, {}},
        {"three.spd", "SpritePad", Format::sprites, 36, 21, {}},
        {"version3.spd", "SpritePad", Format::sprites, 24, 21, {}},
        {"version5.spd", "SpritePad", Format::sprites, 36, 21, {}},
        {"sheet.spr-3x2.spd", "SpritePad", Format::sprites, 36, 42, {}},
        {"headerless.spd", "SpritePad", Format::sprites, 36, 21, {}},
        {"nine.spr", "sprites (.spr)", Format::sprites, 96, 42,
         "Read as 9 sprites 8 across; a .spr keeps no shared colors, so $D025 and $D026 are the "
         "defaults (Format panel)."},
        {"font.chr", "a charset (.chr)", Format::ecm, 320, 56,
         "A .chr has no screen map: its 256 glyphs shown in order, 40 across."},
        {"pic.ecm-2x1.bin", "charset logo data (.bin)", Format::ecm, 16, 8, {}},
        {"pic.hchars-2x2.bin", "characters data (.bin)", Format::hireschars, 16, 16, {}},
        {"pic.spr-3x2.bin", "sprite sheet data (.bin)", Format::sprites, 36, 42,
         "A .bin keeps no transparent color: the sheet's default shows (Format panel)."},
        {"sheet_kickass.asm", "Zentaril assembly source (sprite sheet data (.bin))", Format::sprites, 36, 42,
         "A .bin keeps no transparent color: the sheet's default shows (Format panel)."},
        {"hires.asm", "Zentaril assembly source (hires data (.bin))", Format::hires, 320, 200, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto opened = open_picture_file(bytes(c.file), c.file);
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(opened->read_as, c.read_as);
        EXPECT_EQ(opened->format, c.format);
        EXPECT_EQ(opened->width, c.width);
        EXPECT_EQ(opened->height, c.height);
        EXPECT_EQ(opened->note, c.note);
        EXPECT_EQ(opened->pixels.size(), c.width * c.height);
    }
}

TEST_F(C64Files, RefusedWithTheirReason) {
    struct Case {
        const char* file;
        const char* error;
    };
    const Case cases[] = {
        {"old.ctm", "This is a CharPad file of version 4: Zentaril reads versions 5 to 7 (CharPad 2.0 on). "
                    "Save it as one of those."},
        {"bare.ctm", "Not a CharPad file."},
        {"huge.ctm", "This CharPad file ends too soon."},
        {"empty.spd", "This SpritePad file says it has no sprites: there is nothing to open."},
        {"version6.spd", "This is a SpritePad file of version 6: Zentaril reads versions 1 to 5 and SpritePad "
                         "1.8's."},
        {"odd.spr", "A .spr is sprites of 64 bytes each: 100 bytes isn't."},
        {"short.chr", "A .chr is a charset of 1 to 256 glyphs, 8 bytes each: 12 bytes isn't."},
        {"pic.map.bin", "This is a charset's screen map alone: open its CharPad file (.ctm), its data (.bin) "
                        "or its project instead."},
        {"five.asm", "The source's 5 bytes aren't a picture's data Zentaril knows."},
        {"badbyte.asm", "The source has a byte Zentaril can't read: 0x10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto opened = open_picture_file(bytes(c.file), c.file);
        ASSERT_FALSE(opened) << opened->read_as;
        EXPECT_EQ(opened.error().text(), c.error);
    }
}

// The three dialects of one source read back to the data file's bytes, and
// so open as the same sheet.
TEST_F(C64Files, DataSourceDialectsOpenAsTheirData) {
    const auto data = open_picture_file(bytes("pic.spr-3x2.bin"), "pic.spr-3x2.bin");
    ASSERT_TRUE(data);
    for (const char* file : {"sheet_kickass.asm", "sheet_acme.asm", "sheet_ca65.s"}) {
        SCOPED_TRACE(file);
        const auto source = open_picture_file(bytes(file), file);
        ASSERT_TRUE(source) << source.error().text();
        EXPECT_EQ(source->pixels, data->pixels);
        EXPECT_EQ(source->sprites, data->sprites);
    }
}

}  // namespace
}  // namespace zentaril
