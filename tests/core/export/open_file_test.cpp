#include "core/export/open_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/convert/colour/palette.h"
#include "core/export/png_export.h"

namespace zentaril {
namespace {

// A Koala Painter file from its published layout: load address $6000, the
// bitmap, the screen, the colour RAM and the background byte.
std::vector<uint8_t> koala_file(uint8_t background) {
    std::vector<uint8_t> f(10003, 0);
    f[0] = 0x00;
    f[1] = 0x60;
    for (size_t i = 0; i < 8000; ++i) f[2 + i] = uint8_t(i * 37);
    for (size_t i = 0; i < 1000; ++i) f[8002 + i] = 0x52;
    for (size_t i = 0; i < 1000; ++i) f[9002 + i] = 0x07;
    f[10002] = background;
    return f;
}

// An Art Studio file: load address $2000, bitmap, screen, the border byte.
std::vector<uint8_t> art_studio_file() {
    std::vector<uint8_t> f(9009, 0);
    f[0] = 0x00;
    f[1] = 0x20;
    for (size_t i = 0; i < 8000; ++i) f[2 + i] = uint8_t(i);
    for (size_t i = 0; i < 1000; ++i) f[8002 + i] = 0x16;
    f[9002] = 0x3E;
    return f;
}

std::vector<uint8_t> text_at(size_t offset, const std::string& text, size_t size = 600) {
    std::vector<uint8_t> out(size, ' ');
    std::copy(text.begin(), text.end(), out.begin() + long(offset));
    return out;
}

std::string error_of(const std::vector<uint8_t>& bytes, const std::string& name) {
    auto opened = open_picture_file(bytes, name);
    return opened ? std::string("(opened as ") + opened->read_as + ")" : opened.error().text();
}

const std::string known_list =
    "it opens Koala Painter (.koa), Advanced Art Studio (.ocp), Interpaint multicolor (.ipt), Art "
    "Studio (.art), Doodle! (.dd), Hi-Eddi (.hed), Interpaint hires (.iph), AFLI (.afl), FLI "
    "Designer (.fli), Blackmail FLI (.bml), SpritePad (.spd) and CharPad (.ctm) projects, sprites "
    "(.spr) and charsets (.chr), Zentaril .bin data and assembly source, and PNGs.";

TEST(OpenPictureFile, ReadsPaintProgramFilesByContentAndName) {
    const std::vector<uint8_t> koala = koala_file(0x24);
    const std::vector<uint8_t> koala_data(koala.begin() + 2, koala.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* file;
        const char* read_as;
        Format format;
        std::optional<uint8_t> bg, border;
    };
    const Case cases[] = {
        {"koala", koala_file(0x1B), "pic.koa", "Koala Painter", Format::koala, 11, {}},
        {"upper case", koala_file(3), "C:\\Pics\\PIC.KOA", "Koala Painter", Format::koala, 3, {}},
        {"under a png name", koala_file(3), "pic.png", "Koala Painter", Format::koala, 3, {}},
        {"no extension", koala_file(3), "pic", "Koala Painter", Format::koala, 3, {}},
        // A .bin is the program's own data first: 10,003 bytes are none, so
        // the paint programs' formats take it.
        {"koala as .bin", koala_file(3), "pic.bin", "Koala Painter", Format::koala, 3, {}},
        {"koala data", koala_data, "pic.bin", "Koala data (.bin)", Format::koala, 4, {}},
        // A .kla of the data's size is no Koala Painter file: the data rules read it.
        {"koala data as .kla", std::vector<uint8_t>(10001, 0), "pic.kla", "Koala data (.bin)",
         Format::koala, 0, {}},
        {"art studio", art_studio_file(), "pic.art", "Art Studio", Format::hires, {}, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = open_picture_file(c.bytes, c.file);
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(opened->read_as, c.read_as);
        EXPECT_EQ(opened->format, c.format);
        EXPECT_EQ(opened->background, c.bg);
        EXPECT_EQ(opened->border, c.border);
        EXPECT_FALSE(opened->palette);
        EXPECT_EQ(opened->pixels.size(), opened->width * opened->height);
    }
}

TEST(OpenPictureFile, ReadsAPngByItsSignatureWhateverItsName) {
    Picture picture = Picture::filled(320, 200, 6);
    picture.at(3, 3) = 1;
    const RgbPixels rgb = render_png_pixels(picture, pepto_palette(), 1, 1, 1, Aspect::square);
    auto png = write_png_with_note(rgb.width, rgb.height, rgb.bytes, nullptr);
    ASSERT_TRUE(png);
    auto opened = open_picture_file(*png, "looks.koa");
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->read_as, "PNG");
    EXPECT_EQ(opened->format, Format::hires);
    EXPECT_EQ(opened->palette, pepto_palette());
    EXPECT_EQ(opened->pixels, picture.pixels);
    // A PNG's own failure is the answer.
    std::vector<uint8_t> cut(png->begin(), png->begin() + 40);
    const std::string error = error_of(cut, "cut.png");
    EXPECT_EQ(error.rfind("couldn't read the picture: ", 0), 0u) << error;
}

TEST(OpenPictureFile, RefusesWhatIsNoPictureWithTheReason) {
    std::vector<uint8_t> prg{0x01, 0x08, 0x0B, 0x08};
    std::vector<uint8_t> elsewhere{0x00, 0xC0, 0x0B, 0x08, 0x00};
    std::vector<uint8_t> spd_66(66, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* file;
        std::string error;
    };
    const Case cases[] = {
        {"empty", {}, "x.bin", "Not a picture file Zentaril knows (0 bytes): " + known_list},
        {"unknown", std::vector<uint8_t>(12345, 1), "x.dat",
         "Not a picture file Zentaril knows (12,345 bytes): " + known_list},
        {"C64 program", prg, "game.PRG",
         "This is a C64 program: Zentaril opens picture files (Koala, Art Studio, Doodle..., .bin "
         "data, PNG), not programs. For one Zentaril made, open the picture's project, PNG or data "
         "instead."},
        {"program elsewhere", elsewhere, "tool.prg", "Not a picture file Zentaril knows (5 bytes): " + known_list},
        {"screen map", koala_file(0), "pic.map.bin",
         "This is a charset's screen map alone: open its CharPad file (.ctm), its data (.bin) or its "
         "project instead."},
        {"colours", std::vector<uint8_t>(9000, 0), "pic.colors.bin",
         "This is a charset's colors alone: open its CharPad file (.ctm), its data (.bin) or its "
         "project instead."},
        {"viewer source", text_at(170, "; Zentaril viewer source\n; Zentaril layout: koala"), "view.asm",
         "This is a viewer program's source (Zentaril's Viewer source export): open the picture's "
         "project, its PNG or its data instead."},
        {"layout too far down", text_at(390, "Zentaril layout: koala"), "data.asm",
         "Not a picture file Zentaril knows (600 bytes): " + known_list},
        // A data source without data lines holds no picture's data.
        {"data source", text_at(10, "; Zentaril layout: koala"), "data.s",
         "The source's 0 bytes aren't a picture's data Zentaril knows."},
        {"data bytes", std::vector<uint8_t>(16000, 0), "pic.ks-3.bin",
         "This is a bitmap + sprites or FLI + sprites picture's data: it doesn't keep where the "
         "conversion put its sprites, so it can't be opened again. Open its project or its PNG "
         "instead."},
        // A file that begins with a project's signature is its reader's
        // alone, whatever its name.
        {"CharPad", text_at(0, "CTM", 100), "x.png",
         "This is a CharPad file of version 32: Zentaril reads versions 5 to 7 (CharPad 2.0 on). Save it "
         "as one of those."},
        {"CharPad under a side file's name", text_at(0, "CTM", 100), "pic.map.bin",
         "This is a CharPad file of version 32: Zentaril reads versions 5 to 7 (CharPad 2.0 on). Save it "
         "as one of those."},
        {"SpritePad", text_at(0, "SPD", 100), "sheet.spr-3x2.spd",
         "This is a SpritePad file of version 32: Zentaril reads versions 1 to 5 and SpritePad 1.8's."},
        {"too short for SpritePad", spd_66, "x.spd", "Not a picture file Zentaril knows (66 bytes): " + known_list},
        {"sprites", std::vector<uint8_t>(65, 0), "x.spr", "A .spr is sprites of 64 bytes each: 65 bytes isn't."},
        {"charset", std::vector<uint8_t>(2049, 0), "x.chr",
         "A .chr is a charset of 1 to 256 glyphs, 8 bytes each: 2049 bytes isn't."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.bytes, c.file), c.error);
    }
}

// FLI files are taken by load address and size, or by their own extension
// and a size near theirs, before the C64 program and data readers.
TEST(OpenPictureFile, OpensFliFilesByLoadAddressSizeAndExtension) {
    std::vector<uint8_t> afli(16385, 0);
    afli[1] = 0x40;
    std::vector<uint8_t> bml(17500, 0);
    bml[1] = 0x3B;
    std::vector<uint8_t> designer(17300, 0);
    designer[1] = 0x3C;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* file;
        const char* read_as;
        Format format;
    };
    const Case cases[] = {
        {"AFLI by its size", afli, "pic.dat", "AFLI (.afl)", Format::afli},
        {"Blackmail FLI by its extension", bml, "pic.bml", "Blackmail FLI (.bml)", Format::fli},
        {"FLI Designer by its extension", designer, "PIC.FLI", "FLI Designer (.fli)", Format::fli},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = open_picture_file(c.bytes, c.file);
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(opened->read_as, c.read_as);
        EXPECT_EQ(opened->format, c.format);
        EXPECT_EQ(opened->width, c.format == Format::afli ? 296u : 148u);
        EXPECT_EQ(opened->height, 200u);
        // Only Blackmail FLI holds backgrounds: theirs are all 0 here.
        EXPECT_EQ(opened->background, c.format == Format::fli && c.read_as[0] == 'B'
                                          ? std::optional<uint8_t>(0)
                                          : std::nullopt);
        EXPECT_EQ(opened->note, "The FLI bug's columns (the left 24 pixels) show as a C64 shows them, and "
                                "lines 197-199 with line 196's colors.");
    }
    // Under another name the near size is not an FLI file.
    EXPECT_EQ(open_picture_file(designer, "pic.bin").error().text().rfind("Not a picture file", 0), 0u);
}

}  // namespace
}  // namespace zentaril
