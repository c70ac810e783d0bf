#include "core/scpu/scpu_viewer.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/prg/viewer_routines.h"

namespace zentaril {
namespace {

using M = AddrMode;

constexpr uint16_t start_address = 2061;
constexpr uint16_t screen_address = 0x0C00;
constexpr uint16_t color_ram_address = 0x1000;
constexpr uint16_t bitmap_address = 0x2000;
constexpr uint16_t backgrounds_address = 0x4000;
constexpr uint16_t lead_address = 0x6700;
constexpr uint16_t kernels_address = 0x6800;
constexpr uint16_t test_screen_address = 0x8C00;
constexpr size_t display_lines = 200;
// The 39 column tables of 256 bytes, then the 201 lead colours.
constexpr size_t lead_offset = 39 * 256;
constexpr size_t backgrounds_size = lead_offset + display_lines + 1;

// Where the picture's data lies in its 18,000 bytes.
constexpr size_t screen_offset = 8000;
constexpr size_t color_ram_offset = 9000;
constexpr size_t backgrounds_offset = 10000;

// Zero page at run time.
constexpr uint8_t zp_chip = 0x02;
constexpr uint8_t zp_test = 0x03;
constexpr uint8_t zp_skipped = 0x04;
constexpr uint8_t zp_keys = 0x05;
constexpr uint8_t zp_temp = 0x06;
constexpr uint8_t zp_pointer = 0xFB;
constexpr uint8_t zp_last_line = 0xFD;

void imp(Assembler& a, std::string_view mnemonic) { a.op(mnemonic, M::Imp, Operand::none()); }

// The kernel's colour of cell column c (1-39) in the test pattern.
uint8_t test_column_color(size_t c) { return c % 2 == 0 ? 1 : 6; }

// The test pattern's lead colour of line y: 11 on every eighth line.
uint8_t test_lead(size_t y) { return y % 8 == 0 ? 11 : 1; }

bool time_alike(const ScpuChipTiming& a, const ScpuChipTiming& b) {
    return a.delay == b.delay && a.nops == b.nops;
}

// One emitted kernel: its name (the chip's, with "_t" for the test pattern)
// gives its labels, `{base}_{name}`.
struct Kernel {
    std::string name;
    bool test;
    const ScpuChipTiming* chip;

