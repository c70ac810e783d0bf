#include <gtest/gtest.h>

#include "core/music/tune_play.h"
#include "core/prg/bitmap_viewer.h"
#include "core/prg/chars_viewer.h"
#include "core/prg/emulator.h"
#include "music_fixtures.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

Result<Program> koala(const ViewerTune* tune, bool mc = true) {
    const auto bitmap = pattern(8000, 1), screen = pattern(1000, 2), colors = pattern(1000, 3);
    return build_bitmap_viewer(
        bitmap, screen, mc ? std::optional<std::span<const uint8_t>>(colors) : std::nullopt, 6,
        14, tune);
}

uint16_t code_label(const Program& p, const char* name) {
    return uint16_t(*std::get<Block::Code>(p.blocks()[1].kind).assembler.eval(Operand::label(name)));
}

// What a run of the viewer in the model shows: the tune's counter after each
// frame, the SID's frequency register, the calls' cycles.
struct ViewerRun {
    std::vector<uint16_t> counts;
    uint8_t sid_low = 0;
    uint64_t worst = 0;
    std::vector<uint8_t> vic;
    std::vector<uint8_t> memory;
};

ViewerRun run(const Program& p, const TestTune& t, const VideoStandard& standard, uint64_t frames) {
    Emulator e(standard);
    EXPECT_TRUE(e.load_prg(p.prg()));
    const uint16_t count = test_tune_label(t, "count");
    const uint16_t call = code_label(p, "tune_call");
    const uint64_t frame = standard.frame_cycles();
    ViewerRun r;
    uint64_t since = 0;
    bool in_call = false;
    uint64_t next = frame;
    while (e.now() < frames * frame) {
        const uint16_t pc = e.registers().pc;
        if (pc == call && !in_call) in_call = true, since = e.now();
        if (pc == call + 3 && in_call) in_call = false, r.worst = std::max(r.worst, e.now() - since);
        EXPECT_TRUE(e.step());
        if (e.now() >= next) {
            r.counts.push_back(uint16_t(e.ram()[count] | e.ram()[count + 1] << 8));
            next += frame;
        }
    }
    r.sid_low = e.io()[0x400];
    r.vic.assign(e.vic_registers().begin(), e.vic_registers().begin() + 0x2F);
    r.memory.assign(e.ram().begin() + 0x4000, e.ram().begin() + 0x8000);
    return r;
}

