// The SuperCPU viewer: its memory map and texts, the kernels the chip table
// asks for, its two size guards; read back by da65, timed by sim65, and its
// kernels run on the model (which has no 65816 or SuperCPU: the model's
// 64 MHz turbo stands in for the SuperCPU's speed, so that every line's
// writes fall inside that line).
#include "core/scpu/scpu_viewer.h"

#include <gtest/gtest.h>

#include "core/prg/da65_peer.h"
#include "core/prg/emulator.h"
#include "core/prg/program_blocks.h"
#include "core/prg/sim65_peer.h"
#include "core/prg/vic_probe.h"
#include "scpu_fixture.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;


// The program's bytes from `address` on.
std::vector<uint8_t> bytes_at(const Program& p, uint16_t address, size_t n) {
    const size_t at = 2 + size_t(address) - 0x0801;
    EXPECT_GE(p.prg().size(), at + n);
    return std::vector<uint8_t>(p.prg().begin() + ptrdiff_t(at), p.prg().begin() + ptrdiff_t(at + n));
}

uint16_t jump_target(const Program& p, const std::string& label) {
    const auto b = bytes_at(p, uint16_t(address_of(p, label)), 3);
    EXPECT_EQ(b[0], 0x4C) << label;
    return uint16_t(b[1] | b[2] << 8);
}

std::vector<uint8_t> bytes_of(std::string_view text) {
    std::vector<uint8_t> out;
    for (const char c : text) out.push_back(c == '\n' ? uint8_t(0x0D) : uint8_t(c));
    out.push_back(0);
    return out;
}