    [[nodiscard]] std::string at(std::string_view base) const { return fmt::format("{}_{}", base, name); }
};

void emit_start(Assembler& a) {
    a.label("start");
    a.comment("a 65816 and the SuperCPU's registers? (else a message and back to BASIC)");
    imp(a, "clc");
    a.comment("sep #$01 on a 65816 (the carry set); a two-byte nop on a 6510");
    a.bytes(std::vector<uint8_t>{0xE2, 0x01});
    a.op_label("bcc", M::Rel, "none");
    a.op_u16("lda", M::Abs, 0xD0BC);
    a.op_label("bpl", M::Rel, "found");

    a.label("none");
    a.imm("ldx", 0x00);
    a.label("say");
    a.op("lda", M::Absx, Operand::label("msg"));
    a.op_label("beq", M::Rel, "said");
    a.op_u16("jsr", M::Abs, 0xFFD2);
    imp(a, "inx");
    a.op_label("bne", M::Rel, "say");
    a.label("said");
    imp(a, "rts");

    a.label("found");
    imp(a, "sei");
    a.op_u16("sta", M::Abs, 0xD07B);
    a.op_u16("bit", M::Abs, 0xD0B8);
    a.op_label("bvc", M::Rel, "turbo");
    imp(a, "cli");
    a.imm("ldx", 32);
    a.op_label("jmp", M::Abs, "say");

    a.label("turbo");
    a.comment(
        "20 MHz: the interrupts and the ROMs off, every write mirrored to the C64's RAM, the "
        "VIC's bytes written back, the test pattern made");
    a.imm("lda", 0x0B);
    a.op_u16("sta", M::Abs, 0xD011);
    for (const uint16_t vector : {0xFFFA, 0xFFFE}) {
        a.op("lda", M::Imm, Operand::lo("rti"));
        a.op_u16("sta", M::Abs, vector);
        a.op("lda", M::Imm, Operand::hi("rti"));
        a.op_u16("sta", M::Abs, uint16_t(vector + 1));
    }
    a.imm("lda", 0x35);
    a.op_u16("sta", M::Abs, 0x0001);
    a.imm("lda", 0x7F);
    a.op_u16("sta", M::Abs, 0xDC0D);
    a.op_u16("sta", M::Abs, 0xDD0D);
    a.op_u16("lda", M::Abs, 0xDC0D);
    a.op_u16("lda", M::Abs, 0xDD0D);
    a.imm("lda", 0x00);
    for (const uint16_t reg : {0xD015, 0xD01A, 0xD017, 0xD01D, 0xD020, 0xDC03})
        a.op_u16("sta", M::Abs, reg);
    a.imm("lda", 0xFF);
    for (const uint16_t reg : {0xD019, 0xDC02, 0xD07E, 0xD077, 0xD07F}) a.op_u16("sta", M::Abs, reg);

    // Every byte of $0C00-$3FFF read and written back, so that the C64's
    // own RAM, which the VIC reads, holds what the SuperCPU loaded.
    a.imm("ldy", 0x00);
    a.op_zp("sty", M::Zp, zp_pointer);
    a.imm("lda", 0x0C);
    a.op_zp("sta", M::Zp, zp_pointer + 1);
    a.label("mirror");
    a.op_zp("lda", M::Indy, zp_pointer);
    a.op_zp("sta", M::Indy, zp_pointer);
    imp(a, "iny");
    a.op_label("bne", M::Rel, "mirror");
    a.op_zp("inc", M::Zp, zp_pointer + 1);
    a.op_zp("lda", M::Zp, zp_pointer + 1);
    a.imm("cmp", 0x40);
    a.op_label("bne", M::Rel, "mirror");

    a.imm("ldx", 0x00);
    a.label("colors");
    for (uint16_t k = 0; k < 4; ++k) {
        a.op_u16("lda", M::Absx, uint16_t(color_ram_address + 256 * k));
        a.op_u16("sta", M::Absx, uint16_t(0xD800 + 256 * k));
    }
    imp(a, "inx");
    a.op_label("bne", M::Rel, "colors");

    // The test pattern's bitmap: $A000-$BFFF all $11.
    a.imm("lda", 0xA0);
    a.op_zp("sta", M::Zp, zp_pointer + 1);
    a.imm("lda", 0x11);
    a.label("tbits");
    a.op_zp("sta", M::Indy, zp_pointer);
    imp(a, "iny");
    a.op_label("bne", M::Rel, "tbits");
    a.op_zp("inc", M::Zp, zp_pointer + 1);
    a.op_zp("ldx", M::Zp, zp_pointer + 1);
    a.imm("cpx", 0xC0);
    a.op_label("bne", M::Rel, "tbits");

    a.imm("ldx", 39);
    a.label("tscreen");
    a.op("lda", M::Absx, Operand::label("tcols"));
    for (uint16_t r = 0; r < 25; ++r) a.op_u16("sta", M::Absx, uint16_t(test_screen_address + 40 * r));
    imp(a, "dex");
    a.op_label("bpl", M::Rel, "tscreen");

    vic_bank_0(a);
    a.imm("lda", 0x38);
    a.op_u16("sta", M::Abs, 0xD018);
    a.imm("lda", 0x19);
    a.op_u16("sta", M::Abs, 0xD016);
    a.op_u16("lda", M::Abs, lead_address);
    a.op_u16("sta", M::Abs, 0xD021);

    // The low byte of the frame's last line tells the chips apart: 311 on
    // PAL leaves $37, 262 on NTSC $06.
    a.label("t1");
    a.op_u16("bit", M::Abs, 0xD011);
    a.op_label("bpl", M::Rel, "t1");
    a.label("t2");
    a.op_u16("lda", M::Abs, 0xD012);
    a.op_u16("ldx", M::Abs, 0xD011);
    a.op_label("bpl", M::Rel, "t3");
    a.op_zp("sta", M::Zp, zp_last_line);
    a.op_label("jmp", M::Abs, "t2");
    a.label("t3");
    a.imm("lda", 0x3B);
    a.op_u16("sta", M::Abs, 0xD011);
    a.imm("ldx", 0x01);
    a.op_zp("lda", M::Zp, zp_last_line);
    a.imm("cmp", 0x10);
    a.op_label("bcc", M::Rel, "is_ntsc");
    imp(a, "dex");
    a.label("is_ntsc");
    a.op_zp("stx", M::Zp, zp_chip);

    a.imm("lda", 0x04);
    a.op_zp("sta", M::Zp, zp_skipped);
    a.imm("lda", 0x00);
    a.op_zp("sta", M::Zp, zp_test);
    a.imm("lda", 0x00);
    a.op_zp("sta", M::Zp, zp_keys);
    a.op_label("jmp", M::Abs, "apply");

    a.label("rti");
    imp(a, "rti");

    a.label("msg");
    a.comment(
        "\"THIS PICTURE NEEDS A SUPERCPU.\", then \"THE SUPERCPU RUNS AT 1 MHZ...\" (PETSCII, "
        "each ending in 0)");
    // Upper-case letters, digits and punctuation are the same bytes in
    // ASCII and PETSCII.
    auto petscii = [](std::string_view text) {
        std::vector<uint8_t> out;
        for (const char c : text) out.push_back(c == '\n' ? uint8_t(0x0D) : uint8_t(c));
        out.push_back(0x00);
        return out;
    };
    a.bytes(petscii("THIS PICTURE NEEDS A SUPERCPU.\n"));
    a.bytes(petscii("THE SUPERCPU RUNS AT 1 MHZ: SET IT TO\nTURBO (ITS SPEED SWITCH) AND RUN THIS\nAGAIN.\n"));

    a.label("tcols");
    a.comment("the test pattern's screen: each column's color in the high nybble");
    std::vector<uint8_t> tcols(40);
    for (size_t c = 0; c < tcols.size(); ++c) tcols[c] = c % 2 == 0 ? 0x10 : 0x60;
    a.bytes_rows(tcols, 40);
}

void emit_kernel(Assembler& a, const Kernel& k) {
    const ScpuChipTiming& chip = *k.chip;
    a.comment(fmt::format(
        "cycle-exact: the {} kernel ({}), timed by the phi2 cycles of its $D021 writes after each "
        "line's $D012 poll; the jmp into the sta slots is set by `apply`",
        chip.name == "pal" ? "PAL" : "NTSC", k.test ? "the test pattern" : "the picture"));
    const Operand lead = k.test ? Operand::label("tlead") : Operand::num(lead_address);
    const Operand next_lead = k.test ? Operand::off("tlead", 1) : Operand::num(lead_address + 1);
    auto nops = [&] {
        for (uint64_t i = 0; i < chip.nops; ++i) imp(a, "nop");
    };
    auto writes = [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) a.op_u16("sta", M::Abs, 0xD021);
    };

