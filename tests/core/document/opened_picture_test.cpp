#include "core/picture/opened_picture.h"

#include <gtest/gtest.h>

#include "core/convert/colour/normalize.h"
#include "core/document/document.h"

namespace zentaril {
namespace {

// A data record says nothing but its picture: the document fills every
// other setting from the defaults.
TEST(OpenedDataRecord, OpensWithEveryOtherSettingAtItsDefault) {
    OpenedPicture record = opened_data_record(Format::hires, std::vector<uint8_t>(320 * 200, 6), 320, 200,
                                              "hires data (.bin)");
    EXPECT_FALSE(record.palette || record.background || record.border || record.reserve || record.clock ||
                 record.mixed || record.sprites || record.ks || record.ecm || record.chars || record.note);
    const Document document = Document::from_c64_picture(std::move(record));
    Settings expected = default_settings();
    expected.format = Format::hires;
    expected.w = 320;
    expected.h = 200;
    EXPECT_EQ(document.settings(), normalize_settings(expected));
    ASSERT_TRUE(document.imported());
    EXPECT_EQ(document.imported()->read_as, "hires data (.bin)");
}

TEST(FileNameParts, LowerCasesAsciiAndSplitsAtTheLastDots) {
    struct Case {
        const char* name;
        const char* ext;
        const char* part;
    };
    const Case cases[] = {
        {"C:\\Pics\\Sheet.SPR-3X2.SPD", "spd", "spr-3x2"},
        {"/home/u/pic.map.bin", "bin", "map"},
        {"pic.koa", "koa", ""},
        {"noext", "", ""},
        {"dir.d/noext", "", ""},
        {"Ä.KOA", "koa", ""},
        {".hidden", "hidden", ""},
        {"a..b", "b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileNameParts parts = file_name_parts(c.name);
        EXPECT_EQ(parts.ext, c.ext);
        EXPECT_EQ(parts.name_part, c.part);
    }
}

}  // namespace
}  // namespace zentaril
