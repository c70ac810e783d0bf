#include "core/pack/unpacker_code.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "core/pack/packer.h"
#include "core/prg/assembler.h"
#include "core/prg/program.h"

namespace zentaril {

namespace {

using M = AddrMode;

// The unpacker runs at $0200, in BASIC's input buffer and the KERNAL's
// tables behind it: neither is used again once the program runs (it never
// returns to BASIC and switches the KERNAL out), and the RAM vectors from
// $0314 stay whole for an NMI that may come while it unpacks.
constexpr uint16_t unpacker_origin = 0x0200;
constexpr uint16_t vectors_start = 0x0314;
constexpr uint16_t second_part = 0x0334;
constexpr uint16_t unpacker_limit = 0x0400;
// The zero page the unpacker borrows; the loader keeps its bytes and the
// unpacker puts them back before it jumps to the program.
constexpr uint8_t zp_src = 0xF0;   // the next stream byte
constexpr uint8_t zp_dst = 0xF2;   // the next byte unpacked
constexpr uint8_t zp_from = 0xF4;  // what a copy reads
constexpr uint8_t zp_hi = 0xF7;    // a gamma number's high byte (low in A)
constexpr uint8_t zp_dist = 0xF8;  // the last distance, inverted (two bytes)
constexpr uint8_t zp_bits = 0xFA;  // the bit byte, a marker 1 below its bits
constexpr uint8_t zp_first = 0xF0;
constexpr uint8_t zp_count = 11;
// The layout bytes behind the loader's code.
constexpr size_t layout_bytes = 12;

// One bit into the carry; a new bit byte when the marker is shifted out.
void get_bit(Assembler& a) {
    const std::string got = fmt::format("bit{}", a.next_label_number());
    a.op_zp("asl", M::Zp, zp_bits);
    a.op_label_string("bne", M::Rel, got);
    a.op_label("jsr", M::Abs, "refill");
    a.label_string(got);
}

// The unpacker, assembled at $0200: the hot path below the RAM vectors at
// $0314-$0333, the rarer tokens behind them from $0334. Y is 0 between
// tokens; a gamma number comes back in A (low) and zp_hi.
Assembler unpacker(const PackedLayout& layout) {
    Assembler a(unpacker_origin, true);
    auto op = [&](std::string_view m) { a.op(m, M::Imp, Operand::none()); };
    auto zp = [&](std::string_view m, uint8_t at) { a.op_zp(m, M::Zp, at); };
    auto to = [&](std::string_view m, std::string_view label) {
        a.op_label(m, m == "jsr" || m == "jmp" ? M::Abs : M::Rel, label);
    };
    // A branch to the far part: the opposite branch over a jmp.
    auto far = [&](std::string_view opposite, std::string_view label) {
        const std::string over = fmt::format("over{}", a.next_label_number());
        a.op_label_string(opposite, M::Rel, over);
        to("jmp", label);
        a.label_string(over);
    };
    // X bytes (0: 256) from (from_zp),Y up to (dst),Y, Y counting up.
    auto copy_loop = [&](uint8_t from_zp, const std::string& tag) {
        a.label_string(tag);
        a.op_zp("lda", M::Indy, from_zp);
        a.op_zp("sta", M::Indy, zp_dst);
        op("iny");
        op("dex");
        to("bne", tag);
    };
    // A two-byte pointer copied.
    auto move_pointer = [&](uint8_t from_zp, uint8_t to_zp) {
        zp("lda", from_zp);
        zp("sta", to_zp);
        zp("lda", from_zp + 1);
        zp("sta", to_zp + 1);
    };
    // dst += Y, Y back to 0.
    auto advance_dst = [&](const std::string& tag) {
        op("tya");
        op("clc");
        zp("adc", zp_dst);
        zp("sta", zp_dst);
        to("bcc", tag);
        zp("inc", zp_dst + 1);
        a.label_string(tag);
        a.imm("ldy", 0x00);
    };
    a.comment("the stream's start, the program's start, an empty bit byte");
    a.imm("lda", layout.stream_address & 0xFF);
    zp("sta", zp_src);
    a.imm("lda", layout.stream_address >> 8);
    zp("sta", zp_src + 1);
    a.imm("lda", 0x01);
    zp("sta", zp_dst);
    a.imm("lda", 0x08);
    zp("sta", zp_dst + 1);
    a.imm("lda", 0x80);
    zp("sta", zp_bits);
    a.imm("ldy", 0x00);

    // The commonest tokens take a path of their own: a literal run of one
    // byte, a new distance below 256 and a match of two bytes are each told
    // by the first bit of their gamma number, read inline.
    a.comment("a literal run: one byte at once, longer runs straight from the stream");
    a.label("literals");
    get_bit(a);
    to("bcc", "litmany");
    a.op_zp("lda", M::Indy, zp_src);
    a.op_zp("sta", M::Indy, zp_dst);
    zp("inc", zp_src);
    to("bne", "lit0");
    zp("inc", zp_src + 1);
    a.label("lit0");
    zp("inc", zp_dst);
    to("bne", "litnext");
    zp("inc", zp_dst + 1);
    to("bne", "litnext");
    a.label("litmany");
    to("jsr", "gamma0");
    op("tax");
    zp("lda", zp_hi);
    far("beq", "litlong");
    copy_loop(zp_src, "lit1");
    op("tya");
    op("clc");
    zp("adc", zp_src);
    zp("sta", zp_src);
    to("bcc", "lit2");
    zp("inc", zp_src + 1);
    a.label("lit2");
    advance_dst("lit3");
    a.comment("after literals: 0 a match at the last distance, 1 a new distance");
    a.label("litnext");
    get_bit(a);
    to("bcs", "fresh");
    to("jsr", "gamma");
    op("tax");
    to("jmp", "match");

    a.comment("after a match: 0 literals, 1 a new distance");
    a.label("after");
    get_bit(a);
    to("bcc", "literals");
    a.label("fresh");
    get_bit(a);
    far("bcs", "freshhigh");
    a.comment("a distance below 256: its high byte inverted is $FF");
    a.imm("lda", 0xFF);
    a.label("freshlow");
    zp("sta", zp_dist + 1);
    a.op_zp("lda", M::Indy, zp_src);
    a.imm("eor", 0xFF);
    zp("sta", zp_dist);
    zp("inc", zp_src);
    to("bne", "fresh1");
    zp("inc", zp_src + 1);
    a.label("fresh1");
    get_bit(a);
    far("bcs", "freshlong");
    a.imm("ldx", 0x02);
    zp("sty", zp_hi);
    a.comment("a match of X + 256 hi bytes: the distance is kept inverted, so dst + it");
    a.comment("with the carry clear is dst - distance");
    a.label("match");
    op("clc");
    zp("lda", zp_dst);
    zp("adc", zp_dist);
    zp("sta", zp_from);
    zp("lda", zp_dst + 1);
    zp("adc", zp_dist + 1);
    zp("sta", zp_from + 1);
    zp("lda", zp_hi);
    far("beq", "matchlong");
    copy_loop(zp_from, "match1");
    advance_dst("match2");
    to("jmp", "after");

    a.comment("an Elias-gamma number into A and hi: pairs of (0, bit) up to a 1; gamma0");
    a.comment("goes on from a first 0 already read");
    a.label("gamma0");
    a.imm("lda", 0x01);
    zp("sty", zp_hi);
    to("bne", "gamma2");
    a.label("gamma");
    a.imm("lda", 0x01);
    zp("sty", zp_hi);
    a.label("gamma1");
    get_bit(a);
    to("bcs", "gamma3");
    a.label("gamma2");
    get_bit(a);
    a.op("rol", M::Acc, Operand::none());
    to("bcc", "gamma1");
    a.comment("past eight bits the high byte takes the bits shifted out");
    zp("rol", zp_hi);
    a.label("gamma4");
    get_bit(a);
    to("bcs", "gamma3");
    get_bit(a);
    a.op("rol", M::Acc, Operand::none());
    zp("rol", zp_hi);
    to("bcc", "gamma4");
    a.label("gamma3");
    op("rts");

    a.comment("a bit byte with the marker 1 shifted in, its first bit in the carry; A kept");
    a.label("refill");
    op("tax");
    a.op_zp("lda", M::Indy, zp_src);
    zp("inc", zp_src);
    to("bne", "refill1");
    zp("inc", zp_src + 1);
    a.label("refill1");
    op("sec");
    a.op("rol", M::Acc, Operand::none());
    zp("sta", zp_bits);
    op("txa");
    op("rts");

    if (a.here() > vectors_start)
        throw std::logic_error("the unpacker's hot path runs into the RAM vectors");
    a.bytes(std::vector<uint8_t>(size_t(second_part - a.here()), 0));

    a.comment("a long literal run: copied from the stream as a match is");
    a.label("litlong");
    move_pointer(zp_src, zp_from);
    to("jsr", "long");
    move_pointer(zp_from, zp_src);
    to("jmp", "litnext");
    a.label("matchlong");
    to("jsr", "long");
    to("jmp", "after");

    a.comment("a new distance of 256 or more, a skip or the end: the gamma number h");
    a.label("freshhigh");
    to("jsr", "gamma0");
    zp("ldx", zp_hi);
    to("bne", "skip");
    a.imm("cmp", 0xFF);
    to("beq", "done");
    a.comment("the high byte + 1 = h: ~(h - 1) = -h");
    a.imm("eor", 0xFF);
    op("clc");
    a.imm("adc", 0x01);
    to("jmp", "freshlow");
    a.comment("a match length above two: gamma(length - 1)");
    a.label("freshlong");
    to("jsr", "gamma0");
    op("tax");
    op("inx");
    to("bne", "freshlong1");
    zp("inc", zp_hi);
    a.label("freshlong1");
    to("jmp", "match");

    a.comment("high byte 256: n bytes the program never reads, left as they are");
    a.label("skip");
    to("jsr", "gamma");
    op("clc");
    zp("adc", zp_dst);
    zp("sta", zp_dst);
    zp("lda", zp_hi);
    zp("adc", zp_dst + 1);
    zp("sta", zp_dst + 1);
    to("jmp", "after");

    a.comment("the end: the zero page back, the ROMs in, the program's first instruction");
    a.label("done");
    a.imm("ldx", zp_count);
    a.label("restore");
    a.op("lda", M::Absx, Operand::off("saved", -1));
    a.op_zp("sta", M::Zpx, zp_first - 1);
    op("dex");
    to("bne", "restore");
    a.imm("lda", 0x37);
    zp("sta", 0x01);
    a.op_u16("jmp", M::Abs, basic_stub_end);

    a.comment("a long copy: X + 256 hi bytes (hi > 0) from (from) to (dst), both moved on");
    a.label("long");
    op("txa");
    to("beq", "pages");
    to("jsr", "chunk");
    a.label("pages");
    a.imm("ldx", 0x00);
    to("jsr", "chunk");
    zp("dec", zp_hi);
    to("bne", "pages");
    op("rts");
    copy_loop(zp_from, "chunk");
    op("tya");
    to("beq", "page");
    op("clc");
    zp("adc", zp_from);
    zp("sta", zp_from);
    to("bcc", "chunk1");
    zp("inc", zp_from + 1);
    a.label("chunk1");
    advance_dst("chunk2");
    op("rts");
    a.label("page");
    zp("inc", zp_from + 1);
    zp("inc", zp_dst + 1);
    op("rts");
    a.label("saved");
    return a;
}

uint32_t move_pages(const PackedLayout& layout) {
    if (layout.stream_address == layout.stream_file_address) return 0;
    return (layout.stream_size + 255) / 256;
}

// The loader at $080D, then its layout bytes and the unpacker's image.
Assembler loader(const PackedLayout& layout, std::span<const uint8_t> image) {
    Assembler a(basic_stub_end, true);
    const uint32_t pages = move_pages(layout);
    const uint32_t last = pages == 0 ? 0 : (pages - 1) * 256;
    a.comment("interrupts off, the screen blanked to its border color while it unpacks");
    a.op("sei", M::Imp, Operand::none());
    a.op("cld", M::Imp, Operand::none());
    a.imm("lda", 0x0B);
    a.op_u16("sta", M::Abs, 0xD011);
    a.comment("the unpacker to $0200, and the zero page it borrows kept behind it");
    // $0200-$02FF, $0300-$0313, then the part from $0334: the RAM vectors
    // between stay as the KERNAL set them.
    a.imm("ldx", 0x00);
    a.label("image1");
    a.op("lda", M::Absx, Operand::label("image"));
    a.op_u16("sta", M::Absx, unpacker_origin);
    a.op("inx", M::Imp, Operand::none());
    a.op_label("bne", M::Rel, "image1");
    a.imm("ldx", vectors_start - 0x0300);
    a.label("image2");
    a.op("lda", M::Absx, Operand::off("image", 0x0100 - 1));
    a.op_u16("sta", M::Absx, uint16_t(0x0300 - 1));
    a.op("dex", M::Imp, Operand::none());
    a.op_label("bne", M::Rel, "image2");
    const size_t tail = image.size() - (vectors_start - unpacker_origin);
    a.imm("ldx", uint32_t(tail));
    a.label("image3");
    a.op("lda", M::Absx, Operand::off("image", vectors_start - unpacker_origin - 1));
    a.op_u16("sta", M::Absx, uint16_t(second_part - 1));
    a.op("dex", M::Imp, Operand::none());
    a.op_label("bne", M::Rel, "image3");
    a.imm("ldx", zp_count);
    a.label("keep");
    a.op_zp("lda", M::Zpx, zp_first - 1);
    a.op_u16("sta", M::Absx, uint16_t(second_part + tail - 1));
    a.op("dex", M::Imp, Operand::none());
    a.op_label("bne", M::Rel, "keep");
    a.comment("all RAM: the stream moved up, last page first, clear of what it unpacks");
    a.imm("lda", 0x34);
    a.op_zp("sta", M::Zp, 0x01);
    // Two bytes a turn, with the pages' addresses in the instructions
    // themselves (counted down a page at a time): the move costs a
    // twentieth of a second on the largest streams.
    const uint32_t from = layout.stream_file_address + last;
    const uint32_t to = layout.stream_address + last;
    a.imm("ldy", 0x00);
    a.imm("ldx", pages);
    a.op_label("beq", M::Rel, "moved");
    a.label("move");
    a.label("movefrom1");
    a.op_u16("lda", M::Absy, uint16_t(from));
    a.label("moveto1");
    a.op_u16("sta", M::Absy, uint16_t(to));
    a.op("dey", M::Imp, Operand::none());
    a.label("movefrom2");
    a.op_u16("lda", M::Absy, uint16_t(from));
    a.label("moveto2");
    a.op_u16("sta", M::Absy, uint16_t(to));
    a.op("dey", M::Imp, Operand::none());
    a.op_label("bne", M::Rel, "move");
    for (const char* at : {"movefrom1", "moveto1", "movefrom2", "moveto2"})
        a.op("dec", M::Abs, Operand::off(at, 2));
    a.op("dex", M::Imp, Operand::none());
    a.op_label("bne", M::Rel, "move");
    a.label("moved");
    a.op_u16("jmp", M::Abs, unpacker_origin);
    a.comment("the layout: stream (where loaded, size, where moved), end, checksum");
    const uint32_t words[] = {layout.stream_file_address, layout.stream_size,
                              layout.stream_address, layout.output_end};
    std::vector<uint8_t> head;
    for (const uint32_t w : words) {
        head.push_back(uint8_t(w & 0xFF));
        head.push_back(uint8_t((w >> 8) & 0xFF));
    }
    for (int k = 0; k < 4; ++k) head.push_back(uint8_t(layout.checksum >> (8 * k)));
    a.bytes(head);
    a.label("image");
    a.bytes(image);
    return a;
}

std::vector<uint8_t> resolved(const Assembler& a) {
    auto bytes = a.resolve();
    // The code is fixed and its operands in range: a failure is our fault.
    if (!bytes) throw std::logic_error("the unpacker does not assemble: " + bytes.error());
    return std::move(*bytes);
}

}  // namespace

std::vector<uint8_t> packed_loader(const PackedLayout& layout) {
    // The unpacker's image without the 32 bytes in the place of the vectors.
    std::vector<uint8_t> image = resolved(unpacker(layout));
    image.erase(image.begin() + (vectors_start - unpacker_origin),
                image.begin() + (second_part - unpacker_origin));
    if (second_part + (image.size() - (vectors_start - unpacker_origin)) + zp_count >
        unpacker_limit)
        throw std::logic_error(fmt::format("the unpacker's {} bytes do not fit below $0400", image.size()));
    std::vector<uint8_t> out = basic_sys_line(basic_stub_end);
    const std::vector<uint8_t> code = resolved(loader(layout, image));
    out.insert(out.end(), code.begin(), code.end());
    return out;
}

Result<PackedLayout> plan_layout(uint32_t stream_size, uint32_t min_stream_address,
                                 uint32_t output_end) {
    PackedLayout layout;
    layout.stream_size = stream_size;
    layout.output_end = output_end;
    layout.stream_file_address = 0x0801 + uint32_t(packed_loader(layout).size());
    uint32_t shift = 0;
    if (min_stream_address > layout.stream_file_address)
        shift = (min_stream_address - layout.stream_file_address + 255) / 256 * 256;
    layout.stream_address = layout.stream_file_address + shift;
    const uint32_t pages = (stream_size + 255) / 256;
    // Under the I/O area the loader could not read back what it moved
    // there without switching the chips out for every byte: the stream
    // goes above it instead, which is as safe (higher is always safe).
    if (layout.stream_address + pages * 256 > 0xD000 && layout.stream_address < 0xE000)
        layout.stream_address =
            layout.stream_file_address +
            (0xE000 - layout.stream_file_address + 255) / 256 * 256;
    if (layout.stream_address + pages * 256 > 0x10000 ||
        layout.stream_file_address + stream_size > 0x10000)
        return std::unexpected(fmt::format(
            "the packed stream ({} bytes) does not fit in memory beside the {} bytes it unpacks",
            stream_size, output_end - 0x0801));
    return layout;
}

std::vector<uint8_t> build_packed_prg(const PackedLayout& layout,
                                      std::span<const uint8_t> stream) {
    const std::vector<uint8_t> code = packed_loader(layout);
    std::vector<uint8_t> out{0x01, 0x08};
    out.insert(out.end(), code.begin(), code.end());
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

std::optional<PackedLayout> read_packed_layout(std::span<const uint8_t> prg) {
    static const size_t layout_at = [] {
        // The layout bytes sit right before the unpacker's image, whose size
        // does not depend on the layout.
        const PackedLayout any{};
        const size_t image =
            resolved(unpacker(any)).size() - (second_part - vectors_start);
        return 2 + packed_loader(any).size() - image - layout_bytes;
    }();
    if (prg.size() < layout_at + layout_bytes) return std::nullopt;
    auto word = [&](size_t k) { return uint32_t(prg[layout_at + k] | prg[layout_at + k + 1] << 8); };
    PackedLayout layout;
    layout.stream_file_address = word(0);
    layout.stream_size = word(2);
    layout.stream_address = word(4);
    layout.output_end = word(6);
    layout.checksum = word(8) | word(10) << 16;
    if (layout.output_end > pack_output_end || layout.output_end <= 0x0801)
        return std::nullopt;
    const std::vector<uint8_t> expected = packed_loader(layout);
    if (prg.size() < 2 + expected.size() || prg[0] != 0x01 || prg[1] != 0x08 ||
        !std::equal(expected.begin(), expected.end(), prg.begin() + 2))
        return std::nullopt;
    return layout;
}

}  // namespace zentaril