TEST(ScpuViewer, MemoryMapDataAndTexts) {
    const ScpuData data = random_scpu_data(1);
    auto program = build_scpu_viewer(data);
    ASSERT_TRUE(program) << program.error();
    const Program& p = *program;
    const std::vector<uint8_t> bytes = scpu_data_bytes(data);
    auto part = [&](size_t from, size_t n) {
        return std::vector<uint8_t>(bytes.begin() + ptrdiff_t(from), bytes.begin() + ptrdiff_t(from + n));
    };
    EXPECT_EQ(bytes_at(p, 0x0801, 12), basic_sys_line(2061));
    EXPECT_EQ(bytes_at(p, 0x0C00, 1000), part(8000, 1000));
    EXPECT_EQ(bytes_at(p, 0x1000, 1000), part(9000, 1000));
    EXPECT_EQ(bytes_at(p, 0x2000, 8000), part(0, 8000));
    for (size_t c = 1; c < 40; ++c) {
        const auto page = bytes_at(p, uint16_t(0x4000 + 256 * (c - 1)), 256);
        for (size_t y = 0; y < 256; ++y)
            ASSERT_EQ(page[y], y < 200 ? data.backgrounds[40 * y + c] : 0) << "column " << c << " line " << y;
    }
    const auto lead = bytes_at(p, 0x6700, 201);
    for (size_t y = 0; y < 200; ++y) EXPECT_EQ(lead[y], data.backgrounds[40 * y]);
    EXPECT_EQ(lead[200], lead[0]);

    const auto& code = code_block(p);
    EXPECT_TRUE(code.assembler.documented_only());
    const auto spans = code.assembler.segments();
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].address, 0x080D);
    EXPECT_LE(0x080D + spans[0].end, 0x0C00u);
    EXPECT_EQ(spans[1].address, 0x6800);
    EXPECT_EQ(spans[1].name, "kernels");
    EXPECT_LE(0x080D + spans[1].end, 0x8C00u);
    EXPECT_EQ(address_of(p, "start"), 0x080D);
    // The 65816 test: clc, then the $E2 $01 pair.
    EXPECT_EQ(bytes_at(p, 0x080D, 3), (std::vector<uint8_t>{0x18, 0xE2, 0x01}));

    // The two messages as listed; ldx #32 then jmp say reaches the second.
    const uint16_t msg = uint16_t(address_of(p, "msg"));
    EXPECT_EQ(bytes_at(p, msg, 32), bytes_of("THIS PICTURE NEEDS A SUPERCPU.\n"));
    EXPECT_EQ(bytes_at(p, uint16_t(msg + 32), 84),
              bytes_of("THE SUPERCPU RUNS AT 1 MHZ: SET IT TO\nTURBO (ITS SPEED SWITCH) AND RUN THIS\nAGAIN.\n"));
    const auto found = bytes_at(p, uint16_t(address_of(p, "found")), 17);
    EXPECT_EQ(std::vector<uint8_t>(found.begin() + 9, found.begin() + 13),
              (std::vector<uint8_t>{0x58, 0xA2, 0x20, 0x4C}));  // cli, ldx #32, jmp
    const auto tcols = bytes_at(p, uint16_t(address_of(p, "tcols")), 40);
    for (size_t c = 0; c < 40; ++c) EXPECT_EQ(tcols[c], c % 2 ? 0x60 : 0x10);

    // Two kernels with alike rows: pal then pal_t; every chip goes to them.
    for (const char* label : {"frame_pal", "frame_pal_t", "keys", "apply", "tlead"})
        EXPECT_GE(address_of(p, label), 0x6800) << label;
    EXPECT_LT(address_of(p, "frame_pal"), address_of(p, "frame_pal_t"));
    EXPECT_EQ(address_of(p, "frame_ntsc"), -1);
    EXPECT_EQ(address_of(p, "frame_ntsc_t"), -1);
    EXPECT_EQ(jump_target(p, "k_n") , address_of(p, "frame_pal"));
    EXPECT_EQ(jump_target(p, "k_tn"), address_of(p, "frame_pal_t"));
    const int64_t tlead = address_of(p, "tlead");
    EXPECT_EQ(tlead & 0xFF, 0);
    const auto tl = bytes_at(p, uint16_t(tlead), 201);
    for (size_t y = 0; y <= 200; ++y) EXPECT_EQ(tl[y], y % 8 == 0 ? 11 : 1);

    ASSERT_EQ(p.uses().size(), 7u);
    EXPECT_TRUE(p.uses()[0].starts_with("Needs a SuperCPU at 20 MHz"));
    EXPECT_EQ(p.uses()[2],
              "Zero page: $02 the chip (0 PAL, 1 NTSC), $03 the test pattern on, $04 the slots "
              "skipped, $05 the keys last frame, $06 a temporary, $FB-$FD pointers.");
    ASSERT_EQ(p.written().size(), 3u);
    EXPECT_EQ(p.written()[0].start, 0x8C00);
    EXPECT_EQ(p.written()[0].end, 0x8FE7);
    EXPECT_EQ(p.written()[1].start, 0xA000);
    EXPECT_EQ(p.written()[1].end, 0xBFFF);
    EXPECT_EQ(p.written()[2].what, "the NMI and IRQ vectors");
    EXPECT_EQ(p.notes(), "the screen, color_ram, bitmap and backgrounds blocks: the code is the same for any picture");
    ASSERT_EQ(p.blocks().size(), 6u);
    const Block& backgrounds = p.blocks()[5];
    EXPECT_EQ(backgrounds.name, "backgrounds");
    EXPECT_EQ(backgrounds.note, "each table on a page of its own (slow on the SuperCPU across one)");
    const auto& rows = std::get<Block::Data>(backgrounds.kind).rows;
    ASSERT_EQ(rows.size(), 40u);
    EXPECT_EQ(rows[38].second, "cell 39's backgrounds ($D021), a byte a line (200 used)");
    EXPECT_EQ(rows[39].first, 201u);
    EXPECT_EQ(rows[39].second,
              "the lead colors at $6700: line y's first column and cell 0 (a badline's one color); "
              "[200] is line 0's again");

    // The code is the same for any picture.
    auto other = build_scpu_viewer(random_scpu_data(2));
    ASSERT_TRUE(other);
    EXPECT_EQ(code_block(*other).bytes, code.bytes);
}

// How many jumps `apply` patches: its stores to a kernel's jump operands.
size_t patched_jumps(const Program& p) {
    size_t n = 0;
    for (const AsmItem& item : code_block(p).assembler.items())
        if (const auto* ins = std::get_if<Instr>(&item))
            if (ins->mnemonic == "sta" && ins->operand.kind == Operand::Kind::Off &&
                (ins->operand.name.starts_with("bj_") || ins->operand.name.starts_with("rj_")))
                ++n;
    return n;
}