TEST(BitmapViewerMusic, PlaysOnceAFrameBesideTheSamePicture) {
    struct Case {
        const char* name;
        TestTune t;
        const VideoStandard* standard;
        bool mc;
        // Calls in the last 12 frames.
        uint16_t calls;
    };
    const Case cases[] = {
        {"koala, PAL tune on PAL", {}, &pal_6569, true, 12},
        {"hires, PAL tune on PAL", {.load = 0x2000}, &pal_6569, false, 12},
        {"koala, PAL tune on NTSC: five calls in six", {}, &ntsc_6567r8, true, 10},
        {"koala, NTSC tune on NTSC", {.clock = 2}, &ntsc_6567r8, true, 12},
        {"koala, NTSC tune on PAL", {.clock = 2}, &pal_6569, true, 12},
        {"koala, heavy tune at $C000", {.load = 0xC000, .heavy = 14}, &pal_6569, true, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewerTune tune = tune_of(c.t);
        auto with = koala(&tune, c.mc);
        ASSERT_TRUE(with) << with.error();
        auto without = koala(nullptr, c.mc);
        ASSERT_TRUE(without);
        const ViewerRun played = run(*with, c.t, *c.standard, 24);
        const ViewerRun silent = run(*without, c.t, *c.standard, 24);
        EXPECT_EQ(played.counts.back() - played.counts[played.counts.size() - 13], c.calls);
        for (size_t i = 8; i < played.counts.size(); ++i)
            EXPECT_LE(played.counts[i] - played.counts[i - 1], 1) << "frame " << i;
        EXPECT_EQ(played.sid_low, uint8_t(played.counts.back()));
        EXPECT_EQ(played.memory, silent.memory);
        // The picture's registers as without the tune; the raster
        // interrupt's own line and enable are the tune's.
        for (size_t reg : {0x11, 0x16, 0x18, 0x20, 0x21, 0x15})
            EXPECT_EQ(played.vic[reg] & (reg == 0x11 ? 0x7F : 0xFF),
                      silent.vic[reg] & (reg == 0x11 ? 0x7F : 0xFF))
                << "register $D0" << std::hex << reg;
        // The figure the export reports is the model's measured call.
        const auto measured = measure_tune(tune, *c.standard, 24);
        ASSERT_TRUE(measured) << measured.error();
        const double worst = double(measured->worst), seen = double(played.worst);
        EXPECT_NEAR(worst, seen, seen * 0.02);
    }
}

Result<Program> chars(const ViewerTune* tune, uint8_t kind) {
    CharsViewerData d;
    d.charset = pattern(kind == 2 ? 512 : 2048, 4);
    d.map = pattern(600, 5);
    d.colors = pattern(600, 6);
    d.columns = 30;
    d.rows = 20;
    d.shared = {1, 2, 3, 4};
    d.kind = kind;
    return build_chars_viewer(d, tune);
}

TEST(CharsViewerMusic, PlaysOnceAFrameBesideTheSamePicture) {
    struct Case { const char* name; TestTune t; const VideoStandard* standard; uint8_t kind; uint16_t calls; };
    const Case cases[] = {
        {"multicolor, PAL", {}, &pal_6569, 1, 12},
        {"ECM, NTSC", {.load = 0x6000}, &ntsc_6567r8, 2, 10},
        {"hires over the code's place", {.load = 0x0880, .size = 0x400}, &pal_6569, 0, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewerTune tune = tune_of(c.t);
        auto with = chars(&tune, c.kind);
        ASSERT_TRUE(with) << with.error();
        auto without = chars(nullptr, c.kind);
        ASSERT_TRUE(without);
        const ViewerRun played = run(*with, c.t, *c.standard, 24);
        const ViewerRun silent = run(*without, c.t, *c.standard, 24);
        EXPECT_EQ(played.counts.back() - played.counts[played.counts.size() - 13], c.calls);
        EXPECT_EQ(played.sid_low, uint8_t(played.counts.back()));
        EXPECT_EQ(std::vector<uint8_t>(played.memory.begin(), played.memory.begin() + 0x1400),
                  std::vector<uint8_t>(silent.memory.begin(), silent.memory.begin() + 0x1400));
        for (size_t reg : {0x16, 0x18, 0x20, 0x21, 0x22, 0x23, 0x24})
            EXPECT_EQ(played.vic[reg], silent.vic[reg]) << "register $D0" << std::hex << reg;
        EXPECT_EQ(played.vic[0x11] & 0x7F, silent.vic[0x11] & 0x7F);
    }
    const ViewerTune over = tune_of({.load = 0x4F00});
    auto refused = chars(&over, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "the tune occupies $4F00\u2013$4F38; the character viewer needs $4800\u2013$4FFF "
              "for the charset");
}

TEST(BitmapViewerMusic, PlacesItsCodeAroundTheTune) {
    struct Case { const char* name; uint16_t load; size_t size; uint16_t origin; };
    const Case cases[] = {
        {"tune above the code", 0x1000, 0, 0x080D},
        {"tune over the code's place", 0x0900, 0x200, 0x0B00},
        {"tune filling $0900-$3FFF", 0x0900, 0x3700, 0x43E8},
        {"tune in the free middle", 0x8000, 0x4000, 0x080D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewerTune tune = tune_of({.load = c.load, .size = c.size});
        auto p = koala(&tune);
        ASSERT_TRUE(p) << p.error();
        const auto& code = std::get<Block::Code>(p->blocks()[1].kind);
        EXPECT_EQ(code.assembler.origin(), c.origin);
        EXPECT_EQ(p->blocks()[0].kind.index(), 0u);
        // SYS 2061 as ever: the unpacker of a packed program starts it at
        // $080D too, where a jmp leads to code that moved.
        EXPECT_EQ(std::get<Block::Basic>(p->blocks()[0].kind).sys, 0x080D);
        const std::vector<uint8_t> prg = p->prg();
        const std::vector<uint8_t> start(prg.begin() + 2 + 0x0C, prg.begin() + 2 + 0x0F);
        if (c.origin != 0x080D)
            EXPECT_EQ(start, (std::vector<uint8_t>{0x4C, uint8_t(c.origin & 0xFF), uint8_t(c.origin >> 8)}));
        else
            EXPECT_NE(start[0], 0x4C);
    }
}

TEST(BitmapViewerMusic, RefusesATuneOverThePicture) {
    struct Case { const char* name; uint16_t load; size_t size; const char* says; };
    const Case cases[] = {
        {"over the screen", 0x3F00, 0x200,
         "the tune occupies $3F00\u2013$40FF; the koala viewer needs $4000\u2013$43E7 for the "
         "screen"},
        {"over both", 0x4000, 0x2100,
         "the tune occupies $4000\u2013$60FF; the koala viewer needs $4000\u2013$43E7 for the "
         "screen and $6000\u2013$7F3F for the bitmap"},
        {"over the BASIC line", 0x0801, 0x100,
         "the tune occupies $0801\u2013$0900; the koala viewer needs $0801\u2013$080F for the "
         "BASIC line and the jump that start it"},
        {"under the I/O area", 0xCF00, 0x200, "$D000\u2013$DFFF for the I/O area it plays through"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewerTune tune = tune_of({.load = c.load, .size = c.size});
        auto p = koala(&tune);
        ASSERT_FALSE(p);
        EXPECT_NE(p.error().find(c.says), std::string::npos) << p.error();
    }
}

}  // namespace
}  // namespace zentaril
