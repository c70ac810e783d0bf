// The viewer source as text. KickAssembler can't be run here, so its dialect
// is checked against texts written out and checked by hand; the ACME texts
// are also built by the real ACME (viewer_source_peer_test.cpp).
#include "core/export/viewer_source.h"

#include <gtest/gtest.h>

#include "core/export/open_file.h"
#include "fake_solution.h"
#include "viewer_source_peer.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;
using M = AddrMode;

// A small program: the BASIC line, a code block with constants, forced
// sizes, undocumented opcodes and a byte table, and a data block with a
// page note and a row, whose name is also a code label elsewhere.
Program small_program() {
    // The origin $080D is decimal 2061, the number given to Block::basic further down, so the SYS
    // lands on the first instruction. The false leaves undocumented opcodes such as top, dop and
    // alr usable here. HeaderParts passes true and gets another .cpu line.
    Assembler a(0x080D, false);
    a.label("start");
    a.comment("the border");
    // Constants are declared in the middle of the code, but the export gathers them above the
    // first block, so the expected texts show border and zp before any address is set.
    a.equ("border", 2);
    a.equ("zp", 0xFB);
    // A label as an immediate operand: border is 2 and fits a byte, so the text says #border. A
    // larger value would be written as a low byte, #<(name).
    a.op("lda", M::Imm, Operand::label("border"));
    a.op_u16("sta", M::Abs, 0xD020);
    a.op("sta", M::Zp, Operand::label("zp"));
    // An absolute,x access to an address below $100. Left alone, an assembler could pick the
    // two-byte zero page form and shift everything after it by one byte, so the export must force
    // the size (lda.abs, lda+2).
    a.op_u16("lda", M::Absx, 0x0010);
    a.op("top", M::Abs, Operand::num(0x12));
    a.op("dop", M::Imm, Operand::num(0x12));
    a.op("alr", M::Imm, Operand::num(0x0F));
    a.label("loop");
    // The branch target is an address without a label. The code so far is 17 bytes, so the branch
    // sits at $080D + 17 = $081E and its target is $081C, which the export writes relative to the
    // branch itself as *-2. The size must be read before the op is added.
    a.op("bne", M::Rel, Operand::num(0x080D + int64_t(a.code().size()) - 2));
    a.op_label("jmp", M::Abs, "loop");
    // The space can't stand in an assembler name and becomes an underscore. The data block at
    // $0900 has the same name and keeps tab_le, so this label, at $0823, comes out as tab_le_2,
    // here and in the table that refers to it.
    a.label("tab le");
    a.comment("where the table is");
    // Three ways to put an address in a byte: its low byte, its high byte, and the label itself,
    // which doesn't fit and is cut to <(tab_le_2). The three bytes are $23, $08, $23 and end the
    // block at $0825.
    a.byte_table({Operand::lo("tab le"), Operand::hi("tab le"), Operand::label("tab le")});
    std::vector<Block> blocks;
    // The BASIC line takes 12 bytes, $0801-$080C: link, line number, SYS token, four digits, end
    // of line and the closing zero word. The code can therefore start right behind it at $080D.
    blocks.push_back(Block::basic(2061));
    blocks.push_back(std::move(*Block::code("the code", std::move(a))));
    Block data = Block::data(0x0900, "tab le", "the table", {1, 2, 3}, 16);
    // The note turns into the message of a build check that the table's low byte is zero. $0900
    // passes.
    data.note = "it must begin on a page";
    // The row covers the first two of the three bytes. They get their own comment and line, and
    // the third byte follows on a line of its own.
    blocks.push_back(std::move(data).with_rows({{2, "two bytes"}}));
    auto p = Program::link(std::move(blocks), {"nothing at all"});
    // EXPECT is used because gtest's ASSERT macros return without a value and so can't be used in
    // a function that returns a Program. The error text is read only when linking failed.
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error());
    return std::move(*p);
}

