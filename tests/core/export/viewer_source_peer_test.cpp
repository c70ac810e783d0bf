// The viewer source against the real ACME: every viewer program, and a
// program made to hold every kind of recorded item, builds back byte for
// byte; and the source's checks stop the build when an edit breaks what the
// program needs.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "core/bitmapspr/koala_sprites_solution.h"
#include "core/chars/chars_solver.h"
#include "core/chars/logo_mode.h"
#include "core/export/export_dispatch.h"
#include "core/export/viewer_source.h"
#include "core/scpu/scpu_fixture.h"
#include "core/scpu/scpu_solution.h"
#include "core/sprites/sheet_solution.h"
#include "export_fixtures.h"
#include "fake_solution.h"
#include "fli_fixture.h"
#include "viewer_source_peer.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;
using M = AddrMode;

// A character picture of `kind` whose cells repeat a dozen random glyphs in
// random colours, with the character solution behind it.
Conversion chars_conversion(uint8_t kind, size_t w, size_t h, uint32_t seed) {
    const Format format = Format(uint8_t(Format::hireschars) + kind);
    Conversion c = conversion_of(format, w, h);
    std::mt19937 rng(seed);
    const size_t cw = kind == 1 ? 4 : 8;
    std::vector<std::vector<uint8_t>> glyphs(12, std::vector<uint8_t>(cw * 8));
    const std::array<uint8_t, 4> shared = {6, 2, 9, 11};
    for (auto& g : glyphs)
        for (auto& px : g) px = rng() % 2 ? shared[rng() % (kind == 0 ? 1 : kind == 1 ? 3 : 1)] : 15;
    for (size_t cy = 0; cy < h / 8; ++cy)
        for (size_t cx = 0; cx < w / cw; ++cx) {
            const auto& g = glyphs[rng() % glyphs.size()];
            const uint8_t ink = uint8_t(rng() % 8);
            for (size_t j = 0; j < g.size(); ++j)
                c.picture.at(cx * cw + j % cw, cy * 8 + j / cw) = g[j] == 15 ? ink : g[j];
        }
    auto solution = std::make_shared<CharsSolution>();
    solution->picture_ = c.picture;
    solution->kind = kind;
    solution->palette = c.palette;
    solution->mode = CharsMode{false, kind, shared};
    solution->limits = {kind == 2 ? size_t(64) : size_t(256), 1, kind == 2 ? size_t(64) : size_t(256)};
    c.solution = solution;
    return c;
}

// A charset logo whose cells repeat a few dozen random patterns, with the
// logo's solution behind it.
Conversion logo_conversion(EcmMode mode, size_t w, size_t h, size_t reserved, uint32_t seed) {
    Conversion c = conversion_of(Format::ecm, w, h);
    c.settings.ecm.mode = mode;
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> patterns{0, ~uint64_t(0)};
    while (patterns.size() < 40) patterns.push_back(rng());
    for (size_t cy = 0; cy < h / 8; ++cy)
        for (size_t cx = 0; cx < w / 8; ++cx) {
            const uint64_t p = patterns[rng() % patterns.size()];
            for (size_t i = 0; i < 64; ++i)
                c.picture.at(cx * 8 + i % 8, cy * 8 + i / 8) = (p >> (8 * (i / 8) + 7 - i % 8)) & 1 ? 0 : 1;
        }
    auto solution = std::make_shared<EcmLogoSolution>();
    solution->picture_ = c.picture;
    Ecm ecm = c.settings.ecm;
    ecm.reserved = reserved;
    solution->limits = logo_limits(ecm);
    c.solution = solution;
    return c;
}

// A sprite sheet of noise in its roles' colours, with its solution behind it.
Conversion sheet_conversion(size_t cols, size_t rows, uint32_t seed) {
    Conversion c = conversion_of(Format::sprites, 12 * cols, 21 * rows);
    SpriteSheet settings;
    settings.colors = {6, 2, 7, 14};
    settings.owns = {3, 4, 5, 8, 9, 10, 11, 13};
    const SheetRoles roles = sheet_color_roles(settings);
    std::mt19937 rng(seed);
    std::vector<uint8_t> role(c.picture.pixels.size());
    for (auto& r : role) r = uint8_t(rng() % 4);
    c.picture = sheet_roles_to_pixels(role, c.picture.width, c.picture.height, roles);
    c.solution = std::make_shared<SheetSolution>(c.picture, palette_to_lab(c.palette), false, roles);
    return c;
}

