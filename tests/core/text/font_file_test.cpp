// Reading a system font's file: its kerning subtables, and a listed font
// whose file has gone since the list was made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../../peer_tools.h"
#include "core/text/font_list.h"
#include "core/text/kern_table.h"
#include "core/text/system_font.h"
#include "core/text/text_render.h"

namespace zentaril {
namespace {

using testing::TempDir;

// A face whose kern table has two horizontal subtables that both hold A V
// (-100 in the first, -40 in the second); only the second holds T o (-80).
// Its glyphs: 1 A, 2 V, 3 T, 4 o. tests/core/text/fonts/make_kern_font.py
// makes it.
const std::filesystem::path kern_font =
    std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/text/fonts/two_kern_tables.ttf";

std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The user's font folder of this test program: the kerning face under a
// name of mixed case, put there before anything makes the font list.
struct UserFontFolder : ::testing::Environment {
    TempDir home;
    std::filesystem::path font = home.path / "fonts" / "gone.OtC";
    void SetUp() override {
        std::filesystem::create_directories(font.parent_path());
        std::filesystem::copy_file(kern_font, font);
        ::setenv("XDG_DATA_HOME", home.path.c_str(), 1);
    }
};
UserFontFolder* const user_fonts =
    static_cast<UserFontFolder*>(::testing::AddGlobalTestEnvironment(new UserFontFolder));

TEST(KernTable, TheFirstSubtableThatHasThePairGivesIt) {
    const std::vector<uint8_t> bytes = file_bytes(kern_font);
    auto font = LoadedFont::parse(bytes, 0, kern_font.string());
    ASSERT_TRUE(font) << font.error();
    struct Case {
        uint32_t left, right;
        float kerning;
    };
    // FreeType's own kerning would give A V -140, the two subtables summed.
    const Case cases[] = {{1, 2, -100}, {3, 4, -80}, {2, 1, 0}, {4, 3, 0}, {0, 0, 0}, {70000, 2, 0}};
    for (const Case& c : cases) EXPECT_EQ((*font)->kerning(c.left, c.right), c.kerning) << c.left << " " << c.right;
}

// A table that breaks off, or holds subtables of other kinds, gives what
// it holds whole and nothing else.
TEST(KernTable, PassesOverWhatIsCutOffOrOfAnotherKind) {
    // Microsoft layout: two subtables, the first of minimum values (coverage
    // 3), the second plain with one pair (1, 2) = -5 and a second pair cut
    // off by the table's end.
    const std::vector<uint8_t> table = {0, 0, 0, 2,                                      // version, count
                                        0, 0, 0, 20, 0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0xFF, 0xF0,
                                        0, 0, 0, 26, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0xFF, 0xFB,
                                        0, 3, 0};
    const KernTable kern = KernTable::parse(table);
    EXPECT_EQ(kern.subtables(), 1u);
    EXPECT_EQ(kern.kerning(1, 2), -5);
    EXPECT_EQ(kern.kerning(3, 0), 0);
    EXPECT_EQ(KernTable::parse(std::vector<uint8_t>{0, 0}).subtables(), 0u);
    EXPECT_EQ(KernTable::parse(std::vector<uint8_t>{0, 2, 0, 1}).subtables(), 0u);
    // Apple layout: version 1.0, one plain subtable (1, 2) = 7, then one of
    // cross-stream values.
    const std::vector<uint8_t> apple = {0, 1, 0, 0, 0, 0, 0, 2,
                                        0, 0, 0, 22, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 7,
                                        0, 0, 0, 22, 0x40, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 9};
    const KernTable a = KernTable::parse(apple);
    EXPECT_EQ(a.subtables(), 1u);
    EXPECT_EQ(a.kerning(1, 2), 7);
}

// A listed font whose file was removed afterwards fails with the system's
// error, worded as every other.
TEST(SystemFontFile, AListedFontWhoseFileHasGoneGivesTheSystemsError) {
    const std::string id = user_fonts->font.string();
    const auto& list = font_list();
    ASSERT_TRUE(std::any_of(list.begin(), list.end(), [&](const FontEntry& e) { return e.id == id; }))
        << "the user's font folder was not searched";
    std::filesystem::remove(user_fonts->font);
    TextRequest r;
    r.text = "AV";
    r.font = id;
    r.size = 20;
    auto drawn = render_text(r);
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error(), id + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zentaril
