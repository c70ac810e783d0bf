/*
 * Checks that read_data_source turns assembly text back into a layout name and bytes, and that it
 * refuses what it can't read. The tests go through read, which flattens the result into one
 * struct, so a table of cases can compare data, layout and error directly. The last test runs real
 * assemblers over the same source and compares their output files with the bytes read.
 */
#include "core/export/data_source_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64_file_bytes.h"
#include "peer_tools.h"

namespace zentaril {
namespace {

using testing::text_bytes;

// An empty error means success. An empty layout is no sign of failure, since "plain" and a missing
// name both give one.
struct Read {
    std::vector<uint8_t> data;
    std::string layout;
    std::string error;
};

Read read(const std::string& text) {
    const auto source = read_data_source(text_bytes(text));
    if (!source) return {{}, {}, source.error()};
    return {source->data, source->layout, {}};
}

TEST(ReadDataSource, ReadsTheLayoutAndTheByteLinesOfEachDialect) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<uint8_t> data;
        std::string layout;
    };
    // Bytes come from lines that begin with a directive, so the 9 behind a label is left out, as
    // are .word and the origin line. An item ends at either comment sign, whatever the dialect.
    // The line that holds the layout key gives no bytes even when it starts with a directive: 5 is
    // dropped and 6 kept. The first layout line wins. Leading zeros are harmless: $0FF is 255 and
    // 007 is 7.
    const Case cases[] = {
        {"KickAssembler", "// Zentaril layout: spr-3x2\nsprites:\n    .byte $01, $02\n    // glyph 0\n    .byte 3\n",
         {1, 2, 3}, "spr-3x2"},
        {"ACME", "; Zentaril layout: koala\nbitmap\n    !byte $ff,$0A\n", {255, 10}, "koala"},
        {"64tass / ca65", "; Zentaril layout: plain\r\nbitmap:\r\n\t.byte 0, 1\r\n", {0, 1}, ""},
        {"the short directive and signs", "; Zentaril layout: x\n!by $01, 2\n!by $+ff, +7, $0FF, 007\n",
         {1, 2, 255, 7, 255, 7}, "x"},
        {"a last line without a line feed", ";Zentaril layout:\n!byte 4", {4}, ""},
        {"a label and a directive on one line", "; Zentaril layout: a\nlabel: .byte 9\n.byte 1\n", {1}, "a"},
        {"comments after the items", "; Zentaril layout: a\n.byte 1 ; 2\n.byte 3 // 4\n", {1, 3}, "a"},
        {"the key in a data line's comment", ".byte 5 ; Zentaril layout: hires\n.byte 6\n", {6}, "hires"},
        {"a second layout line", "; Zentaril layout: first\n; Zentaril layout: second\n.byte 1\n", {1}, "first"},
        {"no data lines", "; Zentaril layout: koala\n", {}, "koala"},
        {"other directives and white space", "\u3000; Zentaril layout:\u00a0koala \n  .word 1\n * = $1000\n .byte 2\n",
         {2}, "koala"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read(c.text);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.layout, c.layout);
    }
}

TEST(ReadDataSource, RefusesWithTheItemOrTheReason) {
    // Put before the bad items so that the missing layout can't be the reason for the refusal.
    const std::string layout = "; Zentaril layout: plain\n";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // The message quotes the item as written. After a trailing comma or a bare directive the item
    // is empty, so the message ends after the colon and space. Values are refused, not wrapped:
    // 256 doesn't become 0, nor -1 become 255. The bytes ff fe aren't valid UTF-8, which refuses
    // the source despite its layout line.
    const Case cases[] = {
        {"hex above a byte", layout + ".byte $100\n", "The source has a byte Zentaril can't read: $100"},
        {"decimal above a byte", layout + ".byte 1, 256\n", "The source has a byte Zentaril can't read: 256"},
        {"minus", layout + "!byte -1\n", "The source has a byte Zentaril can't read: -1"},
        {"0x form", layout + "!byte 0x10\n", "The source has a byte Zentaril can't read: 0x10"},
        {"binary form", layout + "!by %101\n", "The source has a byte Zentaril can't read: %101"},
        {"trailing comma", layout + ".byte 1,\n", "The source has a byte Zentaril can't read: "},
        {"nothing after the directive", layout + ".byte\n", "The source has a byte Zentaril can't read: "},
        {"two signs", layout + ".byte ++1\n", "The source has a byte Zentaril can't read: ++1"},
        {"no layout line", ".byte 1\n", "Not a Zentaril assembly source (it has no \"Zentaril layout\" line)."},
        {"not text", std::string("; Zentaril layout: a\n\xff\xfe"), "The source isn't text."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.text).error, c.error);
    }
}

// The assemblers take the same hand-written sources to the same bytes (in
// the forms they know: neither takes a "+" before a number's digits).
TEST(ReadDataSource, ReadsWhatAcmeAnd64tassAssemble) {
    // Gives 4 + 2 + 17 = 23 bytes; the 9 is in a comment and must not count. The leading line feed
    // ends the layout line that is put before it.
    const std::string body = "\n        * = $1000\nstart\n        !byte $01, 2, $ff, 7\n        !by $0FF, 007 ; 9\n"
                             "        !byte 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n";
    const std::string tass = "\n        * = $1000\nstart\n        .byte $01, 2, $ff, 7\n        .byte $0FF, 007 ; 9\n"
                             "        .byte 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n";
    struct Peer {
        const char* program;
        std::string source;
        std::string command;
    };
    // Both commands write the bare bytes without a load address, as the reader returns them. To
    // the assemblers the layout line is just a comment.
    const Peer peers[] = {
        {"acme", "; Zentaril layout: plain" + body, "acme -f plain -o out.bin in.asm"},
        {"64tass", "; Zentaril layout: plain" + tass, "64tass --nostart -o out.bin in.asm"},
    };
    for (const Peer& p : peers) {
        SCOPED_TRACE(p.program);
        // An assembler that isn't installed is passed over, and the other is still compared.
        if (!testing::have_program(p.program)) continue;
        testing::TempDir dir;
        testing::write_text(dir / "in.asm", p.source);
        ASSERT_EQ(testing::run("cd '" + dir.path.string() + "' && " + p.command + " > log.txt"), 0)
            << testing::read_text(dir / "log.txt");
        const Read r = read(p.source);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.data, testing::read_bytes(dir / "out.bin"));
        // The fixed count makes sure that the two sides don't agree on too few bytes.
        EXPECT_EQ(r.data.size(), 23u);
    }
}

}  // namespace
}  // namespace zentaril