// A raced turbo picture at a clock.
Conversion raced_conversion(Format format, Clock clock, size_t w, size_t h, uint32_t seed) {
    Conversion c = conversion_of(format, w, h);
    c.settings.clock = clock;
    c.picture = noisy(w, h, seed);
    return c;
}

// A SuperCPU picture of random data, with its solution behind it.
Conversion scpu_conversion(uint32_t seed) {
    Conversion c = conversion_of(Format::koalascpu, scpu_width, scpu_height);
    auto solution = std::make_shared<ScpuSolution>();
    solution->data = random_scpu_data(seed);
    c.picture = Picture{render_scpu(solution->data), scpu_width, scpu_height};
    solution->picture_ = c.picture;
    solution->palette = c.palette;
    c.solution = solution;
    return c;
}

// A bitmap with sprites re-used down the screen over noise, the solution
// made by hand; `top` 0 puts the first row of sprites early (the PAL wake).
Conversion koala_sprites_conversion(bool hires, int32_t top, uint32_t seed) {
    Conversion c = conversion_of(hires ? Format::hiresspr : Format::koalaspr, 320, 200);
    c.picture = noisy(320, 200, seed);
    std::vector<PlacedSprite> sprites;
    for (int32_t r = 0; r < 6; ++r)
        for (int32_t col = 0; col < 8; ++col)
            sprites.push_back({36 * col, top + 27 * r, col % 2 == 0, uint8_t(col + 2), std::nullopt});
    KoalaSpritesResult r;
    r.plan = plan_multiplex(sprites);
    r.picture = c.picture;
    r.sprites = std::move(sprites);
    r.palette_lab = palette_to_lab(c.palette);
    r.multicolor = !hires;
    r.hires = hires;
    r.background = 6;
    r.d025 = 1;
    r.d026 = 15;
    c.background = 6;
    c.solution = std::make_shared<KoalaSpritesSolution>(std::move(r));
    return c;
}

// One picture of one format whose "prg" export the viewer source must build.
struct ViewerRow {
    const char* name;
    std::function<Conversion()> conversion;
};

// Every format that has a viewer program; each new viewer adds its rows.
const ViewerRow viewer_rows[] = {
    {"hires",
     [] {
         Conversion c = conversion_of(Format::hires, 320, 200);
         c.picture = noisy(320, 200, 1);
         return c;
     }},
    {"koala",
     [] {
         Conversion c = conversion_of(Format::koala, 160, 200);
         c.picture = noisy(160, 200, 2);
         c.background = 6;
         return c;
     }},
    {"koala of one colour (fill lines)",
     [] {
         Conversion c = conversion_of(Format::koala, 160, 200);
         c.background = 0;
         return c;
     }},
    {"hireschars", [] { return chars_conversion(0, 320, 200, 3); }},
    {"mcchars, smaller than the screen", [] { return chars_conversion(1, 100, 96, 4); }},
    {"ecmchars, smaller than the screen", [] { return chars_conversion(2, 64, 200, 5); }},
    {"afli", [] { return fli_conversion(0, 6, std::nullopt); }},
    {"fli", [] { return fli_conversion(1, 7, 9); }},
    {"charset logo in ECM", [] { return logo_conversion(EcmMode::ecm, 320, 200, 0, 6); }},
    {"charset logo in character mode, reserved glyphs",
     [] { return logo_conversion(EcmMode::charset, 136, 48, 9, 7); }},
    {"sprites, one sprite", [] { return sheet_conversion(1, 1, 6); }},
    {"sprites, 3 x 2", [] { return sheet_conversion(3, 2, 7); }},
    {"sprites, 8 x 9 over five screens", [] { return sheet_conversion(8, 9, 8); }},
    {"hires16, 64 MHz hires band, 320 wide", [] { return raced_conversion(Format::hires16, Clock::mhz64, 320, 200, 9); }},
    {"hires16, 384 wide, 150 lines", [] { return raced_conversion(Format::hires16, Clock::mhz64, 384, 150, 10); }},
    {"mixed, 64 MHz, 384 wide, 4x4 around the band", [] {
         Conversion c = raced_conversion(Format::mixed, Clock::mhz64, 384, 200, 11);
         c.settings.mixed = {64, 96, ChunkySize::c4x4};
         return c;
     }},
    {"mixed, 48 MHz, Hires 240 band in 2x1", [] {
         Conversion c = raced_conversion(Format::mixed, Clock::mhz48, 320, 200, 12);
         c.settings.mixed = {40, 120, ChunkySize::c2x1};
         return c;
     }},
    {"chunky160, 48 MHz, 384 wide", [] { return raced_conversion(Format::chunky160, Clock::mhz48, 192, 200, 13); }},
    {"chunky80, 64 MHz", [] { return raced_conversion(Format::chunky80, Clock::mhz64, 80, 50, 14); }},
    {"hires240, 48 MHz, 384 wide", [] { return raced_conversion(Format::hires240, Clock::mhz48, 288, 200, 15); }},
    {"koalascpu (code in two pieces)", [] { return scpu_conversion(9); }},
    {"koalaspr, 48 sprites multiplexed", [] { return koala_sprites_conversion(false, 10, 16); }},
    {"koalaspr, early sprites (PAL wake, NTSC patches)", [] { return koala_sprites_conversion(false, 0, 17); }},
    {"hiresspr, early sprites", [] { return koala_sprites_conversion(true, 2, 18); }},
};

