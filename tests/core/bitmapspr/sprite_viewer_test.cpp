#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "core/bitmapspr/sprite_viewer.h"
#include "sprite_fixtures.h"

namespace zentaril {
namespace {

using M = AddrMode;

// The code block's items as short source lines ("lda #$01", "sta $D019",
// "h0:", "; text"), enough to find what the viewer emitted.
std::vector<std::string> listing(const Program& program) {
    std::vector<std::string> out;
    for (const Block& b : program.blocks()) {
        const auto* code = std::get_if<Block::Code>(&b.kind);
        if (!code) continue;
        for (const AsmItem& item : code->assembler.items()) {
            if (const auto* l = std::get_if<LabelDef>(&item)) out.push_back(l->name + ":");
            if (const auto* c = std::get_if<Comment>(&item)) out.push_back("; " + c->text);
            const auto* in = std::get_if<Instr>(&item);
            if (!in) continue;
            const Operand& o = in->operand;
            std::string arg;
            switch (o.kind) {
                case Operand::Kind::None: break;
                case Operand::Kind::Num:
                    arg = in->mode == M::Imm ? fmt::format("#${:02X}", o.number) : fmt::format("${:04X}", o.number);
                    break;
                case Operand::Kind::Label: arg = o.name; break;
                case Operand::Kind::Lo: arg = "#<" + o.name; break;
                case Operand::Kind::Hi: arg = "#>" + o.name; break;
                case Operand::Kind::Off: arg = fmt::format("{}+{}", o.name, o.number); break;
            }
            if (in->mode == M::Absx) arg += ",x";
            out.push_back(arg.empty() ? std::string(in->mnemonic) : fmt::format("{} {}", in->mnemonic, arg));
        }
    }
    return out;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Whether `run` appears as consecutive lines.
bool has_run(const std::vector<std::string>& lines, const std::vector<std::string>& run) {
    return std::search(lines.begin(), lines.end(), run.begin(), run.end()) != lines.end();
}

using testing::store;
RasterStep wait(uint8_t line) { return {RasterStep::wait, line, 0}; }

struct Fixture {
    std::vector<uint8_t> bitmap = std::vector<uint8_t>(8000, 0);
    std::vector<uint8_t> screen = std::vector<uint8_t>(1000, 0);
    std::vector<uint8_t> colors = std::vector<uint8_t>(1000, 0);
    std::vector<SpriteBlock> blocks = std::vector<SpriteBlock>(2, SpriteBlock{});
    std::vector<RasterHandler> handlers;

    SpriteViewerInput input(bool multicolor = true) const {
        SpriteViewerInput in;
        if (multicolor) in.colors = std::span<const uint8_t>(colors);
        in.bitmap = bitmap;
        in.screen = screen;
        in.blocks = blocks;
        in.handlers = handlers;
        in.multicolor = multicolor;
        return in;
    }
};

// A frame start that shows sprite 3 at Y `y`, then one more handler.
std::vector<RasterHandler> early_plan(uint8_t y, uint8_t next_line) {
    return {{{store(0xD007, y), store(0xD006, 24), store(0x43FB, 16), store(0xD02A, 1), store(0xD010, 0),
              store(0xD01C, 0), store(0xD015, 0x08)},
             1,
             251},
            {{wait(next_line), store(0xD007, 120)}, 0, next_line}};
}

TEST(SpriteViewer, OneHandlerAloneFiresAtItsLineEveryFrame) {
    Fixture f;
    f.handlers = {{{store(0xD010, 0), store(0xD01C, 0), store(0xD015, 0)}, 0, 251}};
    const auto p = build_sprite_viewer(f.input());
    ASSERT_TRUE(p) << p.error();
    const auto lines = listing(*p);
    EXPECT_TRUE(has_run(lines, {"h0:", "pha", "lda #$00", "sta $D010", "sta $D01C", "sta $D015", "lda #$01",
                                "sta $D019", "pla", "rti"}));
    EXPECT_FALSE(has(lines, "h0_lo:"));
    EXPECT_TRUE(has(lines, "; timed: raster interrupt h0, 3 register writes (each must land before its "
                           "sprite's next use: keep code added here short)"));
    EXPECT_FALSE(has(lines, "chip1:"));
    EXPECT_TRUE(has_run(lines, {"lda #$FB", "sta $D012", "lda #$01", "sta $D019", "sta $D01A", "cli"}));
    // The copy loop and the colour bytes with colours only.
    EXPECT_TRUE(has_run(lines, {"copy:", "lda colors+0,x", "sta $D800,x", "lda colors+250,x", "sta $D8FA,x"}));
    EXPECT_EQ(p->blocks()[1].description, "the viewer and its raster interrupts, then the color RAM's bytes");
    const auto hires = build_sprite_viewer(f.input(false));
    ASSERT_TRUE(hires) << hires.error();
    EXPECT_FALSE(has(listing(*hires), "copy:"));
    EXPECT_FALSE(has(listing(*hires), "colors:"));
    EXPECT_EQ(hires->blocks()[1].description, "the viewer and its raster interrupts");
    EXPECT_TRUE(has_run(listing(*hires), {"lda #$08", "sta $D016"}));
    EXPECT_TRUE(has_run(lines, {"lda #$18", "sta $D016"}));
}

TEST(SpriteViewer, WritesShareALoadAndWaitsPollUntilTheirLine) {
    Fixture f;
    f.handlers = {{{store(0xD010, 0), store(0xD01C, 0), store(0xD015, 3)}, 1, 251},
                  {{wait(90), store(0xD001, 140), store(0xD003, 140), wait(95), store(0xD005, 140)}, 0, 88}};
    const auto p = build_sprite_viewer(f.input());
    ASSERT_TRUE(p) << p.error();
    const auto lines = listing(*p);
    EXPECT_TRUE(has(lines, "; timed: raster interrupt h1, 3 register writes, waiting for line 90 first (each "
                           "must land before its sprite's next use: keep code added here short)"));
    EXPECT_TRUE(has_run(lines, {"h1:", "pha", "h1_p0:", "lda $D012", "cmp #$5A", "bcc h1_p0", "lda #$8C",
                                "sta $D001", "sta $D003", "h1_p3:", "lda $D012", "cmp #$5F", "bcc h1_p3",
                                "lda #$8C", "sta $D005", "lda #$01", "sta $D019", "lda #$FB", "sta $D012",
                                "h1_lo:", "lda #<h0", "sta $FFFE", "h1_hi:", "lda #>h0", "sta $FFFF", "pla",
                                "rti"}));
    EXPECT_TRUE(has_run(lines, {"lda #$58", "sta $D012", "h0_lo:", "lda #<h1"}));
    EXPECT_TRUE(has(lines, "; timed: raster interrupt h0, 3 register writes (each must land before its "
                           "sprite's next use: keep code added here short)"));
    // No early sprites: no chip test and no h0n.
    EXPECT_FALSE(has(lines, "h0n:"));
}

TEST(SpriteViewer, EarlySpritesWakeOnPalAndStartAtOnceOnNtsc) {
    Fixture f;
    f.handlers = early_plan(55, 60);
    const auto p = build_sprite_viewer(f.input());
    ASSERT_TRUE(p) << p.error();
    const auto lines = listing(*p);
    EXPECT_TRUE(has_run(lines, {"chip1:", "lda $D012", "chip2:", "cmp $D012", "beq chip2", "bmi chip1",
                                "cmp #$07", "bcs pal", "lda #<h0n", "sta $FFFE", "lda #>h0n", "sta $FFFF",
                                "lda #<h0n", "sta h1_lo+1", "lda #>h0n", "sta h1_hi+1", "pal:"}));
    // h0 leaves sprite 3 off (0, as $D01C just before: no second load) and
    // arms the wake at line 40.
    EXPECT_TRUE(has_run(lines, {"lda #$00", "sta $D010", "sta $D01C", "sta $D015", "lda #$01", "sta $D019", "lda #$28", "sta $D012",
                                "h0_lo:", "lda #<hw"}));
    EXPECT_TRUE(has_run(lines, {"hw:", "pha", "lda #$08", "sta $D015", "lda #$01", "sta $D019", "lda #$3C",
                                "sta $D012", "hw_lo:", "lda #<h1"}));
    EXPECT_TRUE(has_run(lines, {"lda #$08", "sta $D015", "lda #$01", "sta $D019", "lda #$3C", "sta $D012",
                                "h0n_lo:", "lda #<h1"}));
    EXPECT_TRUE(has(lines, "h0n:"));

    // Y 56 isn't early; the PAL wake turned off leaves them early but unwoken.
    f.handlers = early_plan(56, 60);
    EXPECT_FALSE(has(listing(*build_sprite_viewer(f.input())), "hw:"));
    f.handlers = early_plan(55, 60);
    SpriteViewerInput no_wake = f.input();
    no_wake.pal_wake = false;
    EXPECT_FALSE(has(listing(*build_sprite_viewer(no_wake)), "hw:"));

    // The wake's line and end against the plan.
    f.handlers = early_plan(41, 60);
    EXPECT_EQ(build_sprite_viewer(f.input()).error(), "a sprite's Y (41) is above the PAL wake's line");
    f.handlers = early_plan(50, 41);
    EXPECT_EQ(build_sprite_viewer(f.input()).error(), "raster handler 1's line (41) is before the PAL wake's end");
    f.handlers = early_plan(50, 42);
    EXPECT_TRUE(build_sprite_viewer(f.input()));

    // A frame start alone: the wake chains back to h0, h0n arms nothing.
    f.handlers = early_plan(50, 60);
    f.handlers.pop_back();
    f.handlers[0].next = 0;
    const auto alone = listing(*build_sprite_viewer(f.input()));
    EXPECT_TRUE(has_run(alone, {"lda #$FB", "sta $D012", "hw_lo:", "lda #<h0"}));
    EXPECT_TRUE(has_run(alone, {"sta $D015", "lda #$01", "sta $D019", "pla", "rti"}));
    EXPECT_FALSE(has(alone, "h0n_lo:"));
}

TEST(SpriteViewer, BlocksAndTheirRows) {
    Fixture f;
    f.handlers = {{{store(0xD015, 0)}, 0, 251}};
    f.blocks.assign(112, SpriteBlock{});
    f.blocks[111][5] = 0x42;
    const auto p = build_sprite_viewer(f.input());
    ASSERT_TRUE(p) << p.error();
    const Block& sprites = p->blocks()[3];
    EXPECT_EQ(sprites.name, "sprite_blocks");
    EXPECT_EQ(sprites.address, 0x4400);
    EXPECT_EQ(sprites.description, "the sprites' 64-byte blocks (21 rows of 3 bytes, then a 0), pointers 16 on");
    const auto& data = std::get<Block::Data>(sprites.kind);
    EXPECT_EQ(data.bytes.size(), 112u * 64);
    EXPECT_EQ(data.rows.back(), (std::pair<size_t, std::string>{64, "sprite block 111: pointer 127"}));
    EXPECT_EQ(p->prg()[2 + 0x5FC5 - 0x0801], 0x42);
    EXPECT_EQ(p->blocks()[4].address, 0x6000);
    EXPECT_EQ(p->written().size(), 2u);

    f.blocks.assign(113, SpriteBlock{});
    EXPECT_EQ(build_sprite_viewer(f.input()).error(), "113 sprites: 112 fit");
    f.blocks.clear();
    const auto none = build_sprite_viewer(f.input());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->blocks().size(), 4u);
    EXPECT_EQ(none->blocks()[3].name, "bitmap");
}

TEST(SpriteViewer, RefusesWhatItCantBuild) {
    Fixture f;
    f.handlers = {{{store(0xD015, 0)}, 0, 251}};
    f.screen.resize(999);
    EXPECT_EQ(build_sprite_viewer(f.input()).error(),
              "the viewer needs an 8,000-byte bitmap and 1,000-byte screen and colors");
    f.screen.resize(1000);
    f.colors.resize(1001);
    EXPECT_EQ(build_sprite_viewer(f.input()).error(),
              "the viewer needs an 8,000-byte bitmap and 1,000-byte screen and colors");
    EXPECT_TRUE(build_sprite_viewer(f.input(false)));
    f.colors.resize(1000);
    f.handlers.clear();
    EXPECT_EQ(build_sprite_viewer(f.input()).error(), "the raster code has no frame start");
    f.handlers = {{{store(0xD015, 0)}, 1, 251}, {{store(0xD001, 90)}, 2, 80}};
    EXPECT_EQ(build_sprite_viewer(f.input()).error(), "raster handler 1's next (2) isn't there");
    // Handlers enough to push the code past the screen at $4000.
    f.handlers.assign(1, {{store(0xD015, 0)}, 1, 251});
    for (size_t i = 1; i < 400; ++i) {
        RasterHandler h{{}, (i + 1) % 400, uint8_t(60)};
        for (uint8_t k = 0; k < 8; ++k) h.steps.push_back(store(uint16_t(0xD001 + 2 * k), uint8_t(k + i)));
        f.handlers.push_back(h);
    }
    const auto big = build_sprite_viewer(f.input());
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().starts_with("the viewer's code reaches $")) << big.error();
    EXPECT_TRUE(big.error().ends_with(", past the screen at $4000")) << big.error();
}

}  // namespace
}  // namespace zentaril
