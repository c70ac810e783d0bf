#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>

#include "core/bitmapspr/sprite_viewer.h"
#include "core/fli/fli_viewer.h"
#include "core/flispr/fli_sprites_viewer.h"
#include "core/music/tune_play.h"
#include "core/prg/emulator.h"
#include "music_fixtures.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

// The two kernel viewers, each of either kind, of a patterned picture.
Result<Program> fli(bool mc, const ViewerTune* tune) {
    FliData d;
    d.multicolor = mc;
    d.codes = pattern(fli_full_width(mc ? fli_kind_multicolor : fli_kind_afli) * 200, 1);
    for (uint8_t& c : d.codes) c &= mc ? 3 : 1;
    for (const uint8_t b : pattern(8000, 2)) d.cell_colors.push_back(uint16_t(b | (b ^ 0x5A) << 8) & 0x0F0F);
    if (mc) {
        d.color_ram = pattern(1000, 3);
        d.background = 6;
    }
    return build_fli_viewer(d, 0, fli_chips, tune);
}

Result<Program> fli_sprites(bool mc, const ViewerTune* tune) {
    std::vector<uint8_t> data = pattern(mc ? fli_sprites_multicolor_bytes : fli_sprites_hires_bytes, 4);
    return build_fli_sprites_viewer(data, kernel_chips, tune);
}

// A bitmap with sprite 3 shown from line `y` by the frame start (line 251)
// and moved down by a second interrupt at line `next`: below line 56 on PAL
// the viewer wakes it at line 40, an interrupt the play must leave time for.
Result<Program> bitmap_sprites(bool mc, uint8_t y, uint8_t next, const ViewerTune* tune) {
    static const std::vector<uint8_t> bitmap = pattern(8000, 5), screen = pattern(1000, 6),
                                      colors = pattern(1000, 7);
    static const std::vector<SpriteBlock> blocks(2, SpriteBlock{});
    auto store = [](uint16_t address, uint8_t value) { return RasterStep{RasterStep::store, value, address}; };
    const std::vector<RasterHandler> handlers{
        {{store(0xD007, y), store(0xD006, 24), store(0x43FB, 16), store(0xD02A, 1), store(0xD010, 0),
          store(0xD01C, 0), store(0xD015, 0x08)},
         1,
         251},
        {{RasterStep{RasterStep::wait, next, 0}, store(0xD007, uint8_t(next + 30)), store(0x43FB, 17)}, 0, next}};
    SpriteViewerInput in;
    if (mc) in.colors = std::span<const uint8_t>(colors);
    in.bitmap = bitmap;
    in.screen = screen;
    in.blocks = blocks;
    in.handlers = handlers;
    in.multicolor = mc;
    in.tune = tune;
    return build_sprite_viewer(in);
}

uint16_t code_label(const Program& p, const char* name) {
    return uint16_t(*std::get<Block::Code>(p.blocks()[1].kind).assembler.eval(Operand::label(name)));
}

// Every write to the VIC and to the picture's memory in the frames counted,
// at its cycle within its frame: the kernel's timing as the chip sees it.
// The raster interrupts' own line and acknowledgement are left out: the
// stable raster's first interrupt comes with a cycle of jitter by design,
// which its second takes out.
struct KernelWrites final : EmulatorObserver {
    uint64_t frame = 1;
    uint64_t from = 0;
    std::vector<std::tuple<uint64_t, uint16_t, uint8_t>> seen;
    void on_write(uint16_t address, uint8_t value, uint64_t phi2, uint64_t) override {
        const bool vic = address >= 0xD000 && address < 0xD040 && address != 0xD012 && address != 0xD019;
        const bool picture = address >= 0x4000 && address < 0x8000;
        if (phi2 >= from && (vic || picture)) seen.emplace_back(phi2 % frame, address, value);
    }
    void on_badline(uint64_t, const BusWindow&) override {}
};

// What a run of a viewer in the model shows: the tune's counter after each
// frame, the SID's frequency register, the play's calls' worst cycles and
// the kernel's writes in frames 40-43.
struct KernelRun {
    std::vector<uint16_t> counts;
    uint8_t sid_low = 0;
    uint64_t worst = 0;
    std::vector<std::tuple<uint64_t, uint16_t, uint8_t>> writes;
};

KernelRun run(const Program& p, const TestTune* t, const VideoStandard& standard) {
    constexpr uint64_t frames = 44;
    Emulator e(standard);
    EXPECT_TRUE(e.load_prg(p.prg()));
    const uint64_t frame = standard.frame_cycles();
    KernelWrites writes;
    writes.frame = frame;
    writes.from = 40 * frame;
    e.set_observer(&writes);
    const uint16_t count = t ? test_tune_label(*t, "count") : 0;
    const uint16_t call = t ? code_label(p, "tune_call") : 0;
    KernelRun r;
    uint64_t since = 0, next = frame;
    bool in_call = false;
    while (e.now() < frames * frame) {
        const uint16_t pc = e.registers().pc;
        if (t && pc == call && !in_call) in_call = true, since = e.now();
        if (t && pc == call + 3 && in_call) in_call = false, r.worst = std::max(r.worst, e.now() - since);
        const auto stepped = e.step();
        EXPECT_TRUE(stepped) << stepped.error();
        if (!stepped) break;
        if (e.now() >= next) {
            if (t) r.counts.push_back(uint16_t(e.ram()[count] | e.ram()[count + 1] << 8));
            next += frame;
        }
    }
    r.sid_low = e.io()[0x400];
    std::sort(writes.seen.begin(), writes.seen.end());
    r.writes = std::move(writes.seen);
    return r;
}

