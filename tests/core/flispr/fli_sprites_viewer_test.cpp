// The FLI + sprites viewer: its layout, its kernels' code and timing, its
// failures, its picture on the PAL, NTSC and Drean models as the VIC picture
// probe rebuilds it, its source through the real ACME, and the measured
// raster time of the report.
#include "core/flispr/fli_sprites_viewer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "core/export/viewer_source.h"
#include "core/prg/program_blocks.h"
#include "core/prg/vic_probe.h"
#include "core/settings/settings.h"
#include "fli_sprites_fixture.h"
#include "viewer_source_peer.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;


// The immediates stored to a register with lda #v, sta reg (or sta reg,x), in code order.
std::vector<uint8_t> stores_to(const Program& p, uint16_t reg) {
    std::vector<uint8_t> out;
    const auto& code = code_block(p).bytes;
    for (size_t i = 0; i + 4 < code.size(); ++i)
        if (code[i] == 0xA9 && (code[i + 2] == 0x8D || code[i + 2] == 0x9D) && (code[i + 3] | code[i + 4] << 8) == reg)
            out.push_back(code[i + 1]);
    return out;
}

std::vector<uint8_t> prg_range(const Program& p, uint16_t from, size_t size) {
    const auto& prg = p.prg();
    const auto at = prg.begin() + ptrdiff_t(2 + from - 0x0801);
    return std::vector<uint8_t>(at, at + ptrdiff_t(size));
}

