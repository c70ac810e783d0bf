// The FLI viewer: its layout and kernels, its failures, its picture on the
// PAL and the NTSC model as the VIC picture probe rebuilds it, and the
// measured raster time the FLI report shows.
#include "core/fli/fli_viewer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <thread>

#include "core/convert/colour/palette.h"
#include "core/fli/fli_files.h"
#include "core/prg/vic_probe.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

FliData random_fli_data(uint8_t kind, uint32_t seed, std::optional<uint8_t> background) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(fli_picture_width(kind) * 200);
    for (auto& p : px) p = uint8_t(rng() % 16);
    FliData d = encode_fli(px, kind, background, colodore_palette()).data;
    if (!background) d.background.reset();
    return d;
}

const Block::Code& code_block(const Program& p) {
    for (const Block& b : p.blocks())
        if (const auto* code = std::get_if<Block::Code>(&b.kind)) return *code;
    throw std::logic_error("no code block");
}

const Assembler& code_of(const Program& p) { return code_block(p).assembler; }

int64_t address_of(const Program& p, const char* label) {
    auto v = code_of(p).eval(Operand::label(label));
    return v ? *v : -1;
}

// The stores of an immediate to a register, in code order.
std::vector<uint8_t> stores_to(const Program& p, uint16_t reg) {
    std::vector<uint8_t> out;
    const auto& code = code_block(p).bytes;
    for (size_t i = 0; i + 4 < code.size(); ++i)
        if (code[i] == 0xA9 && code[i + 2] == 0x8D && (code[i + 3] | code[i + 4] << 8) == reg)
            out.push_back(code[i + 1]);
    return out;
}

TEST(FliViewer, LayoutOfBothKinds) {
    for (const uint8_t kind : {fli_kind_afli, fli_kind_multicolor}) {
        SCOPED_TRACE(kind ? "multicolor" : "AFLI");
        const bool mc = kind == fli_kind_multicolor;
        // Multicolor without a background: $D021 = 0.
        const FliData data = random_fli_data(kind, 1 + kind, std::nullopt);
        auto program = build_fli_viewer(data, 0x1E, fli_chips);
        ASSERT_TRUE(program) << program.error();
        const std::vector<uint8_t>& prg = program->prg();
        ASSERT_GE(prg.size(), 2 + 0x7F40 - 0x0801u);
        const std::vector<uint8_t> plain = fli_file_bytes(data);
        auto at = [&](uint16_t address) { return prg.begin() + ptrdiff_t(2 + address - 0x0801); };
        EXPECT_TRUE(std::equal(at(0x4000), at(0x6000), plain.begin() + ptrdiff_t(fli_screens_offset(mc))));
        EXPECT_TRUE(std::equal(at(0x6000), at(0x7F40), plain.begin() + ptrdiff_t(fli_bitmap_offset(mc))));
        EXPECT_EQ(std::vector<uint8_t>(at(0x0801), at(0x080D)), basic_sys_line(2061));

        EXPECT_EQ(address_of(*program, "start"), 2061);
        EXPECT_EQ(address_of(*program, "ccopy") >= 0, mc);
        EXPECT_EQ(address_of(*program, "color_ram") >= 0, mc);
        if (mc) {
            const auto ram = at(uint16_t(address_of(*program, "color_ram")));
            EXPECT_TRUE(std::equal(data.color_ram->begin(), data.color_ram->end(), ram));
        }
        EXPECT_EQ(program->blocks()[1].description,
                  mc ? "the viewer and its kernels, then the color RAM's bytes" : "the viewer and its kernels");
        EXPECT_EQ(stores_to(*program, 0xD016), std::vector<uint8_t>{uint8_t(mc ? 0x18 : 0x08)});
        EXPECT_EQ(stores_to(*program, 0xD020), std::vector<uint8_t>{0x0E});
        EXPECT_EQ(stores_to(*program, 0xD021), std::vector<uint8_t>{0x00});

        // The stable raster's loop and kvec each on one page, with the
        // smallest padding that does it.
        const int64_t d1 = address_of(*program, "d1"), kvec = address_of(*program, "kvec");
        EXPECT_EQ(d1 >> 8, (d1 + 3) >> 8);
        EXPECT_NE(kvec & 0xFF, 0xFF);
        size_t padding = 0;
        bool kvec_padding = false;
        for (const AsmItem& item : code_of(*program).items())
            if (const auto* c = std::get_if<Comment>(&item)) {
                if (c->text == "(padding: keeps d1's loop below on one page)") padding = 1;
                if (c->text == "(padding: kvec not at $xxFF)") kvec_padding = true;
            }
        if (padding) {
            EXPECT_NE((d1 - 1) >> 8, (d1 + 2) >> 8);  // one byte less would cross
        }
        EXPECT_EQ(kvec_padding, ((address_of(*program, "rti") + 1) & 0xFF) == 0xFF);

        // Each kernel: line n writes $D018 = screen n mod 8 and forces its badline.
        const std::vector<uint8_t> d018 = stores_to(*program, 0xD018), d011 = stores_to(*program, 0xD011);
        ASSERT_EQ(d018.size(), 1 + 2 * 196u);
        ASSERT_EQ(d011.size(), 1 + 2 * 196u);
        EXPECT_EQ(d018[0], 0x08);
        EXPECT_EQ(d011[0], 0x3B);
        for (size_t chip = 0; chip < 2; ++chip) {
            const std::vector<uint8_t> first(d018.begin() + ptrdiff_t(1 + 196 * chip), d018.begin() + ptrdiff_t(9 + 196 * chip));
            EXPECT_EQ(first, (std::vector<uint8_t>{0x18, 0x28, 0x38, 0x48, 0x58, 0x68, 0x78, 0x08}));
            const std::vector<uint8_t> first11(d011.begin() + ptrdiff_t(1 + 196 * chip), d011.begin() + ptrdiff_t(9 + 196 * chip));
            EXPECT_EQ(first11, (std::vector<uint8_t>{0x3C, 0x3D, 0x3E, 0x3F, 0x38, 0x39, 0x3A, 0x3B}));
            EXPECT_EQ(d018[196 * (chip + 1)], 0x48);
            EXPECT_EQ(d011[196 * (chip + 1)], 0x3F);
        }
        ASSERT_EQ(program->written().size(), 1u);
        EXPECT_EQ(program->written()[0].start, 0xFFFA);
        EXPECT_EQ(program->written()[0].what, "the NMI and IRQ vectors");
    }
}