const Conversion& hires() {
    // Built on the first call and shared by the tests after that. The format and size supply the
    // "Hires bitmap, 320 x 200" of the first header line, while the code and data come from the
    // Program.
    static const Conversion c = conversion_of(Format::hires, 320, 200);
    return c;
}

std::string source(const Program& p, AsmSyntax syntax,
                   const std::optional<std::string>& file = "small.asm") {
    auto s = export_viewer_source(hires(), p, syntax, file);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
    // On failure the test is already marked as failed. An empty text is returned so that the error
    // isn't dereferenced as a value.
    return s ? *s : std::string();
}

// Checked line by line against KickAssembler's manual: BasicUpstart is its
// built-in macro, .errorif its check, .abs and .zp its operand sizes, and
// dop and top are its nop with an operand.
TEST(ViewerSource, KickAssemblerTextOfASmallProgram) {
    // The whole text is compared, so a change in header wording, spacing or line wrapping shows up
    // here. The overlap checks use > and not >=, because * after a block is the first free address
    // and may equal the next start: after the BASIC line it is exactly $080d. The free RAM list is
    // what the blocks leave over: code ends at $0825 and the table starts at $0900, which gives
    // $0826-$08FF.
    EXPECT_EQ(source(small_program(), AsmSyntax::kickass), R"(// Hires bitmap, 320 x 200: Zentaril viewer source for KickAssembler
// The viewer of Zentaril's "C64 program" export as source: assembled unchanged, it builds the same .prg, byte for
// byte.
//
// Machine: Shows the picture. LOAD and RUN it on any C64, PAL or NTSC (or an emulator).
//
// Build: java -jar KickAss.jar small.asm -o small.prg
//
// Memory map, loaded (each part at its fixed address; zeros between):
//   $0801-$080C  basic          the BASIC line: 10 SYS 2061
//   $080D-$0825  code           the code
//   $0900-$0902  tab_le         the table
// Free RAM (with $01 = $35: RAM under BASIC and the KERNAL; I/O at $D000-$DFFF; zero page below): $0200-$0800,
// $0826-$08FF, $0903-$CFFF, $E000-$FFFF.
//
// Entry: start ($080D), from the BASIC line: LOAD and RUN the .prg.
//
// What it uses and assumes:
//   - nothing at all
//
// Nothing is timed. The .errorif lines fail the build when a part grows into the next. Operand sizes are forced
// (.abs, .zp) where the assembler could choose another.

.cpu _6502

.label border = $02
.label zp = $fb

*= $0801 "basic"
    BasicUpstart(start)   // 10 SYS 2061
.errorif * > $080d, "basic runs into code at $080D"

*= $080d "code"
start:
    // the border
    lda #border
    sta $d020
    sta.zp zp
    lda.abs $0010,x
    nop.abs $0012
    nop #$12
    alr #$0f
loop:
    bne *-2
    jmp loop
tab_le_2:
    // where the table is
    .byte <tab_le_2,>tab_le_2,<(tab_le_2)
.errorif * > $0900, "code runs into tab_le at $0900"

*= $0900 "tab_le"
// the table
tab_le:
    .errorif (<tab_le) != 0, "it must begin on a page"
    // two bytes
    .byte $01,$02
    .byte $03
)");
}

// Opened again, the source is told apart from a data source by its first line.
TEST(ViewerSource, OpensAsAViewerSourceNotAPicture) {
    for (const AsmSyntax syntax : {AsmSyntax::kickass, AsmSyntax::acme}) {
        const std::string text = source(small_program(), syntax);
        // The opener takes raw bytes, so the characters are viewed as uint8_t without a copy. The
        // text has to outlive the span.
        const auto opened = open_picture_file(
            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), "small.asm");
        // This must stop the test on failure, since error() on the next line may be read only when
        // opening was refused.
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text(),
                  "This is a viewer program's source (Zentaril's Viewer source export): open the "
                  "picture's project, its PNG or its data instead.");
    }
}

