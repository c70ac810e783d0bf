#include "core/disk/petscii_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentaril {
namespace {

TEST(PetsciiName, MapsAPicturesNameToWhatADirectoryHolds) {
    struct Case { const char* name; const char* in; const char* out; };
    const Case cases[] = {
        {"lower case shows as the capitals a C64 starts with", "astronaut", "ASTRONAUT"},
        {"capitals the same", "Chelsea Cat", "CHELSEA CAT"},
        {"digits and kept punctuation", "pic-01 (v2).fin", "PIC-01 (V2).FIN"},
        {"an underscore is a space", "my_photo", "MY PHOTO"},
        {"cut to 16", "a-very-long-picture-name", "A-VERY-LONG-PICT"},
        {"no space left at the cut", "fifteen letters x", "FIFTEEN LETTERS"},
        {"spaces at the ends dropped", "  cat  ", "CAT"},
        {"wildcards and separators become one dash", "a*?b,c:d=e\"f", "A-B-C-D-E-F"},
        {"what names another thing at a start", "$dir#1@x", "-DIR-1-X"},
        {"accents dropped", "Caf\xC3\xA9 \xC3\x85ngstr\xC3\xB6m", "CAFE ANGSTROM"},
        {"letters that become two", "Stra\xC3\x9F" "e \xC3\x86on", "STRASSE AEON"},
        {"the pound and the arrows have their own codes", "\xC2\xA3" "5 ^up", "\x5C" "5 \x5EUP"},
        {"another script becomes one dash", "cat \xE7\x8C\xAB", "CAT -"},
        {"nothing to read gives the fallback", "\xE5\x86\x99\xE7\x9C\x9F", "PICTURE"},
        {"empty gives the fallback", "", "PICTURE"},
        {"broken UTF-8", "bad\xFF" "byte", "BAD-BYTE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(petscii_name(c.in), c.out);
        EXPECT_LE(petscii_name(c.in).size(), disk_name_length);
    }
    EXPECT_EQ(petscii_name("***", "DISK"), "DISK");
}

TEST(UniqueDiskName, NumbersAClashWithinSixteenCharacters) {
    const std::string full = "ABCDEFGHIJKLMNOP";
    std::vector<std::string> nine{full};
    for (int n = 2; n <= 9; ++n) nine.push_back("ABCDEFGHIJKLMN " + std::to_string(n));
    struct Case { const char* label; std::string name; std::vector<std::string> taken; const char* out; };
    const Case cases[] = {
        {"free", "CAT", {"OTHER"}, "CAT"},
        {"second", "CAT", {"CAT"}, "CAT 2"},
        {"third", "CAT", {"CAT", "CAT 2"}, "CAT 3"},
        {"a gap is taken first", "CAT", {"CAT", "CAT 3"}, "CAT 2"},
        {"a full name gives up its end", full, {full}, "ABCDEFGHIJKLMN 2"},
        {"two digits take one more", full, nine, "ABCDEFGHIJKLM 10"},
        {"no space before the number", "ABCDEFGHIJKLM OP", {"ABCDEFGHIJKLM OP"}, "ABCDEFGHIJKLM 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(unique_disk_name(c.name, c.taken), c.out);
    }
}

TEST(PetsciiText, ShowsANameInAMessage) {
    EXPECT_EQ(petscii_text("CAT 2"), "CAT 2");
    EXPECT_EQ(petscii_text("\x5C\x5E\x5F"), "£↑←");
}

}  // namespace
}  // namespace zentaril