TEST(ScpuViewer, RowsThatTimeApartGetFourKernels) {
    const ScpuData data = random_scpu_data(3);
    auto two = build_scpu_viewer(data);
    ASSERT_TRUE(two);
    EXPECT_EQ(patched_jumps(*two), 2u * 2 * 2);  // two kernels, two jumps, two bytes
    for (const auto& rows : {std::array<ScpuChipTiming, 2>{{{"pal", 16, 4}, {"ntsc", 17, 4}}},
                             std::array<ScpuChipTiming, 2>{{{"pal", 16, 4}, {"ntsc", 16, 5}}}}) {
        auto p = build_scpu_viewer(data, rows);
        ASSERT_TRUE(p) << p.error();
        const std::vector<int64_t> frames = {address_of(*p, "frame_pal"), address_of(*p, "frame_ntsc"),
                                             address_of(*p, "frame_pal_t"), address_of(*p, "frame_ntsc_t")};
        EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
        EXPECT_GE(frames[0], 0x6800);
        EXPECT_EQ(jump_target(*p, "k_n"), frames[1]);
        EXPECT_EQ(jump_target(*p, "k_tn"), frames[3]);
        EXPECT_EQ(patched_jumps(*p), 4u * 2 * 2);
    }
}

TEST(ScpuViewer, KernelsThatOutgrowTheirRoomFail) {
    // 3,000 slots a line: the kernels reach past the test pattern's screen.
    const std::array<ScpuChipTiming, 2> rows{{{"pal", 3000, 4}, {"ntsc", 3000, 4}}};
    const auto p = build_scpu_viewer(random_scpu_data(4), rows);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().starts_with("the SuperCPU viewer's code reaches $")) << p.error();
    EXPECT_TRUE(p.error().ends_with(", past the test pattern at $8C00")) << p.error();
}

// da65 reads both pieces of the code back as the recorded instructions,
// with no byte left over that no documented instruction starts with.
TEST(ScpuViewerPeers, Da65FindsOnlyTheRecordedDocumentedInstructions) {
    if (!have_program("da65")) GTEST_SKIP() << "da65 is not installed";
    for (const auto& rows : {scpu_chip_timings,
                             std::array<ScpuChipTiming, 2>{{{"pal", 16, 4}, {"ntsc", 17, 3}}}}) {
        auto p = build_scpu_viewer(random_scpu_data(5), rows);
        ASSERT_TRUE(p) << p.error();
        const auto& code = code_block(*p);
        TempDir dir;
        for (const SegmentSpan& span : code.assembler.segments()) {
            SCOPED_TRACE(fmt::format("the piece at ${:04X}", span.address));
            const Da65Piece piece = da65_piece(code.assembler, code.bytes, span);
            EXPECT_GT(piece.recorded.size(), 100u);
            EXPECT_EQ(da65_listing(dir, piece), piece.recorded);
        }
    }
}

