#include "core/prg/viewer_routines.h"

#include <fmt/format.h>

#include <stdexcept>

namespace zentaril {

using M = AddrMode;

namespace {

// The common start up to the last store before the one to $D01B.
void start_without_priority(Assembler& a) {
    a.label("start");
    a.comment("the ROMs and the interrupts off, the VIC on bank 1, the display blanked");
    a.op("sei", M::Imp, Operand::none());
    a.imm("lda", 0x0B);
    a.op_u16("sta", M::Abs, 0xD011);
    a.op("lda", M::Imm, Operand::lo("rti"));
    a.op_u16("sta", M::Abs, 0xFFFA);
    a.op("lda", M::Imm, Operand::hi("rti"));
    a.op_u16("sta", M::Abs, 0xFFFB);
    a.op("lda", M::Imm, Operand::lo("rti"));
    a.op_u16("sta", M::Abs, 0xFFFE);
    a.op("lda", M::Imm, Operand::hi("rti"));
    a.op_u16("sta", M::Abs, 0xFFFF);
    roms_and_cia_interrupts_off(a);
    a.imm("lda", 0x00);
    a.op_u16("sta", M::Abs, 0xD015);
    a.op_u16("sta", M::Abs, 0xD01A);
    a.op_u16("sta", M::Abs, 0xD017);
    a.op_u16("sta", M::Abs, 0xD01D);
}

void vic_bank_1(Assembler& a) {
    a.imm("lda", 0xFF);
    a.op_u16("sta", M::Abs, 0xD019);
    a.op_u16("lda", M::Abs, 0xDD02);
    a.imm("ora", 0x03);
    a.op_u16("sta", M::Abs, 0xDD02);
    a.op_u16("lda", M::Abs, 0xDD00);
    a.imm("and", 0xFC);
    a.imm("ora", 0x02);
    a.op_u16("sta", M::Abs, 0xDD00);
}

}  // namespace

void roms_and_cia_interrupts_off(Assembler& a, AddrMode port_mode) {
    a.imm("lda", 0x35);
    if (port_mode == M::Abs)
        a.op_u16("sta", M::Abs, 0x0001);
    else
        a.op_u8("sta", M::Zp, 0x01);
    a.imm("lda", 0x7F);
    a.op_u16("sta", M::Abs, 0xDC0D);
    a.op_u16("sta", M::Abs, 0xDD0D);
    a.op_u16("lda", M::Abs, 0xDC0D);
    a.op_u16("lda", M::Abs, 0xDD0D);
}

namespace detail {

// The bitmap viewer leaves the sprite priority register alone: it shows no
// sprites, and its code stays the same as it always was.
void viewer_start_without_priority(Assembler& a) {
    start_without_priority(a);
    vic_bank_1(a);
}

}  // namespace detail

void viewer_start(Assembler& a) {
    start_without_priority(a);
    a.op_u16("sta", M::Abs, 0xD01B);
    vic_bank_1(a);
}

void viewer_display_and_idle(Assembler& a, uint8_t d011, std::string_view shows) {
    viewer_display(a, d011);
    viewer_idle(a, shows);
}

void viewer_display(Assembler& a, uint8_t d011) {
    a.label("vb");
    a.op_u16("lda", M::Abs, 0xD011);
    a.op_label("bpl", M::Rel, "vb");
    a.imm("lda", d011);
    a.op_u16("sta", M::Abs, 0xD011);
}

void viewer_idle(Assembler& a, std::string_view shows) {
    a.comment(std::string(shows));
    a.label("main");
    a.op_label("jmp", M::Abs, "main");
    a.label("rti");
    a.op("rti", M::Imp, Operand::none());
}

void colour_ram_copy(Assembler& a, std::string_view from) {
    a.imm("ldx", 0x00);
    a.label("copy");
    const uint16_t targets[] = {0xD800, 0xD8FA, 0xD9F4, 0xDAEE};
    for (int i = 0; i < 4; ++i) {
        a.op("lda", M::Absx, Operand::off(std::string(from), 250 * i));
        a.op_u16("sta", M::Absx, targets[i]);
    }
    a.op("inx", M::Imp, Operand::none());
    a.imm("cpx", 0xFA);
    a.op_label("bne", M::Rel, "copy");
}

void emit_raster_wait(Assembler& a, uint8_t line, std::string_view label) {
    a.label(label);
    a.op_u16("lda", M::Abs, 0xD012);
    a.imm("cmp", line);
    a.op_label("bcc", M::Rel, label);
}

void emit_last_line_wait(Assembler& a, std::string_view line, std::string_view next) {
    a.label(line);
    a.op_u16("lda", M::Abs, 0xD012);
    a.label(next);
    a.op_u16("cmp", M::Abs, 0xD012);
    a.op_label("beq", M::Rel, next);
    a.op_label("bmi", M::Rel, line);
}

void chip_detect_routine(Assembler& a) {
    a.comment(
        "the chip by the frame's last line, and PAL or a Drean by one frame's cycles: X its "
        "kernel");
    emit_last_line_wait(a, "t1", "t2");
    a.imm("ldx", 0x01);
    a.imm("cmp", 0x07);
    a.op_label("bcc", M::Rel, "chip");
    a.imm("lda", 0xFF);
    a.op_u16("sta", M::Abs, 0xDD04);
    a.op_u16("sta", M::Abs, 0xDD05);
    a.imm("lda", 0x11);
    a.op_u16("sta", M::Abs, 0xDD0E);
    a.label("f1");
    a.op_u16("lda", M::Abs, 0xD012);
    a.op_label("beq", M::Rel, "f1");
    a.label("f2");
    a.op_u16("lda", M::Abs, 0xD012);
    a.op_label("bne", M::Rel, "f2");
    a.op_u16("lda", M::Abs, 0xD011);
    a.op_label("bmi", M::Rel, "f2");
    a.op_u16("lda", M::Abs, 0xDD05);
    a.imm("cmp", 0xB2);
    a.op_label("bcc", M::Rel, "chip");
    a.op("dex", M::Imp, Operand::none());
    a.label("chip");
}

std::vector<uint8_t> screen_codes(std::string_view line) {
    std::vector<uint8_t> out;
    out.reserve(line.size());
    for (const char ch : line) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z')
            out.push_back(uint8_t(c - 0x40));
        else if (c >= 0x20 && c <= 0x3F)
            out.push_back(c);
        else if (c == '@')
            out.push_back(0x00);
        else
            throw std::logic_error(
                fmt::format("no screen code for {} in a viewer's message", std::string(1, ch)));
    }
    return out;
}