TEST(FliSpritesViewer, LayoutOfBothKinds) {
    for (const bool mc : {false, true}) {
        SCOPED_TRACE(mc ? "multicolor" : "hires");
        const FliSpritesFixture f = fli_sprites_fixture(mc, 3 + mc);
        auto program = build_fli_sprites_viewer(f.data);
        ASSERT_TRUE(program) << program.error();
        const std::span<const uint8_t> d(f.data);
        EXPECT_EQ(prg_range(*program, 0x0801, 12), basic_sys_line(2061));
        EXPECT_EQ(address_of(*program, "start"), 2061);
        // The start-up's bytes from the store of $35 to $01, which takes the
        // absolute form, on: every later byte of the viewer sits after it.
        EXPECT_EQ(prg_range(*program, 0x0822, 33),
                  (std::vector<uint8_t>{0xA9, 0x35, 0x8D, 0x01, 0x00, 0xA9, 0x7F, 0x8D, 0x0D, 0xDC, 0x8D,
                                        0x0D, 0xDD, 0xAD, 0x0D, 0xDC, 0xAD, 0x0D, 0xDD, 0xA9, 0x00, 0x8D,
                                        0x1A, 0xD0, 0x8D, 0x15, 0xD0, 0x8D, 0x30, 0xD0, 0x8D, 0x31, 0xD0}));
        const auto rti = uint16_t(address_of(*program, "rti"));
        EXPECT_EQ(prg_range(*program, 0x080D, 6),
                  (std::vector<uint8_t>{0x78, 0xA9, uint8_t(rti), 0x8D, 0xFA, 0xFF}));
        for (size_t k = 0; k < 4; ++k) {
            const auto screen = d.subspan(8000 + 1000 * k, 1000);
            EXPECT_EQ(prg_range(*program, uint16_t(0x4000 + 0x400 * k), 1000),
                      std::vector<uint8_t>(screen.begin(), screen.end()));
        }
        const size_t at = mc ? 13001 : 12000;
        const auto blocks = d.subspan(at + 38, 36 * 64);
        EXPECT_EQ(prg_range(*program, 0x5000, 36 * 64), std::vector<uint8_t>(blocks.begin(), blocks.end()));
        EXPECT_EQ(prg_range(*program, 0x6000, 8000), std::vector<uint8_t>(d.begin(), d.begin() + 8000));
        EXPECT_EQ(address_of(*program, "ccopy") >= 0, mc);
        EXPECT_EQ(address_of(*program, "color_ram") >= 0, mc);
        if (mc) {
            EXPECT_EQ(prg_range(*program, uint16_t(address_of(*program, "color_ram")), 1000),
                      std::vector<uint8_t>(d.begin() + 12000, d.begin() + 13000));
        }

        std::vector<std::string> names;
        for (const Block& b : program->blocks()) names.push_back(b.name);
        EXPECT_EQ(names, (std::vector<std::string>{"basic", "code", "screen0", "screen1", "screen2", "screen3",
                                                   "sprite_blocks", "bitmap"}));
        EXPECT_EQ(program->blocks()[1].description,
                  mc ? "the viewer and its kernels, then the color RAM's bytes" : "the viewer and its kernels");
        EXPECT_EQ(program->blocks()[3].description,
                  "screen 1: line pairs 4n + 1's colors (the sprite pointers at +$3F8 set by the kernels)");
        EXPECT_EQ(program->blocks()[7].description,
                  mc ? "the multicolor bitmap, cell by cell" : "the hires bitmap, cell by cell");
        const auto& rows = std::get<Block::Data>(program->blocks()[6].kind).rows;
        ASSERT_EQ(rows.size(), 36u);
        EXPECT_EQ(rows[35], (std::pair<size_t, std::string>{64, "band block 35: pointer 99"}));

        // The fixed set-up, once each.
        EXPECT_EQ(stores_to(*program, 0xD016), std::vector<uint8_t>{uint8_t(mc ? 0x18 : 0x08)});
        EXPECT_EQ(stores_to(*program, 0xD01B), std::vector<uint8_t>{uint8_t(mc ? 0x00 : 0x7E)});
        EXPECT_EQ(stores_to(*program, 0xD021), std::vector<uint8_t>{uint8_t(mc ? f.data[13000] : 0)});
        EXPECT_EQ(stores_to(*program, 0xD025), std::vector<uint8_t>{f.data[at]});
        EXPECT_EQ(stores_to(*program, 0xD026), std::vector<uint8_t>{f.data[at + 1]});
        for (const auto& [reg, value] : std::vector<std::pair<uint16_t, uint8_t>>{
                 {0xD01C, 0x7F}, {0xD017, 0x7F}, {0xD01D, 0x7E}, {0xD015, 0x7F}, {0xD010, 0x40}, {0xD00C, 0x20}})
            EXPECT_EQ(stores_to(*program, reg), std::vector<uint8_t>{value});
        // Sprite 6's Y: its largest at the start, its first band's before each
        // kernel, then its five later bands' in each.
        EXPECT_EQ(stores_to(*program, 0xD00D),
                  (std::vector<uint8_t>{248, 38, 80, 122, 164, 206, 248, 38, 80, 122, 164, 206, 248}));
        // Sprite 1's colour: band 5's each frame, bands 6-9 in each kernel.
        std::vector<uint8_t> colours{f.data[at + 2 + 5]};
        for (int k = 0; k < 2; ++k)
            for (size_t b = 6; b < 10; ++b) colours.push_back(f.data[at + 2 + b]);
        EXPECT_EQ(stores_to(*program, 0xD028), colours);

        std::vector<std::tuple<uint16_t, uint16_t, std::string>> written;
        for (const WrittenRange& w : program->written()) written.emplace_back(w.start, w.end, w.what);
        const std::string pointers = "the sprite pointers (the kernels set them)";
        EXPECT_EQ(written, (std::vector<std::tuple<uint16_t, uint16_t, std::string>>{
                               {0x43F8, 0x43FE, pointers}, {0x47F8, 0x47FE, pointers}, {0x4BF8, 0x4BFE, pointers},
                               {0x4FF8, 0x4FFE, pointers}, {0xFFFA, 0xFFFF, "the NMI and IRQ vectors"}}));
        EXPECT_EQ(program->notes(),
                  "everything: the kernels write each sprite band's colors as immediates, and the blocks, screens, "
                  "bitmap and colors are the picture's");
        // The loops that must not cross a page do not.
        for (const std::string label : {"d1", "dl_pal", "dl_r8"}) {
            const int64_t loop = address_of(*program, label);
            EXPECT_EQ(loop >> 8, (loop + 3) >> 8) << label;
        }
        EXPECT_NE(address_of(*program, "kvec") & 0xFF, 0xFF);
    }
}