TEST(ViewerSource, AcmeBodyOfASmallProgram) {
    const Program p = small_program();
    const std::string text = source(p, AsmSyntax::acme);
    // The header is skipped by cutting at the !cpu line, and the raw string starts with a line
    // break to match the one searched for. ACME gets the BASIC line as bytes with the digits 2061
    // fixed, where BasicUpstart takes the label, so the text ends with a check that start still is
    // $080d. Sizes are +1 for zero page and +2 for absolute; top and dop keep their own names and
    // need neither, and alr is called asr.
    EXPECT_EQ(text.substr(text.find("\n    !cpu")), R"(
    !cpu 6510

border = $02
zp = $fb

* = $0801
    !word basic_next   ; 10 SYS 2061
    !word 10
    !byte $9e
    !text "2061"
    !byte 0
basic_next
    !word 0
!if * > $080d { !error "basic runs into code at $080D" }

* = $080d
start
    ; the border
    lda #border
    sta $d020
    sta+1 zp
    lda+2 $0010,x
    top $0012
    dop #$12
    asr #$0f
loop
    bne *-2
    jmp loop
tab_le_2
    ; where the table is
    !byte <tab_le_2,>tab_le_2,<(tab_le_2)
!if * > $0900 { !error "code runs into tab_le at $0900" }

* = $0900
; the table
tab_le
    !if (<tab_le) != 0 { !error "it must begin on a page" }
    ; two bytes
    !byte $01,$02
    !byte $03

!if start != $080d { !error "the BASIC line's SYS 2061 must be start's address" }
)");
    // The text above shows the form; this compares what the real assembler makes of it with the
    // program's own bytes.
    expect_acme_rebuilds(text, p.prg());
}

TEST(ViewerSource, BuildLineNamesTheChosenFileSafely) {
    struct Case {
        std::optional<std::string> file;
        const char* kickass;
        const char* acme;
    };
    // The directory goes, with either slash, and an empty name falls back to viewer.asm. The last
    // extension is swapped for .prg, so x+y_1-2.viewer.asm gives x+y_1-2.viewer.prg, and a name
    // without one gets it added. Plain names stay bare and a name with just spaces added gets
    // double quotes. Other characters call for single quotes, in which a quote itself is written
    // as '\'': close, escaped quote, reopen.
    const Case cases[] = {
        {std::nullopt, "java -jar KickAss.jar viewer.asm -o viewer.prg",
         "acme -f cbm -o viewer.prg --strict-segments viewer.asm"},
        {"C:\\pics\\My Picture.ASM", "java -jar KickAss.jar \"My Picture.ASM\" -o \"My Picture.prg\"",
         "acme -f cbm -o \"My Picture.prg\" --strict-segments \"My Picture.ASM\""},
        {"out/pic", "java -jar KickAss.jar pic -o pic.prg",
         "acme -f cbm -o pic.prg --strict-segments pic"},
        {"out/", "java -jar KickAss.jar viewer.asm -o viewer.prg",
         "acme -f cbm -o viewer.prg --strict-segments viewer.asm"},
        {"x+y_1-2.viewer.asm", "java -jar KickAss.jar x+y_1-2.viewer.asm -o x+y_1-2.viewer.prg",
         "acme -f cbm -o x+y_1-2.viewer.prg --strict-segments x+y_1-2.viewer.asm"},
        // Anything a shell would act on is quoted away.
        {"/tmp/a;rm -rf ~.asm", "java -jar KickAss.jar 'a;rm -rf ~.asm' -o 'a;rm -rf ~.prg'",
         "acme -f cbm -o 'a;rm -rf ~.prg' --strict-segments 'a;rm -rf ~.asm'"},
        {"it's $(id).asm", "java -jar KickAss.jar 'it'\\''s $(id).asm' -o 'it'\\''s $(id).prg'",
         "acme -f cbm -o 'it'\\''s $(id).prg' --strict-segments 'it'\\''s $(id).asm'"},
        {"*.asm", "java -jar KickAss.jar '*.asm' -o '*.prg'",
         "acme -f cbm -o '*.prg' --strict-segments '*.asm'"},
        // A letter beyond ASCII stays as the file's name has it, inside the
        // quotes: the rest of the source is folded to ASCII, not the names.
        {"Bild_\xC3\xA4.asm", "java -jar KickAss.jar 'Bild_\xC3\xA4.asm' -o 'Bild_\xC3\xA4.prg'",
         "acme -f cbm -o 'Bild_\xC3\xA4.prg' --strict-segments 'Bild_\xC3\xA4.asm'"},
    };
    const Program p = small_program();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.value_or("no file"));
        // The line breaks at both ends make the match cover the whole line, so extra text after
        // the command fails too.
        EXPECT_NE(source(p, AsmSyntax::kickass, c.file).find(fmt::format("\n// Build: {}\n", c.kickass)),
                  std::string::npos);
        EXPECT_NE(source(p, AsmSyntax::acme, c.file).find(fmt::format("\n; Build: {}\n", c.acme)),
                  std::string::npos);
    }
}