    a.label_string(k.at("frame"));
    a.label_string(k.at("f1"));
    a.op_u16("bit", M::Abs, 0xD011);
    a.op_label_string("bpl", M::Rel, k.at("f1"));
    a.label_string(k.at("f2"));
    a.op_u16("bit", M::Abs, 0xD011);
    a.op_label_string("bmi", M::Rel, k.at("f2"));
    a.imm("ldx", 0x33);
    a.imm("ldy", 0x00);

    // A badline: one colour for the whole line.
    a.label_string(k.at("bad"));
    a.op("lda", M::Absy, lead);
    a.label_string(k.at("bp"));
    a.op_u16("cpx", M::Abs, 0xD012);
    a.op_label_string("bne", M::Rel, k.at("bp"));
    nops();
    a.label_string(k.at("bj"));
    a.op_label_string("jmp", M::Abs, k.at("bs"));
    a.label_string(k.at("bs"));
    writes(20);
    a.op("lda", M::Absy, next_lead);
    a.op_u16("sta", M::Abs, 0xD021);
    imp(a, "inx");
    imp(a, "iny");

    // A regular line: the lead colour, then a write a cell column.
    a.label_string(k.at("reg"));
    a.op("lda", M::Absy, lead);
    a.label_string(k.at("rp"));
    a.op_u16("cpx", M::Abs, 0xD012);
    a.op_label_string("bne", M::Rel, k.at("rp"));
    nops();
    a.label_string(k.at("rj"));
    a.op_label_string("jmp", M::Abs, k.at("rs"));
    a.label_string(k.at("rs"));
    writes(chip.delay + 4);
    for (size_t c = 1; c <= 39; ++c) {
        if (k.test)
            a.imm("lda", test_column_color(c));
        else
            a.op_u16("lda", M::Absy, uint16_t(backgrounds_address + 256 * (c - 1)));
        a.op_u16("sta", M::Abs, 0xD021);
    }
    a.op("lda", M::Absy, next_lead);
    a.op_u16("sta", M::Abs, 0xD021);
    imp(a, "inx");
    imp(a, "iny");
    imp(a, "tya");
    a.imm("and", 0x07);
    a.op_label_string("beq", M::Rel, k.at("row"));
    a.op_label_string("jmp", M::Abs, k.at("reg"));

