// The tune in the ECM logo, sprite sheet, ROM-set and interlace viewers, run
// in the cycle-counting model beside the same viewer without it.
#include <gtest/gtest.h>

#include <functional>

#include "core/fixedset/rom_viewer.h"
#include "core/interlace/interlace_viewer.h"
#include "core/music/tune_play.h"
#include "core/prg/emulator.h"
#include "core/prg/logo_viewer.h"
#include "core/prg/raster_usage.h"
#include "core/prg/sheet_viewer.h"
#include "test_tunes.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 13 + seed + i / 97);
    return v;
}

ViewerTune tune_of(const TestTune& t) {
    auto v = viewer_tune(*read_sid(test_tune_psid(t)), 1);
    EXPECT_TRUE(v) << v.error();
    return *v;
}

using Builder = std::function<Result<Program>(const ViewerTune*)>;

Result<Program> logo(const ViewerTune* tune) {
    LogoCharsetData d;
    d.charset = bytes(512, 1);
    d.map = bytes(24 * 10, 2);
    for (uint8_t& code : d.map) code &= 63;
    d.cols = 24;
    d.rows = 10;
    d.fill = 1;
    d.ink = 7;
    d.letter = 2;
    d.border = 6;
    return build_logo_viewer(d, tune);
}

Result<Program> sheet(const ViewerTune* tune) {
    SheetData d;
    d.across = 8;
    d.rows = 9;
    for (size_t i = 0; i < 72; ++i) {
        std::array<uint8_t, 64> block{};
        const auto b = bytes(63, uint8_t(i));
        std::copy(b.begin(), b.end(), block.begin());
        d.blocks.push_back(block);
    }
    d.owns = {1, 2, 3, 4, 5, 7, 8, 9};
    d.mc1 = 11;
    d.mc2 = 12;
    d.background = 6;
    return build_sheet_viewer(d, tune);
}

Result<Program> interlace(const ViewerTune* tune) {
    InterlaceData d;
    d.kind = InterlaceKind::mci;
    d.bitmap = {bytes(8000, 3), bytes(8000, 4)};
    d.screen = {bytes(1000, 5), bytes(1000, 6)};
    d.colour = bytes(1000, 7);
    for (uint8_t& c : d.colour) c &= 15;
    d.background = 9;
    return build_interlace_viewer(d, 0, tune);
}

Result<Program> rom_set(const ViewerTune* tune) {
    FixedPicture p;
    p.shared = {0, 1, 2, 3};
    p.columns = 30;
    p.rows = 20;
    for (size_t i = 0; i < 600; ++i) p.cells.push_back({uint8_t(i * 7), uint8_t(i % 15 + 1)});
    return build_rom_set_viewer(1, false, p, 32, tune);
}

// What the picture's side of a run shows: every write to the VIC's
// registers but the raster interrupt's own, to the colour RAM and to $DD00,
// each with its cycle within its frame, from the eighth frame on.
class PictureWrites final : public EmulatorObserver {
public:
    explicit PictureWrites(uint64_t frame) : frame_(frame) {}
    void on_write(uint16_t address, uint8_t value, uint64_t phi2, uint64_t) override {
        const uint16_t reg = address < 0xD400 ? uint16_t(address & 0x3F) : 0;
        if (phi2 < 8 * frame_ || reg == 0x12 || reg == 0x19 || reg == 0x1A) return;
        writes.push_back({address, value, phi2 % frame_});
    }
    void on_badline(uint64_t, const BusWindow&) override {}
    struct Write {
        uint16_t address;
        uint8_t value;
        uint64_t at;
        bool operator==(const Write&) const = default;
    };
    std::vector<Write> writes;

private:
    uint64_t frame_;
};

// Whether two runs write the same registers with the same values on the same
// raster lines, one of them perhaps a frame or two ahead: the frames
// alternate from whichever the display came on with. A write polled for
// its line may fall some cycles apart, as the interrupt's entry does, and a
// run of them more when one meets the sprites' fetches and the other
// doesn't: half a line either way, never more.
bool same_writes(const std::vector<PictureWrites::Write>& a,
                 const std::vector<PictureWrites::Write>& b, uint64_t per_line) {
    const uint64_t slack = per_line / 2;
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    for (size_t k = 0; k <= 6 && k < a.size(); ++k) {
        const size_t n = std::min(a.size() - k, b.size());
        if (n + 12 < b.size()) break;
        bool same = true;
        for (size_t i = 0; i < n && same; ++i)
            same = a[i + k].address == b[i].address && a[i + k].value == b[i].value &&
                   a[i + k].at + slack >= b[i].at && b[i].at + slack >= a[i + k].at;
        if (same) return true;
    }
    return false;
}