// A program of one code block whose items are the given calls.
Program one_block(const std::function<void(Assembler&)>& items, bool documented_only = false) {
    Assembler a(0x080D, documented_only);
    // The label must stand at $080D, where SYS 2061 jumps: the export refuses a program without a
    // label there. It is also the anchor the instruction tests search for.
    a.label("start");
    items(a);
    std::vector<Block> blocks;
    blocks.push_back(Block::basic(2061));
    blocks.push_back(std::move(*Block::code("the code", std::move(a))));
    return std::move(*Program::link(std::move(blocks), {}));
}

TEST(ViewerSource, InstructionLines) {
    struct Case {
        const char* name;
        std::function<void(Assembler&)> items;
        const char* kickass;
        const char* acme;
    };
    // The size is forced just where the assembler has a choice it could get wrong. lda $0010,x has
    // a zero page twin and is marked, but lda $0010,y and jmp $0010 have none and stay plain. ldx
    // does have a zero page,y form, so it is marked.
    const Case cases[] = {
        {"lda Absx $10", [](Assembler& a) { a.op_u16("lda", M::Absx, 0x10); }, "lda.abs $0010,x",
         "lda+2 $0010,x"},
        {"ldx Absy $10", [](Assembler& a) { a.op_u16("ldx", M::Absy, 0x10); }, "ldx.abs $0010,y",
         "ldx+2 $0010,y"},
        {"lda Absy $10 (no zero page y)", [](Assembler& a) { a.op_u16("lda", M::Absy, 0x10); },
         "lda $0010,y", "lda $0010,y"},
        {"jmp $0010", [](Assembler& a) { a.op_u16("jmp", M::Abs, 0x10); }, "jmp $0010",
         "jmp $0010"},
        {"sta $D0", [](Assembler& a) { a.op_u16("sta", M::Abs, 0xD0); }, "sta.abs $00d0",
         "sta+2 $00d0"},
        {"sta $D020", [](Assembler& a) { a.op_u16("sta", M::Abs, 0xD020); }, "sta $d020",
         "sta $d020"},
        {"sta Zp label",
         [](Assembler& a) {
             // A zero page operand given by name is forced, while the plain number $02 in the next
             // case shows its size by its two digits.
             a.equ("p", 2);
             a.op("sta", M::Zp, Operand::label("p"));
         },
         "sta.zp p", "sta+1 p"},
        {"sta Zp 2", [](Assembler& a) { a.op_u8("sta", M::Zp, 2); }, "sta $02", "sta $02"},
        {"lda Indy label",
         [](Assembler& a) {
             // Indirect indexed addressing exists with a zero page pointer only, so a label needs
             // no size mark here.
             a.equ("p", 0xFB);
             a.op("lda", M::Indy, Operand::label("p"));
         },
         "lda (p),y", "lda (p),y"},
        {"lda Indx 2", [](Assembler& a) { a.op_u8("lda", M::Indx, 2); }, "lda ($02,x)",
         "lda ($02,x)"},
        {"jmp Ind", [](Assembler& a) { a.op_u16("jmp", M::Ind, 0xFFFC); }, "jmp ($fffc)",
         "jmp ($fffc)"},
        {"lda #label of $4000",
         [](Assembler& a) {
             // $4000 doesn't fit an immediate byte, so the label is wrapped to take its low byte,
             // $00. The next case, $40, fits and stays a bare name.
             a.equ("far", 0x4000);
             a.op("lda", M::Imm, Operand::label("far"));
         },
         "lda #<(far)", "lda #<(far)"},
        {"lda #label of $40",
         [](Assembler& a) {
             a.equ("near", 0x40);
             a.op("lda", M::Imm, Operand::label("near"));
         },
         "lda #near", "lda #near"},
        {"lda #<, #>",
         [](Assembler& a) {
             a.op("lda", M::Imm, Operand::lo("start"));
             a.op("ldx", M::Imm, Operand::hi("start"));
         },
         "lda #<start\n    ldx #>start", "lda #<start\n    ldx #>start"},
        {"lda #offset", [](Assembler& a) { a.op("lda", M::Imm, Operand::off("start", 1)); },
         "lda #<(start+1)", "lda #<(start+1)"},
        {"branch 5 back",
         [](Assembler& a) { a.op("bne", M::Rel, Operand::num(0x080D - 5)); }, "bne *-5",
         "bne *-5"},
        {"branch to itself", [](Assembler& a) { a.op("bcc", M::Rel, Operand::num(0x080D)); },
         "bcc *+0", "bcc *+0"},
        {"byte table",
         [](Assembler& a) {
             // 300 is $12C, and a table entry keeps its low byte, $2c. The label and its lo() give
             // the same byte, $0D, but are written differently.
             a.byte_table({Operand::label("start"), Operand::lo("start"), Operand::num(300)});
         },
         ".byte <(start),<start,$2c", "!byte <(start),<start,$2c"},
        {"dop and top",
         [](Assembler& a) {
             // KickAssembler's text calls both nop, so the operand size is what keeps the two
             // apart: .abs stops $0012,x from shrinking to zero page. ACME's text has a name for
             // each and needs no mark.
             a.op("dop", M::Zpx, Operand::num(0x12));
             a.op("top", M::Absx, Operand::num(0x12));
         },
         "nop $12,x\n    nop.abs $0012,x", "dop $12,x\n    top $0012,x"},
        {"alr and asl A",
         [](Assembler& a) {
             a.op("alr", M::Imm, Operand::num(1));
             a.op("asl", M::Acc, Operand::none());
         },
         "alr #$01\n    asl", "asr #$01\n    asl"},
        {"align",
         [](Assembler& a) { a.align(256); }, ".align $100", "!align $ff, 0, 0"},
        {"page checks",
         [](Assembler& a) {
             // The align moves page from $080D to $0900, so the checks below hold and ACME can
             // build the text. After the nop, * is $0901. With false a check compares page with *,
             // with true with *-1, the last byte written. Double quotes in a message become single
             // ones, as they would end the string.
             a.align(256);
             a.label("page");
             a.op("nop", M::Imp, Operand::none());
             a.check_branch_page("page", false, "why");
             a.check_branch_page("page", true, "why \"not\"");
             a.check_table_page("page", "on a page");
         },
         ".align $100\npage:\n    nop\n"
         "    .errorif (>page) != (>(*)), \"why\"\n"
         "    .errorif (>page) != (>(*-1)), \"why 'not'\"\n"
         "    .errorif (<page) != 0, \"on a page\"",
         "!align $ff, 0, 0\npage\n    nop\n"
         "    !if (>page) != (>(*)) { !error \"why\" }\n"
         "    !if (>page) != (>(*-1)) { !error \"why 'not'\" }\n"
         "    !if (<page) != 0 { !error \"on a page\" }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The calls are run afresh for each program, three times per case, so the lambdas must
        // give the same items every time.
        const std::string kick = source(one_block(c.items), AsmSyntax::kickass);
        const std::string acme = source(one_block(c.items), AsmSyntax::acme);
        // The match begins at the start label and ends with a line break: nothing may come between
        // label and instruction. Cases with a constant still pass, because constants are printed
        // further up.
        EXPECT_NE(kick.find(fmt::format("\nstart:\n    {}\n", c.kickass)), std::string::npos) << kick;
        EXPECT_NE(acme.find(fmt::format("\nstart\n    {}\n", c.acme)), std::string::npos) << acme;
        expect_acme_rebuilds(acme, one_block(c.items).prg());
    }
}

TEST(ViewerSource, CommentsAndLabelsSpacing) {
    const Program p = one_block([](Assembler& a) {
        a.comment("first");  // right after the label: no empty line
        a.op("nop", M::Imp, Operand::none());
        // A comment after an instruction opens a new paragraph and gets an empty line above it;
        // the one that follows it directly doesn't.
        a.comment("after an instruction");
        a.comment("after a comment");
        // The constant itself is printed at the top, yet it still parts the comments around it:
        // the next one gets an empty line.
        a.equ("c", 1);
        a.comment("after a constant");
        a.label("l");
        a.comment("after a label");
    });
    const std::string text = source(p, AsmSyntax::acme);
    EXPECT_NE(text.find("\nstart\n    ; first\n    nop\n\n    ; after an instruction\n"
                        "    ; after a comment\n\n    ; after a constant\nl\n    ; after a label\n"),
              std::string::npos)
        << text;
}

TEST(ViewerSource, HeaderParts) {
    Program p = one_block(
        [](Assembler& a) {
            // The comment starts with "timed", and the header expected below warns against editing
            // timed code. small_program has no such comment, and its header says "Nothing is
            // timed."
            a.comment("timed: lands on line 50");
            a.op("nop", M::Imp, Operand::none());
        },
        true);
    // The ranges are given out of order to show the sorting: by start, then end, then text, so a
    // comes before b and both before the longer range from $0200. Together they cover the RAM
    // outside the program, which empties the free list. The line break in a note becomes a space,
    // and the dash and times sign are folded to - and x.
    p.set_notes({{0xFFFE, 0xFFFF, "irq"}, {0x0200, 0xCFFF, "all of it\nreally"},
                 {0x0200, 0x0300, "b"}, {0x0200, 0x0300, "a"}, {0xE000, 0xFFFD, "the rest"}},
                "the colours \xE2\x80\x94 all \xC3\x97 2");
    const std::string text = source(p, AsmSyntax::kickass);
    // Each part is searched for on its own, so a failure names the missing one. Their order in the
    // header isn't checked here.
    for (const char* part : {
             "\n//\n// Per picture: the colours - all x 2.\n//\n",
             "\n// Written at run time:\n//   $0200-$0300  a\n//   $0200-$0300  b\n"
             "//   $0200-$CFFF  all of it really\n//   $E000-$FFFD  the rest\n"
             "//   $FFFE-$FFFF  irq\n",
             // Nothing is left: the list is empty between the colon and the full stop.
             "zero page below): .\n",
             "\n// What it uses and assumes:\n//\n",
             "// Code marked cycle-exact counts cycles, and code marked timed must land on its raster "
             "lines: don't edit it, or\n// move it across a page. The .errorif lines fail",
             "\n.cpu _6502NoIllegals   // documented opcodes only: a 65816 runs the others as other "
             "instructions\n",
         })
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n---\n" << text;
    // The ACME header differs in the processor name, the wording of the build checks and the size
    // marks, so these are looked at separately.
    const std::string acme = source(p, AsmSyntax::acme);
    EXPECT_NE(acme.find("\n    !cpu 6502   ; documented opcodes only: a 65816 runs the others as "
                        "other instructions\n"),
              std::string::npos);
    EXPECT_NE(acme.find("The !if ... !error lines fail"), std::string::npos);
    EXPECT_NE(acme.find("forced (+2, +1)"), std::string::npos);
}

TEST(ViewerSource, SegmentsMakeNumberedPieces) {
    Assembler a(0x080D, false);
    a.label("start");
    // far is defined further down in the other piece, so this jump needs its address filled in
    // later.
    a.op_label("jmp", M::Abs, "far");
    a.segment("the kernels\nfar up", 0x1000);
    // The block's bytes must run on without a gap, so the space up to the new segment is padded by
    // hand: from $0810 to $1000 is $7F0, or 2032 zeros. They don't appear in the text, where the
    // first piece ends at $080F and the second sets its own address.
    a.bytes(std::vector<uint8_t>(size_t(0x1000 - a.here()), 0));
    a.label("far");
    a.op_label("jmp", M::Abs, "start");
    std::vector<Block> blocks;
    blocks.push_back(Block::basic(2061));
    blocks.push_back(std::move(*Block::code("the start", std::move(a))));
    const Program p = *Program::link(std::move(blocks), {});
    const std::string kick = source(p, AsmSyntax::kickass);
    EXPECT_NE(kick.find("//   $080D-$080F  code           the start\n"
                        "//   $1000-$1002  code           the kernels far up\n"),
              std::string::npos)
        << kick;
    // Both pieces are called code in the map and in the overlap check, but the second gets the
    // segment name "code 2" to tell them apart.
    EXPECT_NE(kick.find("\n*= $080d \"code\"\nstart:\n    jmp far\n"
                        ".errorif * > $1000, \"code runs into code at $1000\"\n\n"
                        "*= $1000 \"code 2\"\nfar:\n    jmp start\n"),
              std::string::npos)
        << kick;
    // This also shows that the zeros the assembler puts between the pieces equal the padding in
    // the program.
    expect_acme_rebuilds(source(p, AsmSyntax::acme), p.prg());
}

TEST(ViewerSource, Failures) {
    const Program p = small_program();
    // The same refusal is expected with and without a file name: the syntax alone decides it.
    for (const std::optional<std::string>& file : {std::optional<std::string>(), std::optional<std::string>("x.asm")})
        EXPECT_EQ(export_viewer_source(hires(), p, AsmSyntax::ca65, file).error(),
                  "The viewer source is for KickAssembler or ACME: the assemblers it is checked "
                  "with, byte for byte (64tass and ca65 aren't).");

    // No label where the BASIC line jumps.
    std::vector<Block> blocks;
    // 2064 is $0810, the address of the second code block. The first one, at $080D, is empty.
    blocks.push_back(Block::basic(2064));
    blocks.push_back(std::move(*Block::code("c", Assembler(0x080D, false))));
    Assembler at(0x0810, false);
    at.op("rts", M::Imp, Operand::none());
    // Placed behind the one-byte rts, this label is at $0811, one too far to serve as the entry.
    at.label("after");
    blocks.push_back(std::move(*Block::code("d", std::move(at))));
    const Program unlabelled = *Program::link(std::move(blocks), {});
    EXPECT_EQ(export_viewer_source(hires(), unlabelled, AsmSyntax::acme, std::nullopt).error(),
              "no label at the program's start ($0810)");

    // An operand naming a label the block doesn't have: the block is put
    // together by hand, as no generator can make it.
    Assembler broken(0x080D, false);
    broken.label("start");
    broken.op_label("jmp", M::Abs, "nowhere");
    // The bytes are copied out first, since the assembler is moved into the same block below and
    // can't be read after that.
    std::vector<uint8_t> bytes = broken.code();
    std::vector<Block> bad;
    bad.push_back(Block::basic(2061));
    // Filling the Block directly goes round Block::code. Linking accepts it, so the unknown name
    // comes to light in the export, when the jmp is to be written as text.
    bad.push_back(Block{"code", "c", std::nullopt, 0x080D, Block::Code{std::move(broken), std::move(bytes)}});
    const Program missing = *Program::link(std::move(bad), {});
    EXPECT_EQ(export_viewer_source(hires(), missing, AsmSyntax::kickass, std::nullopt).error(),
              "no label nowhere");
}

}  // namespace
}  // namespace zentaril