TEST(ViewerSourcePeer, AcmeBuildsEveryViewerByteForByte) {
    if (!have_program("acme")) GTEST_SKIP() << "acme is not installed";
    ExportOptions acme;
    acme.asm_ = AsmSyntax::acme;
    acme.file = "x.asm";
    // The source builds the program as it lies in memory, unpacked.
    ExportOptions unpacked = acme;
    unpacked.pack = false;
    for (const ViewerRow& row : viewer_rows) {
        SCOPED_TRACE(row.name);
        const Conversion c = row.conversion();
        const auto prg = export_picture(c, c.picture, "prg", unpacked);
        ASSERT_TRUE(prg.has_value()) << prg.error();
        const auto source = export_picture(c, c.picture, "viewer-asm", acme);
        ASSERT_TRUE(source.has_value()) << source.error();
        expect_acme_rebuilds(std::string(source->begin(), source->end()), *prg);
    }
}

// A program with two code blocks, one of them in two segments, data with
// rows and a page note, and every item and operand kind the generators use.
Program every_item_program() {
    Assembler a(0x080D, false);
    a.label("start");
    a.comment("cycle-exact: nothing here is, but the header says so");
    a.equ("zp", 0x02);
    a.equ("far", 0x1234);
    a.equ("rti", 0x40);  // a reserved word as a constant
    a.op_label("jmp", M::Abs, "go");
    a.label("go");
    a.imm("lda", 0x12);
    a.op("lda", M::Imm, Operand::label("zp"));
    a.op("lda", M::Imm, Operand::label("table"));  // above 255: the low byte
    a.op("lda", M::Imm, Operand::lo("table"));
    a.op("lda", M::Imm, Operand::hi("table"));
    a.op("lda", M::Imm, Operand::off("table", 3));
    a.op("ldx", M::Imm, Operand::label("rti"));
    a.op_u8("sta", M::Zp, 0x02);
    a.op("sta", M::Zp, Operand::label("zp"));
    a.op("sta", M::Zpx, Operand::label("zp"));
    a.op("stx", M::Zpy, Operand::label("zp"));
    a.op("lda", M::Zpx, Operand::off("zp", 1));
    a.op_u16("sta", M::Abs, 0x00D0);        // forced absolute
    a.op_u16("lda", M::Absx, 0x0010);       // forced absolute
    a.op_u16("lda", M::Absy, 0x0010);       // forced absolute
    a.op_u16("jmp", M::Abs, 0x0010);        // no zero page mode: nothing forced
    a.op("sta", M::Abs, Operand::label("zp"));  // a label below 256: forced
    a.op("lda", M::Absx, Operand::off("table", -1));
    a.op("lda", M::Absy, Operand::label("far"));
    a.op("jmp", M::Ind, Operand::label("vector"));
    a.op("lda", M::Indx, Operand::label("zp"));
    a.op("lda", M::Indy, Operand::label("zp"));
    a.op("lda", M::Indy, Operand::num(0xFB));
    a.op("dop", M::Zp, Operand::num(0x12));
    a.op("dop", M::Imm, Operand::num(0x12));
    a.op("top", M::Abs, Operand::num(0x0012));  // KickAssembler's nop would pick zero page
    a.op("top", M::Absx, Operand::num(0x1234));
    a.op("alr", M::Imm, Operand::num(0x0F));
    a.op("lax", M::Zp, Operand::num(0x10));
    a.op("asl", M::Acc, Operand::none());
    a.label("back");
    a.op("nop", M::Imp, Operand::none());
    a.op("bne", M::Rel, Operand::num(0x080D + int64_t(a.code().size()) - 1));  // *-1
    a.op("beq", M::Rel, Operand::num(0x080D + int64_t(a.code().size())));      // *+0
    a.op_label("bcc", M::Rel, "back");
    a.check_branch_page("back", false, "a branch that \"must\" stay on its page");
    a.check_branch_page("back", true, "its last byte too");
    a.label("vector");
    a.byte_table({Operand::label("go"), Operand::lo("go"), Operand::hi("go"), Operand::num(300),
                  Operand::off("go", 2), Operand::label("zp"), Operand::label("far"),
                  Operand::lo("far"), Operand::hi("far")});
    a.comment("some bytes, 5 a line\nsecond line of the comment");
    a.bytes_rows(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 5);
    a.bytes(std::vector<uint8_t>(8, 0));
    a.align(256);
    a.label("table");
    a.check_table_page("table", "a table read with (table),y from its page's start");
    a.bytes_rows(std::vector<uint8_t>(40, 0x55), 40);
    a.align(256);
    a.label("bitmap");  // the data block's own address: one label
    a.segment("the second segment: where it goes", 0x3000);
    a.bytes(std::vector<uint8_t>(size_t(0x3000 - a.here()), 0));  // the fill before it
    a.label("later");
    a.op_label("jmp", M::Abs, "later");
    a.op_label("jmp", M::Abs, "go");

    Assembler b(0x2000, false);
    b.label("loop");
    b.label("Loop");  // the same label in another case
    b.op_label("jmp", M::Abs, "Loop");
    b.label("screen");  // a data block's name at another address
    b.op_label("jmp", M::Abs, "screen");

    std::vector<Block> blocks;
    blocks.push_back(Block::basic(2061));
    blocks.push_back(std::move(*Block::code("the code — with “quotes” and ×", std::move(a))));
    blocks.push_back(std::move(*Block::code("more code", std::move(b))));
    Block bitmap = Block::data(0x0A00, "bitmap", "a data block at a page", std::vector<uint8_t>(300, 7), 24);
    bitmap.note = "it must begin on a page";
    blocks.push_back(std::move(bitmap).with_rows({{100, "the first 100"}, {1000, "the rest"}}));
    blocks.push_back(Block::data(0x4000, "screen", "zeros", std::vector<uint8_t>(1000, 0), 40));
    auto program = Program::link(std::move(blocks), {"nothing", "and \"more\""});
    EXPECT_TRUE(program.has_value()) << (program ? "" : program.error());
    program->set_notes({{0xFFFA, 0xFFFF, "the vectors"}, {0x0002, 0x0003, "zero\npage"}},
                       "the bitmap");
    return std::move(*program);
}