TEST(FliViewer, ChipRowsItCannotBuild) {
    const FliData data = random_fli_data(fli_kind_afli, 3, std::nullopt);
    std::array<FliChip, 2> chips = fli_chips;
    chips[1].sync_wait = 4;
    EXPECT_EQ(build_fli_viewer(data, 0, chips).error(), "r8: no stable raster wait of 4 cycles");
    chips = fli_chips;
    chips[0].line_wait = 121;  // 55 more nops a line: the PAL kernel grows past the screens
    const auto long_code = build_fli_viewer(data, 0, chips);
    ASSERT_FALSE(long_code);
    EXPECT_TRUE(long_code.error().starts_with("the viewer reaches $"));
    EXPECT_TRUE(long_code.error().ends_with(", past the screens at $4000"));
    // Waits no code can make are faults of the caller's table.
    chips = fli_chips;
    chips[1].line_wait = 1;
    EXPECT_THROW((void)build_fli_viewer(data, 0, chips), std::logic_error);
    chips = fli_chips;
    chips[0].delay = 4;
    EXPECT_THROW((void)build_fli_viewer(data, 0, chips), std::logic_error);
}

// The viewer on the model: every line's $D011 write forces a badline that
// fetches the line's screen, so right of the FLI bug's 24 pixels the probe
// shows the encoded picture exactly, and the bug's columns as the renderer
// draws them.
TEST(FliViewerOnTheModel, ShowsThePictureRightOfTheFliBug) {
    for (const uint8_t kind : {fli_kind_afli, fli_kind_multicolor}) {
        const FliData data = random_fli_data(kind, 10 + kind, kind ? std::optional<uint8_t>(6) : std::nullopt);
        const std::vector<uint8_t> want = render_fli(data);
        const size_t fw = fli_full_width(kind);
        auto program = build_fli_viewer(data, 0, fli_chips);
        ASSERT_TRUE(program) << program.error();
        for (const bool ntsc : {false, true}) {
            SCOPED_TRACE(fmt::format("{} {}", kind ? "multicolor" : "AFLI", ntsc ? "NTSC" : "PAL"));
            const auto shown = probe_frame(program->prg(), ntsc, 4);
            ASSERT_TRUE(shown) << shown.error();
            size_t wrong = 0, band = 0;
            for (size_t y = 0; y < 200; ++y)
                for (size_t x = 0; x < 320; ++x)
                    (x < 24 ? band : wrong) += shown->at(x, y) != want[y * fw + x * fw / 320];
            EXPECT_EQ(wrong, 0u);
            // The band's three cells are fetched before the VIC has the bus
            // ($FF, colour RAM $F): light grey where the bitmap is not the
            // background, as the renderer draws the FLI bug.
            EXPECT_EQ(band, 0u);
        }
    }
}