// The start delays: 683 cycles on PAL (ldy #135 and 7 more, or 5 after the
// nop that keeps the loop on its page) and 709 on NTSC (ldy #141 and 3, or
// #140 and 6).
TEST(FliSpritesViewer, KernelStartDelays) {
    const FliSpritesFixture f = fli_sprites_fixture(false, 5);
    auto program = build_fli_sprites_viewer(f.data);
    ASSERT_TRUE(program) << program.error();
    const auto& code = code_block(*program).bytes;
    for (const auto& [label, plain, paged] :
         {std::tuple("dl_pal", std::pair(135, 7), std::pair(135, 5)),
          std::tuple("dl_r8", std::pair(141, 3), std::pair(140, 6))}) {
        SCOPED_TRACE(label);
        const size_t loop = size_t(address_of(*program, label) - 0x080D);
        ASSERT_EQ(code[loop - 2], 0xA0);  // ldy #
        const bool nop_first = code[loop - 3] == 0xEA;
        const auto [y, rest] = nop_first ? paged : plain;
        EXPECT_EQ(code[loop - 1], y);
        // What follows the bne: the rest in nops and a bit $00, then line
        // pair 0's plain FLI line (nops only).
        const size_t pair0 = 2 * kernel_chips[label == std::string("dl_pal") ? 0 : 1].plain_wait;
        size_t i = loop + 3, cycles = 0;
        while (code[i] == 0xEA || code[i] == 0x24) {
            cycles += code[i] == 0xEA ? 2 : 3;
            i += code[i] == 0xEA ? 1 : 2;
        }
        EXPECT_EQ(cycles, size_t(rest) + pair0);
    }
}

// NTSC's FLI lines wait 2 cycles (a nop) before their $D011 store, or,
// after a line between one cycle over, store with ,x instead; PAL's never
// wait.
TEST(FliSpritesViewer, NtscFliLinesGiveBackAnOverrun) {
    const FliSpritesFixture f = fli_sprites_fixture(true, 8);
    auto program = build_fli_sprites_viewer(f.data);
    ASSERT_TRUE(program) << program.error();
    const auto& code = code_block(*program).bytes;
    const size_t pal = size_t(address_of(*program, "k_pal") - 0x080D);
    const size_t r8 = size_t(address_of(*program, "k_r8") - 0x080D);
    const size_t end = size_t(address_of(*program, "rti") - 0x080D);
    auto count = [&](size_t from, size_t to, std::initializer_list<uint8_t> bytes) {
        size_t n = 0;
        for (size_t i = from; i + bytes.size() <= to; ++i) n += std::equal(bytes.begin(), bytes.end(), code.begin() + ptrdiff_t(i));
        return n;
    };
    // lda #$39-$3F then sta $D011 or sta $D011,x: 74 forced lines a kernel.
    size_t pal_x = 0, r8_x = 0, r8_nop = 0, r8_plain = 0;
    for (uint8_t v = 0x38; v < 0x40; ++v) {
        if (v == 0x3B) continue;  // also the lines between's natural-badline value
        pal_x += count(pal, r8, {0xA9, v, 0x9D, 0x11, 0xD0});
        r8_x += count(r8, end, {0xA9, v, 0x9D, 0x11, 0xD0});
        r8_nop += count(r8, end, {0xEA, 0xA9, v, 0x8D, 0x11, 0xD0});
        r8_plain += count(r8, end, {0xA9, v, 0x8D, 0x11, 0xD0});
    }
    EXPECT_EQ(pal_x, 0u);
    EXPECT_GT(r8_x, 0u);
    EXPECT_EQ(r8_nop, r8_plain);
}

TEST(FliSpritesViewer, TablesItCannotBuildFrom) {
    const FliSpritesFixture f = fli_sprites_fixture(true, 6);
    std::array<KernelChip, 2> chips = kernel_chips;
    chips[1].stable_wait = 4;
    EXPECT_EQ(build_fli_sprites_viewer(f.data, chips).error(), "r8: no stable raster wait of 4 cycles");
    chips = kernel_chips;
    chips[0].plain_between_len = 42;
    EXPECT_EQ(build_fli_sprites_viewer(f.data, chips).error(), "pal row 113: 4 cycles too many");
    // A timing table that would leave a single cycle to burn, or carry more
    // into an FLI line than its wait, can only give a kernel a cycle off:
    // the build stops instead.
    chips = kernel_chips;
    chips[0].first_pair_cycles = 48;  // one cycle after the Y writes and the jmp
    EXPECT_THROW((void)build_fli_sprites_viewer(f.data, chips), std::logic_error);
    chips = kernel_chips;
    chips[1].overrun_carry = 3;
    EXPECT_THROW((void)build_fli_sprites_viewer(f.data, chips), std::logic_error);
    EXPECT_THROW((void)build_fli_sprites_viewer(std::vector<uint8_t>(1000)), std::logic_error);
}

