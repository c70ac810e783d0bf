// The probe checked on hand-written programs, assembled by ACME: colour
// splits in the middle of a line, a bitmap base switched between two
// g-accesses, a scroll change, and the borders of the 38-column, 24-row
// window. The expected pictures are worked out from the programs' data and
// the cycles the recorder saw, by the timing convention of vic_probe.h.
#include "core/prg/vic_probe.h"

#include <gtest/gtest.h>

#include "peer_tools.h"

namespace zentaril::testing {
namespace {

// The BASIC line, and two macros the programs share: +setup blanks the
// screen, selects VIC bank 1 and sets $D018, $D016, $D020 and then $D011;
// +split waits for a raster line, idles `nops` nops and stores a value.
constexpr std::string_view prelude = R"(
!macro setup .d018, .d016, .d020, .d011 {
    sei
    lda #$0b
    sta $d011
    lda $dd00
    and #$fc
    ora #$02
    sta $dd00
    lda #.d018
    sta $d018
    lda #.d016
    sta $d016
    lda #.d020
    sta $d020
    lda #.d011
    sta $d011
}
!macro split .line, .nops, .value, .register {
    lda #.line
-   cmp $d012
    bne -
    !if .nops > 0 { !for .i, 1, .nops { nop } }
    lda #.value
    sta .register
}
* = $0801
!byte $0b,$08,$0a,$00,$9e,$32,$30,$36,$31,$00,$00,$00
* = $080d
)";

// Colour splits: the background turns red mid-line at raster line 100 and
// blue at 150, back to black at line 20; multicolor bitmap of all zero bits
// (the background everywhere), 38 columns and 24 rows with a green border.
constexpr std::string_view splits_source = R"(
    +setup $78, $10, 5, $33
loop
    +split 20, 0, 0, $d021
    +split 100, 10, 2, $d021
    +split 150, 7, 6, $d021
    jmp loop
)";

// Fetches: a hires bitmap at $6000 and another at $4000 whose last rows are
// the screen at $5C00; at line 120 the VIC switches to the $4000 bitmap
// mid-line, at 160 the picture scrolls 4 pixels right mid-line; line 20
// puts both back.
constexpr std::string_view fetches_source = R"(
    +setup $78, $08, 0, $3b
loop
    +split 20, 0, $78, $d018
    lda #$08
    sta $d016
    +split 120, 8, $70, $d018
    +split 160, 11, $0c, $d016
    jmp loop
* = $4000
!for i, 0, 7167 { !byte (i * 7 + 3) & $ff }
* = $5c00
!for i, 0, 999 { !byte (i * 13 + 1) & $ff }
* = $6000
!for i, 0, 7999 { !byte (i * 5 + 11) & $ff }
)";

class VicProbe : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_program("acme")) GTEST_SKIP() << "ACME is not installed";
    }
    // The program ACME makes of the source.
    std::vector<uint8_t> assemble(std::string_view body) {
        write_text(dir / "p.a", std::string(prelude) + std::string(body));
        const std::string prg = (dir / "p.prg").string();
        const std::string log = (dir / "acme.txt").string();
        EXPECT_EQ(run(fmt::format("acme -f cbm -o '{}' '{}' > '{}'", prg,
                                  (dir / "p.a").string(), log)),
                  0);
        EXPECT_EQ(read_text(log), "");  // no warnings either
        return read_bytes(prg);
    }
    TempDir dir;
};