std::string first_difference(const std::vector<std::tuple<uint64_t, uint16_t, uint8_t>>& a,
                             const std::vector<std::tuple<uint64_t, uint16_t, uint8_t>>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return fmt::format("; first at cycle {} (${:04X} = ${:02X}) against cycle {} (${:04X} = ${:02X})",
                               std::get<0>(a[i]), std::get<1>(a[i]), std::get<2>(a[i]), std::get<0>(b[i]),
                               std::get<1>(b[i]), std::get<2>(b[i]));
    return "";
}

// Whether two runs' writes are the same ones at the same cycles, give or
// take `jitter`: a raster interrupt that comes into a jmp * loop starts
// within a cycle or two of its line, wherever the loop was.
bool same_writes(const std::vector<std::tuple<uint64_t, uint16_t, uint8_t>>& a,
                 const std::vector<std::tuple<uint64_t, uint16_t, uint8_t>>& b, uint64_t jitter) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto [ca, wa, va] = a[i];
        const auto [cb, wb, vb] = b[i];
        if (wa != wb || va != vb || (ca > cb ? ca - cb : cb - ca) > jitter) return false;
    }
    return true;
}

using Build = std::function<Result<Program>(const ViewerTune*)>;

TEST(KernelViewerMusic, PlaysOnceAFrameWhileTheKernelKeepsItsCycles) {
    struct Case {
        const char* name;
        Build build;
        TestTune t;
        const VideoStandard* standard;
        // Calls in the last 12 frames.
        uint16_t calls;
        uint64_t jitter = 0;
    };
    const Case cases[] = {
        {"AFLI, PAL tune over the code's place, PAL", [](auto t) { return fli(false, t); }, {.heavy = 3}, &pal_6569, 12},
        {"FLI, PAL tune on NTSC: five calls in six", [](auto t) { return fli(true, t); }, {.load = 0xC000, .heavy = 1}, &ntsc_6567r8, 10},
        {"FLI, NTSC tune on NTSC", [](auto t) { return fli(true, t); }, {.load = 0x8000, .clock = 2}, &ntsc_6567r8, 12},
        {"hires FLI + sprites, PAL, in the gap behind the band blocks", [](auto t) { return fli_sprites(false, t); }, {.load = 0x5900, .heavy = 2}, &pal_6569, 12},
        {"multicolor FLI + sprites, PAL tune on NTSC", [](auto t) { return fli_sprites(true, t); }, {.load = 0x1000}, &ntsc_6567r8, 10},
        {"koala + sprites, PAL, the wake at line 40 after the play", [](auto t) { return bitmap_sprites(true, 45, 90, t); },
         {.load = 0x0810, .heavy = 3, .size = 0x600}, &pal_6569, 12, 2},
        {"hires + sprites, PAL tune on NTSC", [](auto t) { return bitmap_sprites(false, 100, 120, t); },
         {.load = 0xE000, .heavy = 4}, &ntsc_6567r8, 10, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewerTune tune = tune_of(c.t);
        auto with = c.build(&tune);
        ASSERT_TRUE(with) << with.error();
        auto without = c.build(nullptr);
        ASSERT_TRUE(without);
        const KernelRun played = run(*with, &c.t, *c.standard);
        const KernelRun silent = run(*without, nullptr, *c.standard);
        ASSERT_GE(played.counts.size(), 13u);
        EXPECT_EQ(played.counts.back() - played.counts[played.counts.size() - 13], c.calls);
        for (size_t i = 8; i < played.counts.size(); ++i)
            EXPECT_LE(played.counts[i] - played.counts[i - 1], 1) << "frame " << i;
        EXPECT_EQ(played.sid_low, uint8_t(played.counts.back()));
        // Every register and memory write of the kernels at the same cycle
        // of its frame as without the tune.
        EXPECT_FALSE(silent.writes.empty());
        EXPECT_TRUE(same_writes(played.writes, silent.writes, c.jitter))
            << played.writes.size() << " writes with the tune, " << silent.writes.size() << " without"
            << first_difference(played.writes, silent.writes);
        // The code clears the tune.
        const auto& code = std::get<Block::Code>(with->blocks()[1].kind).assembler;
        const uint32_t s = code.origin(), e = s + uint32_t(code.code().size()) - 1;
        EXPECT_TRUE(e < tune.load || s > tune.end()) << std::hex << s << "-" << e;
        EXPECT_EQ(std::get<Block::Basic>(with->blocks()[0].kind).sys, 0x080D);
    }
}

TEST(KernelViewerMusic, TheModelsFigureIsTheCallsTimeInTheViewer) {
    // In the lower border no badline and no sprite takes a cycle from the
    // play: the model's run of the tune alone is the call's time there.
    const TestTune t{.load = 0x9000, .heavy = 3};
    const ViewerTune tune = tune_of(t);
    for (const VideoStandard* standard : {&pal_6569, &ntsc_6567r8}) {
        auto p = fli(false, &tune);
        ASSERT_TRUE(p) << p.error();
        const KernelRun played = run(*p, &t, *standard);
        const auto measured = measure_tune(tune, *standard, 40);
        ASSERT_TRUE(measured) << measured.error();
        EXPECT_NEAR(double(measured->worst), double(played.worst), double(played.worst) * 0.02);
    }
}

TEST(KernelViewerMusic, APlayThatOverrunsTheBorderSpoilsTheKernel) {
    // Six rounds of the delay, some 7,700 cycles: past line 35 on PAL, so
    // the stable raster's first interrupt comes late and the kernel misses
    // frames. The export refuses such a tune; the viewer alone shows why.
    const TestTune t{.heavy = 6};
    const ViewerTune tune = tune_of(t);
    auto with = fli(false, &tune);
    ASSERT_TRUE(with) << with.error();
    auto without = fli(false, nullptr);
    ASSERT_TRUE(without);
    EXPECT_FALSE(run(*with, &t, pal_6569).writes == run(*without, nullptr, pal_6569).writes);
}

TEST(KernelViewerMusic, TheSpriteViewersWindowIsTheTimeThePlayHas) {
    // The wake at line 40 comes some 6,300 cycles after line 251 on PAL:
    // four rounds of the delay fit, five don't, and with five the wake and
    // the next interrupt come late.
    struct Case { uint8_t heavy; bool fits; };
    for (const Case c : {Case{4, true}, Case{5, false}}) {
        SCOPED_TRACE(c.heavy);
        const TestTune t{.load = 0x9000, .heavy = c.heavy};
        const ViewerTune tune = tune_of(t);
        auto stub = bitmap_sprites(true, 45, 90, std::make_unique<ViewerTune>(stub_tune(tune)).get());
        ASSERT_TRUE(stub) << stub.error();
        const auto window = sprite_viewer_tune_window(*stub);
        ASSERT_TRUE(window) << window.error();
        EXPECT_GT(window->pal, 6000u);
        EXPECT_LT(window->pal, 101u * 63);
        const auto fit = fit_tune_time(tune, "bitmap + sprites", window->pal, window->ntsc, 20);
        EXPECT_EQ(bool(fit), c.fits) << (fit ? "" : fit.error());
        auto with = bitmap_sprites(true, 45, 90, &tune);
        ASSERT_TRUE(with) << with.error();
        auto without = bitmap_sprites(true, 45, 90, nullptr);
        ASSERT_TRUE(without);
        EXPECT_EQ(same_writes(run(*with, &t, pal_6569).writes, run(*without, nullptr, pal_6569).writes, 2), c.fits);
    }
}

TEST(KernelViewerMusic, RefusesWhatTheKernelViewersCannotPlay) {
    struct Case { const char* name; Build build; TestTune t; const char* says; };
    const Case cases[] = {
        {"FLI, over the screens", [](auto t) { return fli(true, t); }, {.load = 0x3F00, .size = 0x200},
         "the tune occupies $3F00\u2013$40FF; the FLI viewer needs $4000\u2013$5FFF for the eight screens"},
        {"FLI + sprites, over the band blocks and the bitmap", [](auto t) { return fli_sprites(false, t); },
         {.load = 0x5800, .size = 0x1000},
         "the tune occupies $5800\u2013$67FF; the FLI + sprites viewer needs $5000\u2013$58FF for the "
         "sprite bands' blocks and $6000\u2013$7F3F for the bitmap"},
        {"bitmap + sprites, over the sprite blocks", [](auto t) { return bitmap_sprites(true, 100, 120, t); },
         {.load = 0x5F00}, "the tune occupies $5F00\u2013$5F38; the bitmap + sprites viewer needs $4400\u2013$5FFF for the sprite blocks"},
        {"bitmap + sprites, a CIA tune", [](auto t) { return bitmap_sprites(false, 100, 120, t); }, {.cia = true},
         "the bitmap + sprites viewer calls a tune once a frame where its kernel leaves time"},
        {"FLI, a CIA tune", [](auto t) { return fli(false, t); }, {.cia = true},
         "the FLI viewer calls a tune once a frame where its kernel leaves time, and a tune at CIA speed "
         "would interrupt the kernel's lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewerTune tune = tune_of(c.t);
        auto p = c.build(&tune);
        ASSERT_FALSE(p);
        EXPECT_NE(p.error().find(c.says), std::string::npos) << p.error();
    }
}

}  // namespace
}  // namespace zentaril