    a.label_string(k.at("row"));
    a.imm("cpy", uint32_t(display_lines));
    a.op_label_string("beq", M::Rel, k.at("done"));
    a.op_label_string("jmp", M::Abs, k.at("bad"));
    a.label_string(k.at("done"));
    a.op_label("jmp", M::Abs, "keys");
}

void emit_keys(Assembler& a) {
    a.comment(
        "between frames, the keys: + a write more, - a write fewer (the backgrounds 8 pixels "
        "right or left), T the test pattern or the picture");
    a.label("keys");
    // Row 5 of the keyboard holds + (bit 0) and - (bit 3), row 2 T (bit 6).
    a.imm("lda", 0xDF);
    a.op_u16("sta", M::Abs, 0xDC00);
    a.op_u16("lda", M::Abs, 0xDC01);
    a.imm("eor", 0xFF);
    a.imm("and", 0x09);
    a.op_zp("sta", M::Zp, zp_temp);
    a.imm("lda", 0xFB);
    a.op_u16("sta", M::Abs, 0xDC00);
    a.op_u16("lda", M::Abs, 0xDC01);
    a.imm("eor", 0xFF);
    a.imm("and", 0x40);
    a.op_zp("ora", M::Zp, zp_temp);
    a.imm("ldx", 0xFF);
    a.op_u16("stx", M::Abs, 0xDC00);
    // The keys down now and not in the last frame.
    imp(a, "tax");
    a.op_zp("eor", M::Zp, zp_keys);
    a.op_zp("stx", M::Zp, zp_keys);
    a.op_zp("and", M::Zp, zp_keys);
    a.op_zp("sta", M::Zp, zp_temp);
    a.op("lsr", M::Acc, Operand::none());
    a.op_label("bcc", M::Rel, "k_minus");
    a.op_zp("lda", M::Zp, zp_skipped);
    a.op_label("beq", M::Rel, "k_minus");
    a.op_zp("dec", M::Zp, zp_skipped);
    a.label("k_minus");
    a.op_zp("lda", M::Zp, zp_temp);
    a.imm("and", 0x08);
    a.op_label("beq", M::Rel, "k_test");
    a.op_zp("lda", M::Zp, zp_skipped);
    a.imm("cmp", 0x08);
    a.op_label("bcs", M::Rel, "k_test");
    a.op_zp("inc", M::Zp, zp_skipped);
    a.label("k_test");
    a.op_zp("lda", M::Zp, zp_temp);
    a.imm("and", 0x40);
    a.op_label("beq", M::Rel, "apply");
    a.op_zp("lda", M::Zp, zp_test);
    a.imm("eor", 0x01);
    a.op_zp("sta", M::Zp, zp_test);
}

// `frames` holds the `frame` labels to jump to: the first and the second
// chip's picture kernels, then their test kernels.
void emit_apply(Assembler& a, const std::vector<Kernel>& kernels,
                const std::array<std::string, 4>& frames) {
    a.comment("every kernel's two jumps into its slots (self-modified): 3 bytes a slot skipped");
    a.label("apply");
    a.op_zp("lda", M::Zp, zp_skipped);
    a.op("asl", M::Acc, Operand::none());
    a.op_zp("adc", M::Zp, zp_skipped);
    a.op_zp("sta", M::Zp, zp_temp);
    for (const Kernel& k : kernels)
        for (const auto& [jump, slots] : {std::pair{"bj", "bs"}, std::pair{"rj", "rs"}}) {
            a.op("lda", M::Imm, Operand::lo(k.at(slots)));
            imp(a, "clc");
            a.op_zp("adc", M::Zp, zp_temp);
            a.op("sta", M::Abs, Operand::off(k.at(jump), 1));
            a.op("lda", M::Imm, Operand::hi(k.at(slots)));
            a.imm("adc", 0x00);
            a.op("sta", M::Abs, Operand::off(k.at(jump), 2));
        }
    // VIC bank 0 for the picture, bank 2 for the test pattern.
    a.op_u16("lda", M::Abs, 0xDD00);
    a.imm("and", 0xFC);
    a.imm("ora", 0x03);
    a.op_zp("ldx", M::Zp, zp_test);
    a.op_label("beq", M::Rel, "k_bank");
    a.imm("eor", 0x02);
    a.label("k_bank");
    a.op_u16("sta", M::Abs, 0xDD00);
    a.op_zp("ldx", M::Zp, zp_chip);
    a.op_zp("lda", M::Zp, zp_test);
    a.op_label("bne", M::Rel, "k_t");
    a.imm("cpx", 0x00);
    a.op_label("bne", M::Rel, "k_n");
    a.op_label_string("jmp", M::Abs, frames[0]);
    a.label("k_n");
    a.op_label_string("jmp", M::Abs, frames[1]);
    a.label("k_t");
    a.imm("cpx", 0x00);
    a.op_label("bne", M::Rel, "k_tn");
    a.op_label_string("jmp", M::Abs, frames[2]);
    a.label("k_tn");
    a.op_label_string("jmp", M::Abs, frames[3]);
}

// The backgrounds block: a page a cell column 1-39 (byte y for display line
// y, the rest 0), then the lead colours, line y's cell 0, with line 0's
// again at the end.
std::vector<uint8_t> backgrounds_data(std::span<const uint8_t> data) {
    std::vector<uint8_t> out(backgrounds_size, 0);
    auto background = [&](size_t y, size_t c) { return data[backgrounds_offset + 40 * y + c]; };
    for (size_t c = 1; c <= 39; ++c)
        for (size_t y = 0; y < display_lines; ++y) out[256 * (c - 1) + y] = background(y, c);
    for (size_t y = 0; y < display_lines; ++y) out[lead_offset + y] = background(y, 0);
    out[lead_offset + display_lines] = background(0, 0);
    return out;
}

std::vector<std::pair<size_t, std::string>> backgrounds_rows() {
    std::vector<std::pair<size_t, std::string>> rows;
    for (size_t c = 1; c <= 39; ++c)
        rows.emplace_back(256, fmt::format("cell {}'s backgrounds ($D021), a byte a line (200 used)", c));
    rows.emplace_back(display_lines + 1,
                      fmt::format("the lead colors at ${:04X}: line y's first column and cell 0 (a "
                                  "badline's one color); [200] is line 0's again",
                                  lead_address));
    return rows;
}

}  // namespace