// A Drean (65-cycle lines, 312 of them) is told from a PAL machine by one
// frame's length and runs the 6567R8's kernel, which shows the picture.
TEST(FliViewerOnTheModel, ADreanRunsTheNtscKernel) {
    const FliData data = random_fli_data(fli_kind_multicolor, 13, 2);
    const std::vector<uint8_t> want = render_fli(data);
    auto program = build_fli_viewer(data, 0, fli_chips);
    ASSERT_TRUE(program) << program.error();
    Emulator emu(drean_6572);
    VicRecorder recorder;
    emu.set_observer(&recorder);
    ASSERT_TRUE(emu.load_prg(program->prg()));
    while (emu.now() < 5 * drean_6572.frame_cycles()) ASSERT_TRUE(emu.step());
    const uint16_t kvec = uint16_t(address_of(*program, "kvec"));
    EXPECT_EQ(emu.ram()[kvec] | emu.ram()[kvec + 1] << 8, address_of(*program, "k_r8"));
    const auto shown = rebuild_frame(emu, recorder, 4);
    ASSERT_TRUE(shown) << shown.error();
    size_t wrong = 0;
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 24; x < 320; ++x) wrong += shown->at(x, y) != want[y * 160 + x / 2];
    EXPECT_EQ(wrong, 0u);
}

// The probe is no rubber stamp: a PAL kernel a cycle early starts its
// badlines before the row counter's reset, so every line fetches the wrong
// bitmap row; a cycle late widens the FLI bug on the first kernel line
// (after which the bus stalls bring every line back on time).
TEST(FliViewerOnTheModel, AKernelOffByOneCycleShowsOtherPixels) {
    const FliData data = random_fli_data(fli_kind_afli, 12, std::nullopt);
    const std::vector<uint8_t> want = render_fli(data);
    for (const int shift : {-1, 1}) {
        SCOPED_TRACE(shift);
        std::array<FliChip, 2> chips = fli_chips;
        chips[0].delay = uint64_t(int64_t(chips[0].delay) + shift);
        auto program = build_fli_viewer(data, 0, chips);
        ASSERT_TRUE(program) << program.error();
        const auto shown = probe_frame(program->prg(), false, 4);
        ASSERT_TRUE(shown) << shown.error();
        size_t wrong = 0;
        for (size_t y = 0; y < 200; ++y)
            for (size_t x = 24; x < 320; ++x) wrong += shown->at(x, y) != want[y * 320 + x];
        EXPECT_GT(wrong, 0u);
    }
}

TEST(FliKernelOnce, MeasuresBothKindsOnceWithTheKernelsFigures) {
    const std::array<nlohmann::json, 2>* seen[2] = {};
    std::thread other([&] { seen[1] = &fli_kernel_once(); });
    seen[0] = &fli_kernel_once();
    other.join();
    EXPECT_EQ(seen[0], seen[1]);
    const auto& table = *seen[0];
    for (size_t kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind);
        const nlohmann::json& use = table[kind];
        ASSERT_TRUE(use.is_object()) << use.dump();
        EXPECT_EQ(use["clock"], "1 MHz");
        EXPECT_EQ(use["per_phi2"], 1);
        EXPECT_EQ(use["whole"], false);
        EXPECT_TRUE(use["how"].get<std::string>().starts_with(
            "The kernel: interrupts at raster lines 35 and 36 for a stable raster, then one straight "
            "run down the picture (lines 52-247 each write $D018 and force a badline with $D011: the "
            "VIC takes 40 cycles of each), and the next frame's setup at line 251."));
        // The kernels hold lines 35 to 247 and the frame's setup at 251; the
        // VIC takes 40 cycles of each of the 197 badlines (line 0's and the
        // kernel's 196) and 3 more of line 0's, whose bus request comes three
        // cycles before its fetches (a forced badline requests at its first).
        EXPECT_EQ(use["pal"], (nlohmann::json{{"frame", 19656}, {"kernel", 13653}, {"left", 6003}, {"vic", 7883}}));
        EXPECT_EQ(use["ntsc"], (nlohmann::json{{"frame", 17095}, {"kernel", 14086}, {"left", 3009}, {"vic", 7883}}));
    }
    // Measured again, the figures are the same.
    EXPECT_EQ(fli_kernel_figures(), table);
}

}  // namespace
}  // namespace zentaril
