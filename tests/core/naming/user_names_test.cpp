#include "core/naming/user_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "peer_tools.h"

namespace zentaril {
namespace {

using zentaril::testing::have_program;
using zentaril::testing::run;
using zentaril::testing::TempDir;

std::string utf8(uint32_t code) {
    std::string out;
    if (code < 0x80) {
        out.push_back(char(code));
    } else if (code < 0x800) {
        out.push_back(char(0xC0 | (code >> 6)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(char(0xE0 | (code >> 12)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (code >> 18)));
        out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    }
    return out;
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        out.push_back(digits[uint8_t(c) >> 4]);
        out.push_back(digits[uint8_t(c) & 15]);
    }
    return out;
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        const char* name;
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"ASCII", " \t\r\n\v\fSky \t", "Sky"},
        {"no-break and ideographic spaces", "\u00a0\u3000Sky\u2000\u200a\u205f", "Sky"},
        {"line and paragraph separators, next line", "\u2028\u0085Sky\u2029", "Sky"},
        {"zero-width space is not white space", "\u200bSky\u200b", "\u200bSky\u200b"},
        {"unit separator is not white space", "\x1fSky", "\x1fSky"},
        {"inner space stays", " blue sky ", "blue sky"},
        {"only spaces", " \u3000 ", ""},
        {"a stray byte ends the trim", "\xa0 Sky", "\xa0 Sky"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    }
}

TEST(NamesEqualIgnoreCase, ComparesTrimmedLowerCase) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"Sky", "sky", true},
        {"  Sky ", "SKY", true},
        {"Sky", "Skye", false},
        {"\u00c9t\u00e9", "\u00e9T\u00c9", true},
        {"\u0394\u03a3", "\u03b4\u03c2", true},  // a sigma that ends a word takes the final form
        {"\u03a3\u0394", "\u03c3\u03b4", true},
        {"\u0394\u03a3", "\u03b4\u03c3", false},
        {"\u0130stanbul", "i\u0307stanbul", true},  // the lower case of dotted capital I is two characters
        {"\u0130stanbul", "istanbul", false},
        {"\uff33\uff4b\uff59", "\uff53\uff4b\uff59", true},  // full-width letters
        {"\U00010400", "\U00010428", true},                  // Deseret, beyond the first plane
        {"blue  sky", "blue sky", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(names_equal_ignore_case(c.a, c.b), c.equal);
        EXPECT_EQ(names_equal_ignore_case(c.b, c.a), c.equal);
    }
}

// Python's str.lower() is the full Unicode lower-case mapping: every code
// point on its own must lower-case to the same bytes here.
TEST(LowerCase, MatchesPythonForEveryCodePoint) {
    if (!have_program("python3")) GTEST_SKIP() << "no python3";
    TempDir dir;
    const auto table = dir / "lower.txt";
    const std::string script =
        "import sys\n"
        "with open(sys.argv[1], 'w') as f:\n"
        "    for c in range(0x110000):\n"
        "        if 0xD800 <= c <= 0xDFFF: continue\n"
        "        f.write('%x %s\\n' % (c, chr(c).lower().encode().hex()))\n";
    zentaril::testing::write_text(dir / "lower.py", script);
    ASSERT_EQ(run("/usr/bin/python3 " + (dir / "lower.py").string() + " " + table.string()), 0);
    std::ifstream in(table);
    std::string code_text;
    std::string expected;
    size_t checked = 0;
    size_t mismatches = 0;
    while (in >> code_text >> expected) {
        const uint32_t code = uint32_t(std::stoul(code_text, nullptr, 16));
        const std::string got = hex(lower_case(utf8(code)));
        if (got != expected && ++mismatches <= 10)
            ADD_FAILURE() << "U+" << code_text << ": " << got << " instead of " << expected;
        ++checked;
    }
    EXPECT_EQ(checked, 0x110000u - 0x800u);
    EXPECT_EQ(mismatches, 0u);
}

// The final-sigma rule looks at the letters around a capital sigma, through
// marks and other case-ignorable characters: random words of such pieces
// must lower-case as Python lower-cases them.
TEST(LowerCase, MatchesPythonForSigmaInWords) {
    if (!have_program("python3")) GTEST_SKIP() << "no python3";
    const char* const pieces[] = {"\u03a3", "\u03c3", "\u0391", "a", "'", "\u0301", " ", "\u0130",
                                  "\u00df", "\u03a9", "\u00ad", "1", ".", "\u02b0", "\u1f88"};
    std::mt19937 random(7);
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string word;
        for (size_t n = 1 + random() % 6; n-- > 0;) word += pieces[random() % std::size(pieces)];
        words.push_back(word);
    }
    TempDir dir;
    std::string listing;
    for (const std::string& word : words) listing += hex(word) + "\n";
    zentaril::testing::write_text(dir / "words.txt", listing);
    const std::string script =
        "import sys\n"
        "with open(sys.argv[1]) as f, open(sys.argv[2], 'w') as out:\n"
        "    for line in f:\n"
        "        out.write(bytes.fromhex(line.strip()).decode().lower().encode().hex() + '\\n')\n";
    zentaril::testing::write_text(dir / "lower.py", script);
    ASSERT_EQ(run("/usr/bin/python3 " + (dir / "lower.py").string() + " " +
                  (dir / "words.txt").string() + " " + (dir / "lowered.txt").string()),
              0);
    std::ifstream in(dir / "lowered.txt");
    std::string expected;
    size_t i = 0;
    size_t mismatches = 0;
    for (; i < words.size() && std::getline(in, expected); ++i)
        if (hex(lower_case(words[i])) != expected && ++mismatches <= 10)
            ADD_FAILURE() << hex(words[i]) << ": " << hex(lower_case(words[i])) << " instead of "
                          << expected;
    EXPECT_EQ(i, words.size());
    EXPECT_EQ(mismatches, 0u);
    EXPECT_TRUE(names_equal_ignore_case("\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"));
}

TEST(LowerCase, KeepsStrayBytes) {
    EXPECT_EQ(lower_case("A\xff" "B\xc3"), "a\xff" "b\xc3");
}

}  // namespace
}  // namespace zentaril
