#include "core/text/font_list.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "../../peer_tools.h"
#include "core/text/builtin_fonts.h"

namespace zentaril {
namespace {

using testing::TempDir;
using testing::write_bytes;
namespace fs = std::filesystem;

struct NameRecord {
    uint16_t platform, encoding, language, name_id;
    std::vector<uint8_t> text;
};

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

std::vector<uint8_t> utf16(std::u16string_view text) {
    std::vector<uint8_t> out;
    for (char16_t c : text) put16(out, c);
    return out;
}
std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> name_table(const std::vector<NameRecord>& records) {
    std::vector<uint8_t> out;
    put16(out, 0);
    put16(out, uint32_t(records.size()));
    put16(out, uint32_t(6 + 12 * records.size()));
    std::vector<uint8_t> storage;
    for (const NameRecord& r : records) {
        put16(out, r.platform);
        put16(out, r.encoding);
        put16(out, r.language);
        put16(out, r.name_id);
        put16(out, uint32_t(r.text.size()));
        put16(out, uint32_t(storage.size()));
        storage.insert(storage.end(), r.text.begin(), r.text.end());
    }
    out.insert(out.end(), storage.begin(), storage.end());
    return out;
}

// A face holding only a naming table, its table directory at `base` of the
// file it will be part of.
std::vector<uint8_t> face_bytes(const std::vector<NameRecord>& records, uint32_t base = 0) {
    const std::vector<uint8_t> table = name_table(records);
    std::vector<uint8_t> out;
    put32(out, 0x00010000);
    put16(out, 2);  // a second, unrelated table record first
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    for (char c : std::string_view("OS/2")) out.push_back(uint8_t(c));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (char c : std::string_view("name")) out.push_back(uint8_t(c));
    put32(out, 0);
    put32(out, base + 12 + 32);
    put32(out, uint32_t(table.size()));
    out.insert(out.end(), table.begin(), table.end());
    return out;
}

std::vector<NameRecord> family_style(std::u16string_view family, std::u16string_view style) {
    std::vector<NameRecord> records = {{3, 1, 0x409, 1, utf16(family)}};
    if (!style.empty()) records.push_back({3, 1, 0x409, 2, utf16(style)});
    return records;
}

// A collection of the faces, each announced at its offset; `announced`
// overrides the face count in the header.
std::vector<uint8_t> collection(const std::vector<std::vector<NameRecord>>& faces,
                                std::optional<uint32_t> announced = {}) {
    const uint32_t count = announced.value_or(uint32_t(faces.size()));
    std::vector<uint8_t> out = bytes("ttcf");
    put32(out, 0x00010000);
    put32(out, count);
    uint32_t offset = 12 + 4 * count;
    std::vector<uint8_t> body;
    for (uint32_t f = 0; f < count; ++f) {
        const auto& records = faces[std::min<size_t>(f, faces.size() - 1)];
        if (f < faces.size()) {
            const std::vector<uint8_t> face = face_bytes(records, offset + uint32_t(body.size()));
            put32(out, offset + uint32_t(body.size()));
            body.insert(body.end(), face.begin(), face.end());
        } else {
            put32(out, offset);  // the first face again
        }
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<FontEntry> entries_of(std::vector<fs::path> files) {
    FontFileReader reader(std::move(files));
    std::vector<FontEntry> out;
    while (auto entry = reader.next()) out.push_back(*entry);
    return out;
}

TEST(FontFamilyName, ChoosesTheBestString) {
    struct Case {
        const char* name;
        std::vector<NameRecord> records;
        std::optional<std::string> wanted;
    };
    const Case cases[] = {
        {"US English wins over others", {{3, 1, 0x407, 1, utf16(u"Deutsch")}, {1, 0, 0, 1, bytes("Mac")},
          {3, 1, 0x409, 1, utf16(u"English")}}, "English"},
        {"any Windows string over Macintosh", {{1, 0, 0, 1, bytes("Mac")}, {3, 1, 0x407, 1, utf16(u"Win")}},
         "Win"},
        {"first of equal rank", {{3, 1, 0x40C, 1, utf16(u"One")}, {3, 1, 0x407, 1, utf16(u"Two")}}, "One"},
        {"Macintosh bytes above 0x7F", {{1, 0, 0, 1, bytes("Caf\xE9")}}, "Caf?"},
        {"Macintosh in another language is passed over", {{1, 0, 11, 1, bytes("Mac")}}, std::nullopt},
        {"other platforms are passed over", {{0, 3, 0, 1, utf16(u"Unicode")}}, std::nullopt},
        {"other name ids", {{3, 1, 0x409, 4, utf16(u"Full")}}, std::nullopt},
        {"trimmed", {{3, 1, 0x409, 1, utf16(u"  Foo \u3000")}}, "Foo"},
        {"blank counts as none", {{3, 1, 0x409, 1, utf16(u"   ")}}, std::nullopt},
        {"surrogate pair", {{3, 1, 0x409, 1, utf16(u"A\U0001F600")}}, "A\xF0\x9F\x98\x80"},
        {"unpaired surrogate", {{3, 1, 0x409, 1, utf16(u"A\xD800" "B")}}, "A\xEF\xBF\xBD" "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(font_family_name(name_table(c.records), 1), c.wanted);
    }
    // An odd last byte is dropped; a string past the table's end is passed over.
    std::vector<uint8_t> odd = name_table({{3, 1, 0x409, 1, {0, 'O', 0, 'k', 0}}});
    EXPECT_EQ(font_family_name(odd, 1), "Ok");
    std::vector<uint8_t> cut = name_table({{3, 1, 0x409, 1, utf16(u"Long")}});
    cut.pop_back();
    EXPECT_EQ(font_family_name(cut, 1), std::nullopt);
    EXPECT_EQ(font_family_name(std::vector<uint8_t>(5, 0), 1), std::nullopt);
    // A record count far beyond the table reads only the whole records.
    std::vector<uint8_t> overcount = name_table({{3, 1, 0x409, 1, utf16(u"X")}});
    overcount[2] = 0xFF;
    EXPECT_EQ(font_family_name(overcount, 1), "X");
}

TEST(FontFaceScan, NumbersFacesAndSkipsNameless) {
    FontFaceScan scan{"/f/c.ttc", 3, {"A", "", "C"}, 0};
    EXPECT_EQ(font_faces_next(scan), (FontEntry{"/f/c.ttc#0", "A"}));
    EXPECT_EQ(font_faces_next(scan), (FontEntry{"/f/c.ttc#2", "C"}));
    EXPECT_EQ(font_faces_next(scan), std::nullopt);
    FontFaceScan single{"/f/a.ttf", 1, {"A"}, 0};
    EXPECT_EQ(font_faces_next(single), (FontEntry{"/f/a.ttf", "A"}));
}

TEST(WalkFontFolder, FindsFontFilesByExtensionAndDepth) {
    TempDir dir;
    const fs::path root = dir.path;
    for (const char* name : {"ARIAL.TTF", "x.OtC", "b.otf", "c.ttc", "x.woff", "x.ttf.bak", ".ttf",
                             "ttf"})
        write_bytes(root / name, {1});
    fs::create_directory(root / "folder.ttf");
    fs::path deep = root;
    for (int level = 1; level <= 5; ++level) {
        deep /= "d" + std::to_string(level);
        fs::create_directory(deep);
        write_bytes(deep / ("level" + std::to_string(level) + ".ttf"), {1});
    }
    ASSERT_EQ(mkfifo((root / "pipe.ttf").c_str(), 0600), 0);
    fs::create_symlink(root / "b.otf", root / "link.ttf");
    fs::create_symlink(root / "missing", root / "dangling.ttf");

    std::vector<fs::path> files;
    walk_font_folder(root, 4, files);
    std::set<std::string> found;
    for (const fs::path& f : files) found.insert(f.lexically_relative(root).string());
    EXPECT_EQ(found, (std::set<std::string>{"ARIAL.TTF", "x.OtC", "b.otf", "c.ttc", "link.ttf",
                                            "d1/level1.ttf", "d1/d2/level2.ttf",
                                            "d1/d2/d3/level3.ttf", "d1/d2/d3/d4/level4.ttf"}));
    files.clear();
    walk_font_folder(root / "nothing here", 4, files);
    EXPECT_TRUE(files.empty());
}

TEST(FontFileReader, NamesFacesOfFilesAndCollections) {
    TempDir dir;
    write_bytes(dir / "bold.ttf", face_bytes(family_style(u"Foo", u"Bold")));
    write_bytes(dir / "regular.ttf", face_bytes(family_style(u"Foo", u"REGULAR")));
    write_bytes(dir / "plain.ttf", face_bytes(family_style(u"Plain", u"")));
    write_bytes(dir / "typo.otf",
                face_bytes({{3, 1, 0x409, 1, utf16(u"Foo Light")}, {3, 1, 0x409, 2, utf16(u"Regular")},
                            {3, 1, 0x409, 16, utf16(u"Foo")}, {3, 1, 0x409, 17, utf16(u"Light")}}));
    write_bytes(dir / "mac.ttf", face_bytes({{1, 0, 0, 1, bytes("Caf\xE9")}}));
    write_bytes(dir / "damaged.ttf", {0, 1, 0, 0, 0});
    write_bytes(dir / "two.ttc", collection({family_style(u"One", u""), family_style(u"Two", u"")}));
    write_bytes(dir / "one.ttc", collection({family_style(u"Solo", u"")}));
    write_bytes(dir / "many.ttc", collection({family_style(u"Many", u"")}, 100));
    const std::string d = dir.path.string();
    EXPECT_EQ(entries_of({dir / "bold.ttf", dir / "missing.ttf", dir / "damaged.ttf",
                          dir / "regular.ttf", dir / "plain.ttf", dir / "typo.otf", dir / "mac.ttf",
                          dir / "two.ttc", dir / "one.ttc"}),
              (std::vector<FontEntry>{{d + "/bold.ttf", "Foo Bold"},
                                      {d + "/regular.ttf", "Foo"},
                                      {d + "/plain.ttf", "Plain"},
                                      {d + "/typo.otf", "Foo Light"},
                                      {d + "/mac.ttf", "Caf?"},
                                      {d + "/two.ttc#0", "One"},
                                      {d + "/two.ttc#1", "Two"},
                                      {d + "/one.ttc", "Solo"}}));
    const std::vector<FontEntry> many = entries_of({dir / "many.ttc"});
    ASSERT_EQ(many.size(), 64u);
    EXPECT_EQ(many.back(), (FontEntry{d + "/many.ttc#63", "Many"}));
}

TEST(BuildFontList, SortsKeepsTheFirstOfEqualNamesAndPutsBuiltinsFirst) {
    TempDir first, second;
    write_bytes(first / "z.ttf", face_bytes(family_style(u"Zeta", u"")));
    write_bytes(first / "foo.ttf", face_bytes(family_style(u"foo", u"")));
    write_bytes(second / "foo2.ttf", face_bytes(family_style(u"Foo", u"")));
    write_bytes(second / "zeta.ttf", face_bytes(family_style(u"Zeta", u"")));
    write_bytes(second / "alpha.ttf", face_bytes(family_style(u"\u00c4lpha", u"")));
    const std::vector<FontEntry> list =
        build_font_list({first.path, second.path / "not there", second.path});
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0], (FontEntry{"builtin:8x8", std::string(builtin_8x8_name)}));
    EXPECT_EQ(list[1], (FontEntry{"builtin:3x5", std::string(builtin_3x5_name)}));
    // "foo" and "Foo" share a key and keep the order found; Zeta of the first
    // folder stays; the lower-cased "ä" sorts after the ASCII letters.
    EXPECT_EQ(list[2], (FontEntry{(first / "foo.ttf").string(), "foo"}));
    EXPECT_EQ(list[3], (FontEntry{(second / "foo2.ttf").string(), "Foo"}));
    EXPECT_EQ(list[4], (FontEntry{(first / "z.ttf").string(), "Zeta"}));
    EXPECT_EQ(list[5].name, "\u00c4lpha");
    EXPECT_EQ(build_font_list({}).size(), 2u);
}

// fontconfig's own listing is the peer: every TrueType or OpenType file it
// knows of in the configured folders is in the list under the name its
// family and style give.
TEST(FontListPeer, AgreesWithFcList) {
    if (!testing::have_program("fc-list")) GTEST_SKIP() << "fc-list is not installed";
    TempDir dir;
    const fs::path out = dir / "fc.txt";
    ASSERT_EQ(testing::run("fc-list --format '%{file}\\t%{family[0]}\\t%{style[0]}\\t%{index}\\n' > '" +
                           out.string() + "'"),
              0);
    const std::vector<FontEntry>& list = font_list();
    EXPECT_EQ(&list, &font_list());
    std::map<std::string, std::string> by_id;
    for (const FontEntry& e : list) by_id[e.id] = e.name;
    std::set<std::string> names;
    for (const FontEntry& e : list) names.insert(e.name);
    const std::vector<fs::path> folders = system_font_folders();
    std::istringstream lines(testing::read_text(out));
    std::string line;
    size_t checked = 0;
    while (std::getline(lines, line)) {
        std::array<std::string, 4> fields;
        std::istringstream parts(line);
        for (std::string& f : fields) std::getline(parts, f, '\t');
        const fs::path file = fields[0];
        std::string extension = file.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (extension != ".ttf" && extension != ".otf" && extension != ".ttc" && extension != ".otc")
            continue;
        if (fields[3] != "0") continue;  // named instances of variable fonts
        std::string expected = fields[1];
        if (fields[2] != "Regular") expected += " " + fields[2];
        SCOPED_TRACE(line);
        EXPECT_TRUE(names.count(expected)) << expected;
        if (auto found = by_id.find(file.string()); found != by_id.end()) {
            EXPECT_EQ(found->second, expected);
            ++checked;
        }
    }
    if (checked == 0) GTEST_SKIP() << "no system fonts";
}

}  // namespace
}  // namespace zentaril