// Runs a program on a model of `standard` for `frames` frames.
struct ViewerRun {
    Emulator emu;
    VicRecorder recorder;
    explicit ViewerRun(const VideoStandard& standard) : emu(standard) { emu.set_observer(&recorder); }
};

std::unique_ptr<ViewerRun> run_frames(const Program& program, const VideoStandard& standard, uint64_t frames) {
    auto run = std::make_unique<ViewerRun>(standard);
    EXPECT_TRUE(run->emu.load_prg(program.prg()));
    auto ran = run_watched(run->emu, run->recorder, frames * standard.frame_cycles());
    EXPECT_TRUE(ran) << ran.error();
    return run;
}

const VideoStandard* standards[] = {&pal_6569, &ntsc_6567r8, &drean_6572};
const char* standard_names[] = {"PAL", "NTSC", "Drean"};

// On the three models the probe shows the picture that the data stands
// for, pixel for pixel: the FLI cells of every line pair, the bands of every
// sprite with their Y, pointers and colours changed down the screen, sprite
// 0 over the FLI bug and, in hires, sprites 1-6 behind the bitmap's set bits.
TEST(FliSpritesViewerOnTheModel, ShowsThePicturePixelForPixel) {
    for (const bool mc : {false, true}) {
        const FliSpritesFixture f = fli_sprites_fixture(mc, 11 + mc);
        auto program = build_fli_sprites_viewer(f.data);
        ASSERT_TRUE(program) << program.error();
        for (size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(fmt::format("{} on {}", mc ? "multicolor" : "hires", standard_names[k]));
            const auto run = run_frames(*program, *standards[k], 4);
            const uint16_t kvec = uint16_t(address_of(*program, "kvec"));
            EXPECT_EQ(run->emu.ram()[kvec] | run->emu.ram()[kvec + 1] << 8, address_of(*program, k ? "k_r8" : "k_pal"));
            const auto shown = rebuild_frame(run->emu, run->recorder, 3);
            ASSERT_TRUE(shown) << shown.error();
            size_t wrong = 0;
            std::string first;
            for (size_t y = 0; y < 200; ++y)
                for (size_t x = 0; x < 320; ++x)
                    if (shown->at(x, y) != f.picture[320 * y + x] && wrong++ == 0)
                        first = fmt::format("({}, {}): {} for {}", x, y, shown->at(x, y), f.picture[320 * y + x]);
            EXPECT_EQ(wrong, 0u) << first;
        }
    }
}

// The probe is no rubber stamp: a PAL kernel two cycles early starts its
// FLI lines and band changes too soon, one three cycles late its writes
// after their pixels. (Two cycles late go unseen: the first forced badline's
// bus stall brings the kernel back on time, and the band changes have the
// slack.)
TEST(FliSpritesViewerOnTheModel, AKernelOffItsCyclesShowsOtherPixels) {
    const FliSpritesFixture f = fli_sprites_fixture(true, 13);
    for (const int shift : {-2, 3}) {
        SCOPED_TRACE(shift);
        std::array<KernelChip, 2> chips = kernel_chips;
        chips[0].first_pair_cycles = uint32_t(int(chips[0].first_pair_cycles) + shift);
        auto program = build_fli_sprites_viewer(f.data, chips);
        ASSERT_TRUE(program) << program.error();
        const auto run = run_frames(*program, pal_6569, 4);
        const auto shown = rebuild_frame(run->emu, run->recorder, 3);
        ASSERT_TRUE(shown) << shown.error();
        size_t wrong = 0;
        for (size_t i = 0; i < f.picture.size(); ++i) wrong += shown->pixels[i] != f.picture[i];
        EXPECT_GT(wrong, 0u);
    }
}