// A recorded run to the end of `frame`: the probe's picture of the frame,
// and what the expected pictures are worked out from.
struct RecordedRun {
    Emulator emu;
    VicRecorder recorder;
    Result<ProbePicture> picture;
    uint64_t cpl;    // cycles a line
    uint64_t first;  // the frame's first absolute line
    RecordedRun(const std::vector<uint8_t>& prg, bool ntsc, uint64_t frame)
        : emu(ntsc),
          cpl(emu.standard().cycles_per_line),
          first(frame * emu.standard().lines) {
        emu.set_observer(&recorder);
        EXPECT_TRUE(emu.load_prg(prg));
        while (emu.now() < (frame + 1) * emu.standard().frame_cycles())
            if (!emu.step()) break;
        picture = rebuild_frame(emu, recorder, frame);
    }
    // A register's value as of phi2 cycle `at` (writes before it).
    [[nodiscard]] uint8_t reg_at(uint16_t address, uint64_t at, uint8_t reset) const {
        uint8_t value = reset;
        for (const VicWrite& w : recorder.writes)
            if (w.address == address && w.phi2 < at) value = w.value;
        return value;
    }
    // The cycle within its line of the last write to `address` in `line`.
    [[nodiscard]] std::optional<uint64_t> write_cycle(uint16_t address, uint64_t line) const {
        std::optional<uint64_t> cycle;
        const uint64_t cpl = emu.standard().cycles_per_line;
        for (const VicWrite& w : recorder.writes)
            if (w.address == address && w.phi2 / cpl == line) cycle = w.phi2 % cpl;
        return cycle;
    }
};

TEST_F(VicProbe, ColourSplitsMidLineAndTheBorders) {
    const auto prg = assemble(splits_source);
    for (const bool ntsc : {false, true}) {
        SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
        const RecordedRun seen(prg, ntsc, 3);
        const auto& picture = seen.picture;
        ASSERT_TRUE(picture) << picture.error();
        const uint64_t cpl = seen.cpl;
        const uint64_t first = seen.first;
        // The splits must fall inside the lines' pixels to test anything.
        for (const uint64_t r : {100u, 150u}) {
            const auto c = seen.write_cycle(0xD021, first + r);
            ASSERT_TRUE(c) << r;
            EXPECT_GT(*c, 17u);
            EXPECT_LT(*c, 16u + 38);
        }
        size_t changed = 0;
        for (size_t y = 0; y < 200; ++y) {
            const uint64_t r = 51 + y;
            for (size_t x = 0; x < 320; ++x) {
                const bool border = x < 7 || x >= 311 || r < 55 || r > 246;
                const uint64_t at = (first + r) * cpl + 16 + x / 8;
                const uint8_t expected = border ? 5 : seen.reg_at(0xD021, at, 0) & 0x0F;
                ASSERT_EQ(picture->at(x, y), expected) << x << ", " << y;
                changed += !border && x > 7 && picture->at(x, y) != picture->at(x - 1, y);
            }
        }
        EXPECT_EQ(changed, 2u);  // one split in line 100, one in line 150
    }
}

TEST_F(VicProbe, FetchesTakeTheirBaseAndPixelsTheirScrollAtTheirCycle) {
    const auto prg = assemble(fetches_source);
    for (const bool ntsc : {false, true}) {
        SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
        const RecordedRun seen(prg, ntsc, 2);
        const auto& picture = seen.picture;
        ASSERT_TRUE(picture) << picture.error();
        const uint64_t cpl = seen.cpl;
        const uint64_t first = seen.first;
        ASSERT_TRUE(seen.write_cycle(0xD018, first + 120));
        ASSERT_TRUE(seen.write_cycle(0xD016, first + 160));
        const auto ram = seen.emu.ram();
        for (size_t y = 0; y < 200; ++y) {
            const uint64_t start = (first + 51 + y) * cpl;
            for (size_t x = 0; x < 320; ++x) {
                const int s = int(x) - (seen.reg_at(0xD016, start + 16 + x / 8, 0) & 7);
                uint8_t expected = 0;  // $D021 stays black
                if (s >= 0) {
                    const size_t cell = (y / 8) * 40 + size_t(s) / 8;
                    const bool upper = seen.reg_at(0xD018, start + 15 + size_t(s) / 8, 0) & 0x08;
                    const uint8_t g = ram[(upper ? 0x6000 : 0x4000) + cell * 8 + y % 8];
                    const uint8_t screen = ram[0x5C00 + cell];
                    expected = (g >> (7 - s % 8) & 1) ? screen >> 4 : screen & 0x0F;
                }
                ASSERT_EQ(picture->at(x, y), expected) << x << ", " << y;
            }
        }
    }
}