struct ViewerRun {
    std::vector<uint16_t> counts;  // the tune's counter at each frame's end
    uint8_t sid_low = 0;
    uint64_t worst = 0;  // the longest play, from the jsr to its return
    std::vector<PictureWrites::Write> writes;
    std::vector<uint8_t> memory;  // $0C00-$BFFF
};

uint16_t code_label(const Program& p, const char* name) {
    return uint16_t(
        *std::get<Block::Code>(p.blocks()[1].kind).assembler.eval(Operand::label(name)));
}

ViewerRun run(const Program& p, const TestTune* t, const VideoStandard& standard, uint64_t frames) {
    Emulator e(standard);
    EXPECT_TRUE(e.load_prg(p.prg()));
    const uint64_t frame = standard.frame_cycles();
    PictureWrites seen(frame);
    e.set_observer(&seen);
    const uint16_t count = t ? test_tune_label(*t, "count") : 0;
    const uint16_t call = t ? code_label(p, "tune_call") : 0;
    ViewerRun r;
    uint64_t since = 0, next = frame;
    bool in_call = false;
    while (e.now() < frames * frame) {
        const uint16_t pc = e.registers().pc;
        if (t && pc == call && !in_call) in_call = true, since = e.now();
        if (t && pc == call + 3 && in_call)
            in_call = false, r.worst = std::max(r.worst, e.now() - since);
        EXPECT_TRUE(e.step());
        if (e.now() >= next) {
            r.counts.push_back(uint16_t(e.ram()[count] | e.ram()[count + 1] << 8));
            next += frame;
        }
    }
    r.sid_low = e.io()[0x400];
    r.writes = std::move(seen.writes);
    r.memory.assign(e.ram().begin() + 0x0C00, e.ram().begin() + 0xC000);
    return r;
}