// The cycle trace of a frame: every line pair of each kernel takes its two
// raster lines exactly. Each forced FLI line's $D011 write lands on the
// same cycle of its own line, each line between's $D018 write within that
// line, and each band colour no earlier than the schedule's cycle; the
// kernel's last write is on row 197.
TEST(FliSpritesViewerOnTheModel, EveryLinePairTakesItsFixedCycles) {
    const FliSpritesFixture f = fli_sprites_fixture(true, 21);
    auto program = build_fli_sprites_viewer(f.data);
    ASSERT_TRUE(program) << program.error();
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(standard_names[k]);
        const VideoStandard& standard = *standards[k];
        const auto run = run_frames(*program, standard, 4);
        const uint64_t cpl = standard.cycles_per_line, frame = 3 * standard.frame_cycles();
        std::optional<uint64_t> fli_cycle;
        std::vector<int> d018_lines, fli_lines, plain_lines;
        const auto schedule = schedule_band_changes(kernel_chips[k]);
        ASSERT_TRUE(schedule);
        for (const VicWrite& w : run->recorder.writes) {
            if (w.phi2 < frame + 51 * cpl || w.phi2 >= frame + 251 * cpl) continue;
            const int row = int((w.phi2 - frame) / cpl) - 51;
            const uint64_t cycle = (w.phi2 - frame) % cpl;
            if (w.address == 0xD011 && w.value == 0x3B) plain_lines.push_back(row);
            if (w.address == 0xD011 && w.value != 0x3B) {
                fli_lines.push_back(row);
                if (!fli_cycle) fli_cycle = cycle;
                EXPECT_EQ(cycle, *fli_cycle) << "row " << row;
            }
            if (w.address == 0xD018) d018_lines.push_back(row);
            if (w.address >= 0xD027 && w.address <= 0xD02D) {
                EXPECT_EQ(row % 2, 1) << row;
                const auto& writes = schedule->at(uint32_t(row));
                const auto it = std::find_if(writes.begin(), writes.end(),
                                             [&](const ScheduledWrite& s) { return s.reg == w.address; });
                ASSERT_NE(it, writes.end()) << row;
                // The schedule counts a line's cycles from 1, the model from 0.
                EXPECT_GE(cycle + 1, it->cycle) << fmt::format("${:04X} on row {}", w.address, row);
            }
        }
        // Pairs 4n have no $D011 store (a natural badline); pairs 4n + 3
        // set $3B in their line between for it.
        std::vector<int> want_fli, want_d018, want_plain;
        for (int p = 0; p < 99; ++p) {
            if (p % 4) want_fli.push_back(2 * p);
            if (p % 4 == 3) want_plain.push_back(2 * p + 1);
            want_d018.push_back(2 * p + 1);
        }
        EXPECT_EQ(fli_lines, want_fli);
        EXPECT_EQ(plain_lines, want_plain);
        EXPECT_EQ(d018_lines, want_d018);
    }
}

// The viewer source of both kinds builds back, byte for byte, in ACME.
TEST(FliSpritesViewerSource, AcmeBuildsBothKindsByteForByte) {
    if (!have_program("acme")) GTEST_SKIP() << "acme is not installed";
    for (const bool mc : {false, true}) {
        SCOPED_TRACE(mc ? "koalafli" : "hiresfli");
        const FliSpritesFixture f = fli_sprites_fixture(mc, 31 + mc);
        auto program = build_fli_sprites_viewer(f.data);
        ASSERT_TRUE(program) << program.error();
        Conversion c;
        c.settings = default_settings();
        c.settings.format = mc ? Format::koalafli : Format::hiresfli;
        auto source = export_viewer_source(c, *program, AsmSyntax::acme, std::string("x.asm"));
        ASSERT_TRUE(source) << source.error();
        expect_acme_rebuilds(*source, program->prg());
    }
}

TEST(FliSpritesKernelOnce, MeasuresBothKindsOnce) {
    const nlohmann::json* seen[2] = {};
    std::thread other([&] { seen[1] = &fli_sprites_kernel_once(1); });
    seen[0] = &fli_sprites_kernel_once(1);
    other.join();
    EXPECT_EQ(seen[0], seen[1]);
    for (uint8_t kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(int(kind));
        const nlohmann::json& use = fli_sprites_kernel_once(kind);
        ASSERT_TRUE(use.is_object()) << use.dump();
        EXPECT_EQ(use["clock"], "1 MHz");
        EXPECT_TRUE(use["how"].get<std::string>().starts_with(
            "The kernel: interrupts at raster lines 35 and 36 for a stable raster, then one straight run of 99 "
            "line pairs (an FLI line, then a line between with the sprites' band changes), and the sprites' first "
            "bands set at line 251 (their Y after the stable raster: set below the picture, PAL's last lines would "
            "match it too). The 7 sprites' fetches stop the CPU on every line."));
        EXPECT_GT(use["pal"]["kernel"].get<uint64_t>(), 0u);
    }
    EXPECT_EQ(fli_sprites_kernel_figures()[0], fli_sprites_kernel_once(0));
}

}  // namespace
}  // namespace zentaril