Result<Program> build_scpu_viewer(const ScpuData& data) {
    return build_scpu_viewer(data, scpu_chip_timings);
}

Result<Program> build_scpu_viewer(const ScpuData& data, std::span<const ScpuChipTiming, 2> chips) {
    Assembler a(start_address, true);
    emit_start(a);
    const size_t first_end = size_t(start_address) + a.code().size();
    if (first_end > screen_address)
        return std::unexpected(fmt::format("the SuperCPU viewer's code reaches ${:04X}, past the screen at ${:04X}",
                                           first_end, screen_address));

    a.segment("kernels", kernels_address);
    a.bytes(std::vector<uint8_t>(kernels_address - first_end, 0));
    a.comment("the kernels: the picture's and the test pattern's for each chip (one when the two time alike)");
    const bool alike = time_alike(chips[0], chips[1]);
    std::vector<Kernel> kernels;
    for (const bool test : {false, true})
        for (size_t i = 0; i < (alike ? 1 : 2); ++i)
            kernels.push_back({fmt::format("{}{}", chips[i].name, test ? "_t" : ""), test, &chips[i]});
    for (const Kernel& k : kernels) emit_kernel(a, k);

    const size_t per_variant = alike ? 1 : 2;
    std::array<std::string, 4> frames;
    for (size_t v = 0; v < 2; ++v)
        for (size_t chip = 0; chip < 2; ++chip)
            frames[2 * v + chip] = kernels[v * per_variant + (alike ? 0 : chip)].at("frame");
    emit_keys(a);
    emit_apply(a, kernels, frames);

    a.align(256);
    a.label("tlead");
    a.check_table_page("tlead",
                       "the test kernels' indexed reads of tlead must not cross a page (slow on the SuperCPU)");
    a.comment(
        "the test pattern's lead colors (line y's first column and cell 0; a badline's color), on "
        "a page of its own");
    std::vector<uint8_t> tlead(display_lines + 1);
    for (size_t y = 0; y < tlead.size(); ++y) tlead[y] = test_lead(y);
    a.bytes(tlead);

    const size_t end = size_t(start_address) + a.code().size();
    if (end > test_screen_address)
        return std::unexpected(fmt::format(
            "the SuperCPU viewer's code reaches ${:04X}, past the test pattern at ${:04X}", end,
            test_screen_address));

    const std::vector<uint8_t> bytes = scpu_data_bytes(data);
    auto part = [&](size_t from, size_t size) {
        return std::vector<uint8_t>(bytes.begin() + ptrdiff_t(from), bytes.begin() + ptrdiff_t(from + size));
    };
    std::vector<Block> blocks;
    blocks.push_back(Block::basic(start_address));
    auto code = Block::code("the start-up code and messages", std::move(a));
    if (!code) return std::unexpected(std::move(code.error()));
    blocks.push_back(std::move(*code));
    blocks.push_back(Block::data(screen_address, "screen",
                                 "the screen (VIC bank 0): bits %01 the high nybble, %10 the low",
                                 part(screen_offset, 1000), 40));
    blocks.push_back(Block::data(color_ram_address, "color_ram",
                                 "color RAM's bytes (bits %11), copied to $D800",
                                 part(color_ram_offset, 1000), 40));
    blocks.push_back(Block::data(bitmap_address, "bitmap", "the multicolor bitmap, cell by cell",
                                 part(0, 8000), 16));
    Block backgrounds =
        Block::data(backgrounds_address, "backgrounds",
                    "each 4 x 1 cell's background, a table a cell column on a page of its own (an "
                    "indexed read across a page is slow on the SuperCPU), then the lead colors",
                    backgrounds_data(bytes), 40)
            .with_rows(backgrounds_rows());
    backgrounds.note = "each table on a page of its own (slow on the SuperCPU across one)";
    blocks.push_back(std::move(backgrounds));

    auto program = Program::link(
        std::move(blocks),
        {"Needs a SuperCPU at 20 MHz (its speed switch at Turbo): it writes $D07B (20 MHz) and "
         "$D07E / $D077 / $D07F (every write mirrored to the C64's RAM); without one, or at 1 MHz, "
         "it prints a message and returns to BASIC.",
         "Documented opcodes only (a 65816 runs the 6510's undocumented ones as other "
         "instructions); the $E2 $01 byte pair at the start is the 65816 test.",
         "Zero page: $02 the chip (0 PAL, 1 NTSC), $03 the test pattern on, $04 the slots "
         "skipped, $05 the keys last frame, $06 a temporary, $FB-$FD pointers.",
         "$01 = $35: BASIC and the KERNAL switched out, I/O in. The IRQ and NMI vectors point at "
         "`rti`; the CIA and VIC interrupts off; CIA 1's ports set for the keyboard.",
         "VIC bank 0: the screen at $0C00, the bitmap at $2000 ($D018 = $38, $D016 = $19); the "
         "test pattern in bank 2 ($8C00, $A000).",
         "The kernels poll $D012 for each line, then write $D021 once a phi2 cycle (lines "
         "51-250, the whole display window): no time is free in them.",
         "It never returns once running: between frames it reads the keys (+, -, T) and waits "
         "for the lower border."});
    if (!program) return std::unexpected(std::move(program.error()));
    scpu_viewer_notes(*program);
    return std::move(*program);
}

void scpu_viewer_notes(Program& program) {
    program.set_notes({{0x8C00, 0x8FE7, "the test pattern's screen"},
                       {0xA000, 0xBFFF, "the test pattern's bitmap"},
                       {0xFFFA, 0xFFFF, "the NMI and IRQ vectors"}},
                      "the screen, color_ram, bitmap and backgrounds blocks: the code is the same "
                      "for any picture");
}

}  // namespace zentaril