// One line's path through a kernel on sim65: from the line's first
// instruction (the lead colour's read) through the poll, the nops and the
// slots to its last $D021 write, with the jump into the slots set for
// `skipped` slots. Y holds the display line.
uint64_t path_cycles(const Program& p, const std::string& kernel, bool badline, unsigned skipped,
                     uint8_t line) {
    const auto& code = code_block(p);
    const SegmentSpan span = code.assembler.segments()[1];
    std::vector<uint8_t> image(code.bytes.begin() + ptrdiff_t(span.start), code.bytes.begin() + ptrdiff_t(span.end));
    auto at = [&](const std::string& label) { return size_t(address_of(p, label) - span.address); };
    const std::string jump = (badline ? "bj_" : "rj_") + kernel;
    const uint16_t slots = uint16_t(address_of(p, (badline ? "bs_" : "rs_") + kernel) + 3 * skipped);
    image[at(jump) + 1] = uint8_t(slots);
    image[at(jump) + 2] = uint8_t(slots >> 8);
    // The path ends before its inx: the badline's just before `reg`, the
    // regular line's 10 bytes before `row` (inx iny tya and beq jmp).
    const size_t end = badline ? at("reg_" + kernel) - 2 : at("row_" + kernel) - 10;
    EXPECT_EQ(image[end], 0xE8);  // inx
    const uint16_t stop = uint16_t(span.address + image.size());
    image[end] = 0x4C;
    image[end + 1] = uint8_t(stop);
    image[end + 2] = uint8_t(stop >> 8);
    image.insert(image.end(), sim65_tail.begin(), sim65_tail.end());
    // Two starts: into the path, and straight to the tail. X takes what
    // sim65's RAM holds at $D012, so the poll falls through at once.
    const uint16_t start = uint16_t(address_of(p, (badline ? "bad_" : "reg_") + kernel));
    auto entry = [&](uint16_t to) {
        const uint16_t here = uint16_t(span.address + image.size());
        for (const uint8_t b : {uint8_t(0xAE), uint8_t(0x12), uint8_t(0xD0), uint8_t(0xA0), line, uint8_t(0x4C),
                                uint8_t(to), uint8_t(to >> 8)})
            image.push_back(b);
        return here;
    };
    const uint16_t into_path = entry(start), to_tail = entry(stop);
    TempDir dir;
    const auto path = run_sim65_image(dir, span.address, into_path, image);
    const auto tail = run_sim65_image(dir, span.address, to_tail, image);
    if (!path || !tail) return 0;
    EXPECT_EQ(path->y, line);
    // The path's own jmp to the tail is the one cycle count the two share.
    return path->cycles - tail->cycles - 3;
}

// The cycles a path takes on a 6502: the lead read (4), the poll that
// falls through (cpx 4, bne 2), the nops (2 each), the jmp (3), the slots
// left (4 each), on a regular line the 39 column reads and writes, then
// the next lead's read and write; indexed reads cost no page crossing.
uint64_t expected_cycles(const ScpuChipTiming& chip, bool test, bool badline, unsigned skipped) {
    const uint64_t slots = badline ? 20 : chip.delay + 4;
    const uint64_t columns = badline ? 0 : 39 * ((test ? 2 : 4) + 4);
    return 4 + 6 + 2 * chip.nops + 3 + 4 * (slots - skipped) + columns + 8;
}

TEST(ScpuViewerPeers, Sim65TimesEveryKernelPathByTheTable) {
    if (!have_program("sim65")) GTEST_SKIP() << "sim65 is not installed";
    const std::array<ScpuChipTiming, 2> apart{{{"pal", 16, 4}, {"ntsc", 18, 6}}};
    for (const auto& rows : {scpu_chip_timings, apart}) {
        auto p = build_scpu_viewer(random_scpu_data(6), rows);
        ASSERT_TRUE(p) << p.error();
        const size_t chips = rows[0].delay == rows[1].delay && rows[0].nops == rows[1].nops ? 1 : 2;
        for (size_t i = 0; i < chips; ++i)
            for (const bool test : {false, true})
                for (const bool badline : {true, false})
                    for (const unsigned skipped : {0u, 4u, 8u}) {
                        const std::string kernel = fmt::format("{}{}", rows[i].name, test ? "_t" : "");
                        SCOPED_TRACE(fmt::format("{} {} skipping {}", kernel,
                                                 badline ? "badline" : "regular line", skipped));
                        // The display lines whose reads are nearest a page end.
                        const uint8_t line = badline ? 192 : 199;
                        EXPECT_EQ(path_cycles(*p, kernel, badline, skipped, line),
                                  expected_cycles(rows[i], test, badline, skipped));
                    }
    }
}

// The kernels on the model, entered through `apply` as the start-up code
// leaves it (chip, test pattern, slots skipped in zero page) and without the
// start-up code, which needs a 65816. `rows` is the table the program was
// built with; `chip` the row the model's chip stands for.
struct KernelRun {
    std::vector<std::vector<uint8_t>> d021;  // the writes of each raster line of frame 1
    std::vector<uint8_t> dd00;               // the VIC bank writes
};