TEST(ViewerSourcePeer, AcmeBuildsEveryKindOfItem) {
    if (!have_program("acme")) GTEST_SKIP() << "acme is not installed";
    const Program program = every_item_program();
    const Conversion c = conversion_of(Format::hires, 320, 200);
    const auto source = export_viewer_source(c, program, AsmSyntax::acme, "x.asm");
    ASSERT_TRUE(source.has_value()) << source.error();
    expect_acme_rebuilds(*source, program.prg());
}

// The checks of the source stop ACME when an edit breaks what the program
// needs: a piece grown into the next, a table moved off its page's start, a
// branch moved across a page.
TEST(ViewerSourcePeer, ChecksStopAnEditThatBreaksTheProgram) {
    if (!have_program("acme")) GTEST_SKIP() << "acme is not installed";
    const Program program = every_item_program();
    const Conversion c = conversion_of(Format::hires, 320, 200);
    const std::string source = *export_viewer_source(c, program, AsmSyntax::acme, "x.asm");
    struct Case {
        const char* name;
        const char* after;   // the edit goes after the first line that is this
        const char* insert;  // the lines the edit adds
        const char* error;   // what ACME answers
    };
    const Case cases[] = {
        {"grown into the next part", "    jmp go\n", "    !fill 3000, $ea\n",
         "!error: code runs into bitmap at $0A00"},
        {"table off its page", "    !align $ff, 0, 0\n", "    !byte 1\n",
         "!error: a table read with (table),y from its page's start"},
        {"loop across a page", "back\n", "    !fill 200, $ea\n",
         "!error: a branch that 'must' stay on its page"},
    };
    for (const Case& e : cases) {
        SCOPED_TRACE(e.name);
        std::string edited = source;
        const size_t at = edited.find(std::string("\n") + e.after);
        ASSERT_NE(at, std::string::npos);
        edited.insert(at + 1 + std::string_view(e.after).size(), e.insert);
        TempDir dir;
        const AcmeBuild build = acme_build(edited, dir);
        EXPECT_FALSE(build.built);
        EXPECT_NE(build.log.find(e.error), std::string::npos) << build.log;
    }
}

}  // namespace
}  // namespace zentaril
