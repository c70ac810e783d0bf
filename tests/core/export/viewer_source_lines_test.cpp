#include "core/export/viewer_source_lines.h"

#include <gtest/gtest.h>

namespace zentaril {
namespace {

std::string comment(AsmSyntax syntax, std::string_view lead, std::string_view text) {
    std::string out;
    viewer_source_comment(out, syntax, lead, text);
    return out;
}

TEST(ViewerSourceLines, CommentsWrapAt110ColumnsWithTheirIndent) {
    EXPECT_EQ(comment(AsmSyntax::acme, "", "one\n\n  two  spaces\n"),
              "; one\n;\n;   two  spaces\n;\n");
    EXPECT_EQ(comment(AsmSyntax::kickass, "    ", "x"), "    // x\n");
    EXPECT_EQ(comment(AsmSyntax::kickass, "", ""), "//\n");

    // 22 words of four letters: 109 characters fit the first line with the
    // lead of 0; the 23rd word would pass 110.
    std::string words;
    for (int i = 0; i < 24; ++i) words += (i ? " " : "") + std::string("word");
    const std::string wrapped = comment(AsmSyntax::acme, "", words);
    EXPECT_EQ(wrapped.substr(0, wrapped.find('\n')).size(), 2 + 22 * 5 - 1);
    EXPECT_EQ(wrapped.substr(wrapped.find('\n') + 1), "; word word\n");
    // The lead counts: four blanks take one word off the first line.
    const std::string led = comment(AsmSyntax::acme, "    ", words);
    EXPECT_EQ(led.substr(led.find('\n') + 1), "    ; word word word\n");
    // A list item continues two blanks further in; other text at its indent.
    const std::string item = comment(AsmSyntax::acme, "", "  - " + words);
    EXPECT_EQ(item.substr(item.find('\n') + 1), ";     word word word\n");
    const std::string indented = comment(AsmSyntax::acme, "", "  " + words);
    EXPECT_EQ(indented.substr(indented.find('\n') + 1), ";   word word\n");
    // A word longer than a line stands on its own line.
    EXPECT_EQ(comment(AsmSyntax::acme, "", "a " + std::string(120, 'b') + " c"),
              "; a\n; " + std::string(120, 'b') + "\n; c\n");
}

TEST(ViewerSourceLines, CheckLines) {
    EXPECT_EQ(viewer_source_check(AsmSyntax::kickass, "* > $4000", "a \"b\"\nc"),
              ".errorif * > $4000, \"a 'b' c\"");
    EXPECT_EQ(viewer_source_check(AsmSyntax::acme, "(<t) != 0", "t's page"),
              "!if (<t) != 0 { !error \"t's page\" }");
}

TEST(ViewerSourceLines, DataLines) {
    auto lines = [](AsmSyntax syntax, std::vector<uint8_t> bytes, size_t per_line) {
        std::string out;
        viewer_source_bytes(out, syntax, bytes, per_line);
        return out;
    };
    EXPECT_EQ(lines(AsmSyntax::acme, std::vector<uint8_t>(1000, 0), 16), "    !fill 1000, 0\n");
    EXPECT_EQ(lines(AsmSyntax::kickass, std::vector<uint8_t>(8, 0), 16), "    .fill 8, 0\n");
    EXPECT_EQ(lines(AsmSyntax::acme, std::vector<uint8_t>(7, 0), 16),
              "    !byte $00,$00,$00,$00,$00,$00,$00\n");
    EXPECT_EQ(lines(AsmSyntax::kickass, {}, 16), "");
    EXPECT_EQ(lines(AsmSyntax::kickass, {1, 0xAB, 0xFF}, 2), "    .byte $01,$ab\n    .byte $ff\n");
    // Bytes a line: 1 to 20 stay; even counts below 42 halve; others give 16.
    const struct {
        size_t asked, line;
    } widths[] = {{40, 20}, {24, 12}, {7, 7}, {20, 20}, {1, 1}, {0, 16}, {21, 16}, {42, 16}, {64, 16}};
    const std::vector<uint8_t> many(100, 9);
    for (const auto& w : widths) {
        SCOPED_TRACE(w.asked);
        const std::string out = lines(AsmSyntax::acme, many, w.asked);
        EXPECT_EQ(out.find('\n'), 10 + 4 * w.line - 1);
    }
}

TEST(ViewerSourceLines, Operands) {
    const LabelMap labels{{"rti", "rti_"}, {"tab", "tab"}};
    struct Case {
        Operand operand;
        bool wide;
        const char* text;
    };
    const Case cases[] = {
        {Operand::none(), false, ""},
        {Operand::num(0x1D020), true, "$d020"},
        {Operand::num(0x10), true, "$0010"},
        {Operand::num(0x1234), false, "$34"},
        {Operand::num(-1), false, "$ff"},
        {Operand::label("rti"), false, "rti_"},
        {Operand::label("other"), false, "other"},
        {Operand::lo("rti"), false, "<rti_"},
        {Operand::hi("tab"), true, ">tab"},
        {Operand::off("tab", 0), true, "tab"},
        {Operand::off("tab", 250), true, "tab+250"},
        {Operand::off("tab", -3), true, "tab-3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(viewer_source_operand(labels, c.operand, c.wide), c.text) << operand_debug(c.operand);
}

TEST(ViewerSourceLines, AsciiFold) {
    EXPECT_EQ(ascii_fold("Hires 320 \xC3\x97 200 \xE2\x80\x94 a \xE2\x80\x93 b \xC2\xB7 c"),
              "Hires 320 x 200 - a - b - c");
    EXPECT_EQ(ascii_fold("\xE2\x80\x98q\xE2\x80\x99 \xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\xA6 \xE2\x96\xB8"),
              "'q' \"q\" ... >");
    EXPECT_EQ(ascii_fold("caf\xC3\xA9 \xF0\x9F\x98\x80"), "caf? ?");
    // Bytes that are no UTF-8 are one "?" each; the text after them is kept.
    EXPECT_EQ(ascii_fold("a\xFF" "b\xC3" "c\xE2\x80"), "a?b?c??");
    EXPECT_EQ(ascii_fold_char(U'\t'), "\t");
    EXPECT_EQ(ascii_fold_char(0x7F), "\x7F");
    EXPECT_EQ(ascii_fold_char(0xD7), "x");
    EXPECT_EQ(ascii_fold_char(0xE9), "?");
}

}  // namespace
}  // namespace zentaril