KernelRun run_kernels(const Program& p, bool ntsc, bool test, uint8_t skipped) {
    Emulator emu(ntsc);
    VicRecorder recorder;
    emu.set_observer(&recorder);
    EXPECT_TRUE(emu.load_prg(p.prg()));
    emu.ram()[0x02] = ntsc ? 1 : 0;
    emu.ram()[0x03] = test ? 1 : 0;
    emu.ram()[0x04] = skipped;
    emu.ram()[0x05] = 0;
    emu.write(0xD031, 0x8F, emu.now());  // the model's turbo: 63 CPU cycles a phi2 cycle
    emu.registers().pc = uint16_t(address_of(p, "apply"));
    // In from frame 0's last display line: the kernel waits for the lower
    // border, then for the next frame's line 0, and draws frame 1.
    emu.skip_to(250 * emu.standard().cycles_per_line);
    while (emu.now() < 2 * emu.standard().frame_cycles()) {
        const auto stepped = emu.step();
        if (!stepped) {
            ADD_FAILURE() << stepped.error();
            break;
        }
    }
    KernelRun out;
    out.d021 = writes_by_line(recorder, emu.standard(), 0xD021, 1);
    for (const VicWrite& w : recorder.writes)
        if (w.address == 0xDD00) out.dd00.push_back(w.value);
    return out;
}

// What a display line's $D021 writes must be: the lead colour in the slots
// left, then (off a badline) cell columns 1-39, then the next line's lead.
std::vector<uint8_t> line_writes(uint64_t slots, unsigned skipped, uint8_t lead, uint8_t next,
                                 const std::vector<uint8_t>& columns) {
    std::vector<uint8_t> out(slots - skipped, lead);
    out.insert(out.end(), columns.begin(), columns.end());
    out.push_back(next);
    return out;
}

TEST(ScpuViewerOnTheModel, EachLineWritesItsCellBackgroundsInOrder) {
    const ScpuData data = random_scpu_data(7);
    const std::array<ScpuChipTiming, 2> apart{{{"pal", 16, 4}, {"ntsc", 17, 4}}};
    auto alike_program = build_scpu_viewer(data);
    auto apart_program = build_scpu_viewer(data, apart);
    ASSERT_TRUE(alike_program && apart_program);
    struct Case {
        bool apart, ntsc, test;
        uint8_t skipped;
    };
    const Case cases[] = {{false, false, false, 0}, {false, false, false, 4}, {false, false, false, 8},
                          {false, false, true, 4},  {false, true, false, 4},  {false, true, true, 8},
                          {true, false, false, 4},  {true, true, false, 4},   {true, true, true, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(fmt::format("{} rows, {} {} skipping {}", k.apart ? "apart" : "alike",
                                 k.ntsc ? "NTSC" : "PAL", k.test ? "test pattern" : "picture", k.skipped));
        const ScpuChipTiming& chip = k.apart && k.ntsc ? apart[1] : apart[0];
        const KernelRun run = run_kernels(k.apart ? *apart_program : *alike_program, k.ntsc, k.test, k.skipped);
        // Each pass through `apply` selects the bank: 2 or 0.
        ASSERT_FALSE(run.dd00.empty());
        for (const uint8_t dd00 : run.dd00) EXPECT_EQ(dd00 & 3, k.test ? 1 : 3);
        auto lead = [&](size_t y) -> uint8_t {
            if (k.test) return (y % 200) % 8 == 0 ? 11 : 1;
            return data.backgrounds[40 * (y % 200)];
        };
        for (size_t r = 0; r < run.d021.size(); ++r) {
            if (r < 51 || r > 250) {
                ASSERT_TRUE(run.d021[r].empty()) << "raster line " << r;
            }
        }
        for (size_t y = 0; y < 200; ++y) {
            std::vector<uint8_t> columns;
            if (y % 8 != 0)
                for (size_t c = 1; c < 40; ++c)
                    columns.push_back(k.test ? (c % 2 ? 6 : 1) : data.backgrounds[40 * y + c]);
            const uint64_t slots = y % 8 == 0 ? 20 : chip.delay + 4;
            ASSERT_EQ(run.d021[51 + y], line_writes(slots, k.skipped, lead(y), lead(y + 1), columns))
                << "display line " << y;
        }
    }
}

}  // namespace
}  // namespace zentaril