// The writes that make the picture land on the same cycles with the tune as
// without it: the sheet's rows and the interlace switch above all, which a
// late write would tear. The tune's own bytes aside, the picture's memory
// is the same.
TEST(ViewerMusic, PlaysOnceAFrameAndLeavesThePictureAsItIs) {
    struct Case {
        const char* name;
        Builder build;
        TestTune t;
        const VideoStandard* standard;
        uint16_t calls;  // in the last 12 frames
        bool timed;      // the viewer writes the VIC's registers every frame
    };
    const Case cases[] = {
        {"ECM logo, PAL", logo, {}, &pal_6569, 12, false},
        {"ECM logo, PAL tune on NTSC", logo, {.load = 0x5000}, &ntsc_6567r8, 10, false},
        {"sprite sheet, PAL", sheet, {.load = 0x8000}, &pal_6569, 12, true},
        {"sprite sheet, NTSC tune on NTSC", sheet, {.load = 0x1000, .clock = 2}, &ntsc_6567r8, 12,
         true},
        {"interlace, PAL", interlace, {.load = 0x1000}, &pal_6569, 12, true},
        {"interlace, NTSC, the tune over the code's place", interlace,
         {.load = 0x0880, .clock = 2, .size = 0x600}, &ntsc_6567r8, 12, true},
        {"ROM set, PAL", rom_set, {.load = 0x1000}, &pal_6569, 12, false},
        {"ROM set, NTSC", rom_set, {.load = 0x4000, .clock = 3}, &ntsc_6567r8, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewerTune tune = tune_of(c.t);
        auto with = c.build(&tune);
        ASSERT_TRUE(with) << with.error();
        auto without = c.build(nullptr);
        ASSERT_TRUE(without);
        const ViewerRun played = run(*with, &c.t, *c.standard, 24);
        const ViewerRun silent = run(*without, nullptr, *c.standard, 24);
        EXPECT_EQ(played.counts.back() - played.counts[played.counts.size() - 13], c.calls);
        for (size_t i = 8; i < played.counts.size(); ++i)
            EXPECT_LE(played.counts[i] - played.counts[i - 1], 1) << "frame " << i;
        EXPECT_EQ(played.sid_low, uint8_t(played.counts.back()));
        EXPECT_TRUE(same_writes(played.writes, silent.writes, c.standard->cycles_per_line));
        EXPECT_EQ(silent.writes.empty(), !c.timed);
        std::vector<uint8_t> a = played.memory, b = silent.memory;
        // Leave out the tune and the viewer's code on both sides: the code
        // moves around the tune and holds its interrupt.
        auto code_of = [](const Program& p) {
            const auto& code = std::get<Block::Code>(p.blocks()[1].kind).assembler;
            return std::pair<size_t, size_t>{code.origin(), code.origin() + code.code().size()};
        };
        const auto [from_a, to_a] = code_of(*with);
        const auto [from_b, to_b] = code_of(*without);
        for (size_t at = 0x0C00; at < 0xC000; ++at) {
            const bool tune_byte = at >= tune.load && at <= tune.end();
            const bool code_byte = (at >= from_a && at < to_a) || (at >= from_b && at < to_b);
            if (tune_byte || code_byte) a[at - 0x0C00] = b[at - 0x0C00] = 0;
        }
        EXPECT_EQ(a, b);
        // The export's figure is the model's measured call.
        const auto measured = measure_tune(tune, *c.standard, 24);
        ASSERT_TRUE(measured) << measured.error();
        EXPECT_NEAR(double(measured->worst), double(played.worst), double(played.worst) * 0.02);
    }
}

// A CIA tune's calls come at its timer's rate, as the model's measure
// counts them, and the figure covers the calls seen in the viewer.
TEST(ViewerMusic, PlaysACiaTuneAtItsTimersRate) {
    struct Case { const char* name; uint16_t latch; const VideoStandard* standard; };
    const Case cases[] = {
        {"twice and a half a frame on PAL", 0x1EB5, &pal_6569},
        {"the KERNAL's rate on NTSC", 0, &ntsc_6567r8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TestTune t{.cia = true, .latch = c.latch};
        const ViewerTune tune = tune_of(t);
        auto p = logo(&tune);
        ASSERT_TRUE(p) << p.error();
        // As many calls as the measure makes, for their phase to meet the
        // same badlines.
        const ViewerRun played = run(*p, &t, *c.standard, 420);
        const uint64_t frame = c.standard->frame_cycles();
        const uint64_t period = uint64_t(c.latch != 0 ? c.latch
                                         : c.standard == &pal_6569 ? tune_cia_latch_pal
                                                                   : tune_cia_latch_ntsc) + 1;
        const double expected = 30.0 * double(frame) / double(period);
        const double seen = played.counts.back() - played.counts[played.counts.size() - 31];
        EXPECT_NEAR(seen, expected, 1.0);
        const auto measured = measure_tune(tune, *c.standard, 1000);
        ASSERT_TRUE(measured) << measured.error();
        EXPECT_EQ(measured->period, period);
        // A CIA tune's calls wander over the frame, so the measure's calls
        // and the viewer's meet the badlines at other phases: the figure
        // covers every call the viewer made, and a few cycles more at most.
        EXPECT_GE(measured->worst, played.worst);
        EXPECT_LE(double(measured->worst), double(played.worst) * 1.1);
    }
}

TEST(ViewerMusic, RefusesWhatAViewerCantPlay) {
    struct Case { const char* name; Builder build; TestTune t; const char* says; };
    const Case cases[] = {
        {"logo: over the charset", logo, {.load = 0x4900},
         "the tune occupies $4900\u2013$4938; the ECM logo viewer needs $4800\u2013$49FF for the "
         "charset"},
        {"sheet: over a row's screen", sheet, {.load = 0x6000},
         "the tune occupies $6000\u2013$6038; the sprite sheet viewer needs $4000\u2013$63FF for "
         "the sprites' screens"},
        {"sheet: a CIA tune", sheet, {.cia = true}, "a CIA tune can't play in the sprite sheet viewer"},
        {"interlace: over frame 1's bitmap", interlace, {.load = 0xBF00},
         "the interlace viewer needs $A000\u2013$BF3F for frame 1's bitmap"},
        {"interlace: a CIA tune", interlace, {.cia = true},
         "a CIA tune can't play in the interlace viewer"},
        {"ROM set: over the screen", rom_set, {.load = 0x0C80},
         "the character viewer needs $0C00\u2013$0FE7 for the screen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewerTune tune = tune_of(c.t);
        auto p = c.build(&tune);
        ASSERT_FALSE(p);
        EXPECT_NE(p.error().find(c.says), std::string::npos) << p.error();
    }
}

// What the interlace viewer leaves a tune: a multicolor bitmap's free
// cycles less the switch's line, and a play that takes more is refused.
TEST(ViewerMusic, InterlaceLeavesTheFrameButTheSwitchLine) {
    const auto left = interlace_tune_left();
    EXPECT_EQ(left[0], 18582u - 63u);
    EXPECT_EQ(left[1], 16020u - 65u);
    const ViewerTune heavy = tune_of({.heavy = 11});
    auto fits = fit_tune_time(heavy, "interlace", left[0], left[1], 50);
    EXPECT_TRUE(fits) << fits.error();
    const ViewerTune heavier = tune_of({.heavy = 12});
    auto refused = fit_tune_time(heavier, "interlace", left[0], left[1], 50);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("the interlace viewer leaves"), std::string::npos);
}

}  // namespace
}  // namespace zentaril