void vic_bank_0(Assembler& a) {
    a.op_u16("lda", M::Abs, 0xDD02);
    a.imm("ora", 0x03);
    a.op_u16("sta", M::Abs, 0xDD02);
    a.op_u16("lda", M::Abs, 0xDD00);
    a.imm("ora", 0x03);
    a.op_u16("sta", M::Abs, 0xDD00);
}

void notice_routine(Assembler& a, std::string_view prefix, const std::vector<std::string>& lines) {
    std::vector<std::vector<uint8_t>> codes;
    for (const std::string& line : lines) {
        if (line.size() >= 40)
            throw std::logic_error(fmt::format("a message line of {} characters", line.size()));
        codes.push_back(screen_codes(line));
    }
    const std::string p(prefix);

    a.imm("lda", 0x00);
    a.op_u16("sta", M::Abs, 0xD020);
    a.op_u16("sta", M::Abs, 0xD021);
    a.op_u16("sta", M::Abs, 0xD015);
    vic_bank_0(a);
    a.imm("lda", 0x15);
    a.op_u16("sta", M::Abs, 0xD018);
    a.imm("lda", 0x08);
    a.op_u16("sta", M::Abs, 0xD016);

    a.imm("ldx", 0x00);
    a.label_string(p + ".clr");
    a.imm("lda", 0x20);
    for (const uint16_t base : {0x0400, 0x0500, 0x0600, 0x06E8}) a.op_u16("sta", M::Absx, base);
    a.imm("lda", 0x01);
    for (const uint16_t base : {0xD800, 0xD900, 0xDA00, 0xDAE8}) a.op_u16("sta", M::Absx, base);
    a.op("inx", M::Imp, Operand::none());
    a.op_label_string("bne", M::Rel, p + ".clr");

    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i].empty()) continue;
        a.imm("ldx", uint32_t(codes[i].size() - 1));
        a.label_string(fmt::format("{}.l{}", p, i));
        a.op("lda", M::Absx, Operand::label(fmt::format("{}.t{}", p, i)));
        a.op_u16("sta", M::Absx, uint16_t(0x0451 + 40 * i));
        a.op("dex", M::Imp, Operand::none());
        a.op_label_string("bpl", M::Rel, fmt::format("{}.l{}", p, i));
    }

    a.imm("lda", 0x1B);
    a.op_u16("sta", M::Abs, 0xD011);
    a.label_string(p + ".stop");
    a.op_label_string("jmp", M::Abs, p + ".stop");

    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i].empty()) continue;
        a.label_string(fmt::format("{}.t{}", p, i));
        a.comment(fmt::format("\"{}\" (screen codes)", lines[i]));
        a.bytes_rows(codes[i], 40);
    }
}

}  // namespace zentaril