// Sprites over a black hires bitmap: sprite 0 hires at X 124, sprite 1
// multicolor 8 pixels to its right under it, both from line 71; sprite 2
// hires at X 300 (bit 2 of $D010) from line 151. Their blocks are 16, 17
// and 18, 21 rows of the same 3 bytes each.
constexpr std::string_view sprites_source = R"(
    +setup $78, $08, 5, $3b
    ldx #0
-   lda table,x
    sta $d000,x
    inx
    cpx #$30
    bne -
    lda #16
    sta $5ff8
    lda #17
    sta $5ff9
    lda #18
    sta $5ffa
loop
    jmp loop
table
    !byte 124, 70, 132, 70, 44, 150, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    !byte $04, $3b, 0, 0, 0, $07, $08, 0, $78, 0, 0, 0, $02, 0, 0, 0
    !byte 5, 0, 0, 0, 0, 3, 4, 1, 2, 7, 0, 0, 0, 0, 0, 0
* = $4400
!for i, 0, 20 { !byte $f0, $0f, $aa }
!byte 0
!for i, 0, 20 { !byte $1b, $e4, $55 }
!byte 0
!for i, 0, 20 { !byte $81, $00, $01 }
!byte 0
)";

TEST_F(VicProbe, SpritesInFrontByNumberHiresAndMulticolor) {
    const auto prg = assemble(sprites_source);
    const std::array<std::array<uint8_t, 3>, 3> rows{{{0xF0, 0x0F, 0xAA}, {0x1B, 0xE4, 0x55},
                                                      {0x81, 0x00, 0x01}}};
    const int xs[] = {124, 132, 300}, first_rows[] = {20, 20, 100};
    const uint8_t own[] = {1, 2, 7};
    for (const bool ntsc : {false, true}) {
        SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
        const RecordedRun seen(prg, ntsc, 2);
        ASSERT_TRUE(seen.picture) << seen.picture.error();
        size_t sprite_pixels = 0;
        for (size_t y = 0; y < 200; ++y)
            for (size_t x = 0; x < 320; ++x) {
                uint8_t expected = 0;
                for (int i = 2; i >= 0; --i) {  // sprite 0 drawn last: in front
                    const int dx = int(x) + 24 - xs[i], dy = int(y) - first_rows[i];
                    if (dx < 0 || dx >= 24 || dy < 0 || dy >= 21) continue;
                    const uint8_t b = rows[size_t(i)][size_t(dx) / 8];
                    if (i == 1) {
                        const unsigned pair = (b >> (6 - 2 * ((dx % 8) / 2))) & 3;
                        if (pair) expected = pair == 1 ? 3 : pair == 2 ? own[1] : 4;
                    } else if (b >> (7 - dx % 8) & 1) {
                        expected = own[i];
                    }
                }
                sprite_pixels += expected != 0;
                ASSERT_EQ(seen.picture->at(x, y), expected) << x << ", " << y;
            }
        EXPECT_EQ(sprite_pixels, 588u);
    }
}

// The probe refuses what it does not draw instead of guessing.
TEST_F(VicProbe, CharacterRomIsAnError) {
    // Bank 0 ($DD00 = 3) with the character generator at $1000.
    const auto rom = assemble("    sei\n    lda #3\n    sta $dd00\n    lda #$14\n    sta $d018\nl   jmp l\n");
    const auto fetched = probe_frame(rom, false, 1);
    ASSERT_FALSE(fetched);
    EXPECT_NE(fetched.error().find("character ROM"), std::string::npos) << fetched.error();
}

}  // namespace
}  // namespace zentaril::testing
