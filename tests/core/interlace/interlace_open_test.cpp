// The paint programs' files through the door the user opens files by.
#include <gtest/gtest.h>

#include "core/interlace/interlace_fixture.h"

#include <random>
#include <string>

#include "core/export/open_file.h"
#include "core/interlace/interlace_solution.h"

namespace zentaril {
namespace {

TEST(InterlaceOpen, OpensEachProgramsFileAsItsFrames) {
    struct Case {
        const char* name;
        InterlaceKind kind;
        Format format;
    };
    for (const Case& c : {Case{"picture.drl", InterlaceKind::drazlace, Format::drazlace},
                          Case{"picture.mci", InterlaceKind::mci, Format::mci}}) {
        SCOPED_TRACE(c.name);
        const InterlaceData d = testing::random_interlace_data(c.kind, 17);
        const std::vector<uint8_t> file = write_interlace_file(d);
        const auto opened = open_picture_file(file, c.name);
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(opened->format, c.format);
        EXPECT_EQ(opened->width, 320u);
        EXPECT_EQ(opened->height, 200u);
        EXPECT_EQ(opened->background, d.background);
        EXPECT_TRUE(opened->pixels == interlace_picture(d).pixels);

        if (c.kind == InterlaceKind::drazlace) {
            // The paint program's packed file opens as the same picture.
            std::vector<uint8_t> packed{0x00, 0x58};
            for (char ch : std::string("DRAZLACE! 1.0")) packed.push_back(uint8_t(ch));
            packed.push_back(0xFE);
            for (size_t i = 2; i < file.size(); ++i) {
                if (file[i] == 0xFE) packed.insert(packed.end(), {0xFE, 0x01, 0xFE});
                else packed.push_back(file[i]);
            }
            const auto from_packed = open_picture_file(packed, c.name);
            ASSERT_TRUE(from_packed) << from_packed.error().text();
            EXPECT_TRUE(from_packed->pixels == opened->pixels);
            EXPECT_EQ(from_packed->background, d.background);
        }

        std::vector<uint8_t> cut(file.begin(), file.end() - 100);
        const auto refused = open_picture_file(cut, c.name);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().text().find("cut short"), std::string::npos) << refused.error().text();
    }
}

}  // namespace
}  // namespace zentaril
