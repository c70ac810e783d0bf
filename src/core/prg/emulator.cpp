#include "core/prg/emulator.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace zentaril {
namespace {

using M = AddrMode;

// The mnemonics in the order of `Op`.
constexpr std::array<std::string_view, 70> op_names = {
    "adc", "and", "asl", "bcc", "bcs", "beq", "bit", "bmi", "bne", "bpl", "brk", "bvc", "bvs",
    "clc", "cld", "cli", "clv", "cmp", "cpx", "cpy", "dec", "dex", "dey", "eor", "inc", "inx",
    "iny", "jmp", "jsr", "lda", "ldx", "ldy", "lsr", "nop", "ora", "pha", "php", "pla", "plp",
    "rol", "ror", "rti", "rts", "sbc", "sec", "sed", "sei", "sta", "stx", "sty", "tax", "tay",
    "tsx", "txa", "txs", "tya", "slo", "rla", "sre", "rra", "sax", "lax", "dcp", "isc", "anc",
    "alr", "arr", "sbx", "dop", "top"};

Op op_of(std::string_view mnemonic) {
    for (size_t i = 0; i < op_names.size(); ++i)
        if (op_names[i] == mnemonic) return Op(i);
    throw std::logic_error(fmt::format("the model has no mnemonic {}", mnemonic));
}

// Bytes an instruction takes in each mode, the opcode included.
constexpr std::array<uint8_t, addr_mode_count> mode_length = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2};

// Cycles by mode of the three memory classes, before a page-cross penalty.
//                                          Imp Acc Imm Zp Zpx Zpy Abs Absx Absy Ind Indx Indy Rel
constexpr std::array<uint8_t, addr_mode_count> read_cycles = {2, 2, 2, 3, 4, 4, 4, 4, 4, 2, 6, 5, 2};
constexpr std::array<uint8_t, addr_mode_count> store_cycles = {2, 2, 2, 3, 4, 4, 4, 5, 5, 2, 6, 6, 2};
constexpr std::array<uint8_t, addr_mode_count> rmw_cycles = {2, 2, 2, 5, 6, 6, 6, 7, 7, 2, 8, 8, 2};

constexpr bool is_vic(uint16_t address) { return address >= 0xD000 && address < 0xD400; }
constexpr bool is_cia(uint16_t address) { return address >= 0xDC00 && address < 0xDE00; }

}  // namespace

DecodeTable build_decode_table() {
    DecodeTable table{};
    for (const OpcodeRow& row : opcode_table()) {
        for (size_t m = 0; m < addr_mode_count; ++m) {
            const uint8_t opcode = row.opcodes[m];
            if (opcode == 0) continue;
            table[opcode] = DecodeEntry{row.mnemonic, AddrMode(m), op_of(row.mnemonic), true};
        }
    }
    table[0x00] = DecodeEntry{"brk", M::Imp, Op::brk, true};
    return table;
}

const DecodeTable& decode_table() {
    static const DecodeTable table = build_decode_table();
    return table;
}

Emulator::Emulator(bool ntsc) : Emulator(ntsc ? ntsc_6567r8 : pal_6569) {}

Emulator::Emulator(const VideoStandard& standard)
    : table_(&decode_table()), standard_(standard), ntsc_(standard.cycles_per_line == 65) {
    vic_[0x11] = 0x1B;
    next_event_ = std::min(next_line_ * standard_.cycles_per_line,
                           next_sprite_line_ * standard_.cycles_per_line + 54);
}

Result<void> Emulator::load_prg(std::span<const uint8_t> image) {
    if (image.size() < 2)
        return std::unexpected(fmt::format(
            "a C64 program needs its two-byte load address, and this one has {} byte{}",
            image.size(), image.size() == 1 ? "" : "s"));
    const size_t load = size_t(image[0]) | size_t(image[1]) << 8;
    const std::span<const uint8_t> body = image.subspan(2);
    const size_t count = std::min(body.size(), size_t(65536) - load);
    std::copy_n(body.begin(), count, ram_.begin() + load);

    cpu_.pc = 0;
    const size_t search = std::min<size_t>(body.size(), 16);
    for (size_t i = 0; i < search; ++i) {
        if (body[i] != 0x9E) continue;
        uint32_t number = 0;
        size_t digits = 0;
        for (size_t k = i + 1; k < body.size() && body[k] >= '0' && body[k] <= '9'; ++k) {
            number = number * 10 + uint32_t(body[k] - '0');
            ++digits;
            if (number > 65535) break;
        }
        if (digits > 0 && number <= 65535) cpu_.pc = uint16_t(number);
        break;
    }
    return {};
}

void Emulator::set_speed(uint64_t per_phi2) {
    if (per_phi2 == per_phi2_) return;
    phi2_base_ = now();
    cpu_base_ = cpu_cycles_;
    per_phi2_ = per_phi2;
}

void Emulator::add_window(const BusWindow& window) {
    if (window_count_ == windows_.size())
        throw std::logic_error("the VIC's bus windows overflowed the model's list");
    windows_[window_count_++] = window;
}

const BusWindow* Emulator::window_holding(uint64_t cycle, bool write_cycle) const {
    for (size_t i = 0; i < window_count_; ++i) {
        const BusWindow& w = windows_[i];
        const uint64_t start = write_cycle ? w.aec_start : w.ba_start;
        if (start <= cycle && cycle < w.end) return &w;
    }
    return nullptr;
}

void Emulator::line_start(uint64_t line) {
    const uint64_t start = line * standard_.cycles_per_line;
    const uint64_t r = line % standard_.lines;
    if (r == 0) den_seen_ = false;
    if (r == 48 && (vic_[0x11] & 0x10)) den_seen_ = true;
    if (r == (uint64_t(vic_[0x11] & 0x80) << 1 | vic_[0x12])) {
        irq_flags_ |= 0x01;
        irq_at_ = start;
    }
    // Drop the windows that are over before looking for a new one, so the
    // list never holds more than the few still to come.
    size_t kept = 0;
    for (size_t i = 0; i < window_count_; ++i)
        if (windows_[i].end > start) windows_[kept++] = windows_[i];
    window_count_ = kept;
    if (per_phi2_ == 1 && den_seen_ && r >= 48 && r <= 247 && (r & 7) == (vic_[0x11] & 7u)) {
        last_badline_ = int64_t(line);
        const BusWindow window{start + 11, start + 14, start + 54};
        add_window(window);
        if (observer_) observer_->on_badline(line, window);
    }
}

void Emulator::sprite_check(uint64_t line) {
    const uint64_t start = line * standard_.cycles_per_line;
    const uint8_t y = uint8_t(line % standard_.lines);
    for (unsigned i = 0; i < 8; ++i) {
        if (sprite_dma_[i] == 0 && (vic_[0x15] >> i & 1) && vic_[0x01 + 2 * i] == y)
            sprite_dma_[i] = (vic_[0x17] >> i & 1) ? 42 : 21;
    }
    if (per_phi2_ == 1) {
        // Sprites fetch in turn, two cycles apart; a sprite whose window would
        // begin before the previous one ends shares it, so two active sprites
        // with one idle sprite between them keep the bus in one stretch.
        const uint64_t base = start + (ntsc_ ? 2 : 0) + 54;
        std::optional<BusWindow> open;
        for (unsigned i = 0; i < 8; ++i) {
            if (sprite_dma_[i] == 0) continue;
            const BusWindow w{base + 2 * i, base + 3 + 2 * i, base + 5 + 2 * i};
            if (open && w.ba_start <= open->end) {
                open->end = w.end;
            } else {
                if (open) add_window(*open);
                open = w;
            }
        }
        if (open) add_window(*open);
    }
    for (uint8_t& count : sprite_dma_)
        if (count > 0) --count;
}

void Emulator::advance_vic(uint64_t target) {
    const uint64_t cpl = standard_.cycles_per_line;
    while (next_event_ <= target) {
        const uint64_t line_at = next_line_ * cpl;
        const uint64_t sprite_at = next_sprite_line_ * cpl + 54;
        if (line_at < sprite_at) {
            line_start(next_line_++);
        } else {
            sprite_check(next_sprite_line_++);
        }
        next_event_ = std::min(next_line_ * cpl, next_sprite_line_ * cpl + 54);
    }
}

void Emulator::skip_to(uint64_t phi2) {
    if (phi2 <= now()) return;
    cpu_cycles_ = cpu_cycle_of(phi2);
    advance_vic(phi2);
}

uint64_t Emulator::bus_wait(uint64_t cycles, uint64_t writes, std::optional<uint16_t> address) {
    if (per_phi2_ == 1) {
        uint64_t last = now();
        for (uint64_t i = 0; i < cycles; ++i) {
            const bool write_cycle = i + writes >= cycles;
            for (;;) {
                const uint64_t at = now();
                if (at >= next_event_) advance_vic(at);
                const BusWindow* w = window_holding(at, write_cycle);
                if (!w) {
                    last = at;
                    ++cpu_cycles_;
                    break;
                }
                vic_cycles_ += w->end - at;
                cpu_cycles_ = cpu_cycle_of(w->end);
            }
        }
        return last;
    }

    uint64_t last = cpu_cycles_ + cycles - 1;
    if (address && writes == 0 && per_phi2_ == 63 && is_vic(*address)) ++last;
    if (address && is_cia(*address)) {
        // The CIAs run on the C64's own bus: the turbo CPU's access waits for
        // the next phi2 cycle and for the VIC to let go of the bus.
        uint64_t at = phi2_of(last) + 1;
        for (;;) {
            advance_vic(at);
            const BusWindow* w = window_holding(at, writes > 0);
            if (!w) break;
            vic_cycles_ += w->end - at;
            at = w->end;
        }
        cpu_cycles_ = cpu_cycle_of(at) + 1;
        return at;
    }
    cpu_cycles_ = last + 1;
    return phi2_of(last);
}

namespace {

// A CIA timer's count at `at`: started at `start` from `value`, reloaded
// from `latch` at each underflow.
uint16_t timer_count(uint16_t latch, uint16_t value, uint64_t start, uint64_t at) {
    const uint64_t period = uint64_t(latch) + 1;
    const uint64_t t = (at > start ? at - start : 0) % period;
    return uint16_t((value + period - t) % period);
}

}  // namespace

uint16_t Emulator::timer_now(uint64_t at) const {
    if (!timer_running_) return timer_value_;
    return timer_count(timer_latch_, timer_value_, timer_start_, at);
}

uint16_t Emulator::cia1_count(uint64_t at) const {
    if (!cia1_running_) return cia1_value_;
    // A one shot stops at its underflow with the latch loaded.
    if (cia1_one_shot_ && at >= cia1_start_ + cia1_value_ + 1) return cia1_latch_;
    return timer_count(cia1_latch_, cia1_value_, cia1_start_, at);
}

uint64_t Emulator::cia1_underflow_after(uint64_t t) const {
    constexpr uint64_t never = ~uint64_t(0);
    if (!cia1_running_) return never;
    const uint64_t first = cia1_start_ + cia1_value_ + 1;
    if (t < first) return first;
    if (cia1_one_shot_) return never;
    const uint64_t period = uint64_t(cia1_latch_) + 1;
    return first + ((t - first) / period + 1) * period;
}

uint8_t Emulator::read(uint16_t address, uint64_t at) const {
    if (address < 0xD000 || address > 0xDFFF) return ram_[address];
    const uint64_t cpl = standard_.cycles_per_line;
    if (address < 0xD400) {
        const uint8_t reg = address & 0x3F;
        const uint64_t raster = (at / cpl) % standard_.lines;
        switch (reg) {
            case 0x11: return uint8_t((vic_[0x11] & 0x7F) | (raster >> 1 & 0x80));
            case 0x12: return uint8_t(raster);
            case 0x19: return uint8_t(irq_flags_ | 0x70 | (irq_pending() ? 0x80 : 0));
            case 0x1E:
            case 0x1F: return 0;
            case 0x31: return vic_[0x31];
            default: return reg <= 0x2E ? vic_[reg] : 0xFF;
        }
    }
    switch (address) {
        case 0xDC00:
        case 0xDC01: return 0xFF;
        case 0xDC04:
        case 0xDC05: {
            const uint16_t count = cia1_count(at);
            return address == 0xDC04 ? uint8_t(count) : uint8_t(count >> 8);
        }
        case 0xDC0D: {
            // The read is the acknowledgement: the flag and the IRQ clear.
            const bool flag = cia1_flag(at);
            cia1_held_ = false;
            cia1_flag_from_ = at;
            return flag ? uint8_t(0x01 | ((cia1_mask_ & 0x01) ? 0x80 : 0)) : 0;
        }
        case 0xDD0D: return 0;
        case 0xDD04: return uint8_t(timer_now(at));
        case 0xDD05: return uint8_t(timer_now(at) >> 8);
        default: return io_[address - 0xD000];
    }
}

void Emulator::write_vic(uint8_t reg, uint8_t value, uint64_t at) {
    const uint64_t cpl = standard_.cycles_per_line;
    switch (reg) {
        case 0x11: {
            vic_[0x11] = value;
            const uint64_t line = at / cpl;
            const uint64_t raster = line % standard_.lines;
            const uint64_t start = line * cpl;
            if (raster == 48 && (value & 0x10)) den_seen_ = true;
            if (per_phi2_ == 1 && int64_t(line) != last_badline_ && at - start <= 53 && den_seen_ &&
                raster >= 48 && raster <= 247 && (raster & 7) == (value & 7u)) {
                last_badline_ = int64_t(line);
                const uint64_t from = std::max(at + 1, start + 11);
                const BusWindow window{from, from + 3, start + 54};
                add_window(window);
                if (observer_) observer_->on_badline(line, window);
            }
            return;
        }
        case 0x19: irq_flags_ &= uint8_t(~value); return;
        case 0x30:
        case 0x31:
            vic_[reg] = value;
            set_speed(vic_[0x31] == 0x8F ? 63 : vic_[0x31] == 0x8E ? 47 : 1);
            return;
        default: vic_[reg] = value; return;
    }
}

void Emulator::write(uint16_t address, uint8_t value, uint64_t at) {
    if (address < 0xD000 || address > 0xDFFF) {
        ram_[address] = value;
        return;
    }
    if (observer_ && (address < 0xD400 || (address >= 0xD800 && address < 0xDC00) ||
                      address == 0xDD00))
        observer_->on_write(address, value, at, cpu_cycles_);
    if (address < 0xD400) {
        write_vic(address & 0x3F, value, at);
        return;
    }
    switch (address) {
        case 0xDC04:
        case 0xDC05:
            io_[address - 0xD000] = value;
            cia1_latch_ = address == 0xDC04 ? uint16_t((cia1_latch_ & 0xFF00) | value)
                                            : uint16_t((cia1_latch_ & 0x00FF) | value << 8);
            // A stopped timer takes the latch when its high byte is written.
            if (address == 0xDC05 && !cia1_running_) cia1_value_ = cia1_latch_;
            return;
        case 0xDC0D:
            io_[address - 0xD000] = value;
            cia1_mask_ = (value & 0x80) ? uint8_t(cia1_mask_ | (value & 0x1F))
                                        : uint8_t(cia1_mask_ & ~value);
            return;
        case 0xDC0E: {
            io_[address - 0xD000] = value;
            // An underflow not yet acknowledged stays flagged over the restart.
            cia1_held_ = cia1_flag(at);
            cia1_flag_from_ = at;
            const uint16_t current = cia1_count(at);
            cia1_value_ = (value & 0x10) ? cia1_latch_ : current;
            cia1_start_ = at;
            cia1_running_ = (value & 0x01) != 0;
            cia1_one_shot_ = (value & 0x08) != 0;
            return;
        }
        case 0xDD04: timer_latch_ = uint16_t((timer_latch_ & 0xFF00) | value); return;
        case 0xDD05: timer_latch_ = uint16_t((timer_latch_ & 0x00FF) | value << 8); return;
        case 0xDD0E: {
            const uint16_t current = timer_now(at);
            timer_value_ = (value & 0x10) ? timer_latch_ : current;
            timer_start_ = at;
            timer_running_ = (value & 0x01) != 0;
            return;
        }
        default: io_[address - 0xD000] = value; return;
    }
}

void Emulator::emulate_adc(uint8_t value) {
    const unsigned sum = unsigned(cpu_.a) + value + (cpu_.p & 0x01);
    const uint8_t result = uint8_t(sum);
    const bool overflow = ((cpu_.a ^ result) & ~(cpu_.a ^ value) & 0x80) != 0;
    cpu_.p = uint8_t((cpu_.p & 0x3C) | (sum > 255 ? 0x01 : 0) | (overflow ? 0x40 : 0) |
                     (result & 0x80) | (result == 0 ? 0x02 : 0));
    cpu_.a = result;
}

void Emulator::compare(uint8_t reg, uint8_t value) {
    const uint8_t diff = uint8_t(reg - value);
    cpu_.p = uint8_t((cpu_.p & 0x7C) | (reg >= value ? 0x01 : 0) | (diff & 0x80) |
                     (reg == value ? 0x02 : 0));
}

bool Emulator::at_idle_loop() const {
    const uint16_t pc = cpu_.pc;
    if (ram_[pc] != 0x4C) return false;
    const uint16_t target = uint16_t(ram_[uint16_t(pc + 1)] | ram_[uint16_t(pc + 2)] << 8);
    if (target != pc) return false;
    return (cpu_.p & 0x04) != 0 ||
           ((!irq_pending() || irq_at_ + 1 >= now()) && !cia1_irq_due(now()));
}

Result<void> Emulator::step() {
    const uint64_t current = now();
    if (current >= next_event_) advance_vic(current);

    if (!(cpu_.p & 0x04) &&
        ((irq_pending() && irq_at_ + 1 < current) || cia1_irq_due(current))) {
        push(uint8_t(cpu_.pc >> 8));
        push(uint8_t(cpu_.pc));
        push(uint8_t((cpu_.p & 0xCB) | 0x20));
        cpu_.p |= 0x04;
        cpu_.pc = uint16_t(ram_[0xFFFE] | ram_[0xFFFF] << 8);
        bus_wait(7, 0, std::nullopt);
        return {};
    }

    const uint16_t pc = cpu_.pc;
    const uint8_t opcode = ram_[pc];
    DecodeEntry entry;
    if (opcode == 0xE2) {
        entry = DecodeEntry{"dop", M::Imm, Op::dop, true};
    } else {
        entry = (*table_)[opcode];
        if (!entry.valid)
            return std::unexpected(fmt::format("no opcode ${:02X} at ${:04X}", opcode, pc));
    }
    const uint8_t lo = ram_[uint16_t(pc + 1)];
    const uint8_t hi = ram_[uint16_t(pc + 2)];
    const size_t mode_index = size_t(entry.mode);
    cpu_.pc = uint16_t(pc + mode_length[mode_index]);

    uint16_t ea = 0;
    bool crossed = false;
    const uint16_t base = uint16_t(hi << 8 | lo);
    switch (entry.mode) {
        case M::Zp: ea = lo; break;
        case M::Zpx: ea = uint8_t(lo + cpu_.x); break;
        case M::Zpy: ea = uint8_t(lo + cpu_.y); break;
        case M::Abs: ea = base; break;
        case M::Absx:
        case M::Absy:
            ea = uint16_t(base + (entry.mode == M::Absx ? cpu_.x : cpu_.y));
            crossed = (ea >> 8) != hi;
            break;
        case M::Ind:
            ea = uint16_t(ram_[base] | ram_[uint16_t(hi << 8 | uint8_t(lo + 1))] << 8);
            break;
        case M::Indx: {
            const uint8_t zp = uint8_t(lo + cpu_.x);
            ea = uint16_t(ram_[zp] | ram_[uint8_t(zp + 1)] << 8);
            break;
        }
        case M::Indy: {
            const uint16_t pointer = uint16_t(ram_[lo] | ram_[uint8_t(lo + 1)] << 8);
            ea = uint16_t(pointer + cpu_.y);
            crossed = (ea >> 8) != (pointer >> 8);
            break;
        }
        default: break;
    }

    auto& r = cpu_;
    auto load = [&]() -> uint8_t {
        const uint64_t cycles = read_cycles[mode_index] + (crossed ? 1 : 0);
        const uint64_t at = bus_wait(cycles, 0, entry.mode == M::Imm ? std::nullopt
                                                                       : std::optional(ea));
        return entry.mode == M::Imm ? lo : read(ea, at);
    };
    auto store = [&](uint8_t value) {
        const uint64_t at = bus_wait(store_cycles[mode_index], 1, ea);
        write(ea, value, at);
    };
    // A read-modify-write instruction: the accumulator form, or one read and
    // one write of the result at the data cycle.
    auto modify = [&](auto&& change) {
        if (entry.mode == M::Acc) {
            bus_wait(2, 0, std::nullopt);
            r.a = change(r.a);
            return r.a;
        }
        const uint64_t at = bus_wait(rmw_cycles[mode_index], 2, ea);
        const uint8_t result = change(read(ea, at));
        write(ea, result, at);
        return result;
    };
    auto implied = [&]() { bus_wait(2, 0, std::nullopt); };
    auto branch = [&](bool taken) {
        if (!taken) {
            bus_wait(2, 0, std::nullopt);
            return;
        }
        const uint16_t target = uint16_t(r.pc + int8_t(lo));
        bus_wait((target >> 8) == (r.pc >> 8) ? 3 : 4, 0, std::nullopt);
        r.pc = target;
    };
    auto asl = [&](uint8_t v) {
        r.p = uint8_t((r.p & 0xFE) | v >> 7);
        const uint8_t out = uint8_t(v << 1);
        set_nz(out);
        return out;
    };
    auto lsr = [&](uint8_t v) {
        r.p = uint8_t((r.p & 0xFE) | (v & 1));
        const uint8_t out = uint8_t(v >> 1);
        set_nz(out);
        return out;
    };
    auto rol = [&](uint8_t v) {
        const uint8_t out = uint8_t(v << 1 | (r.p & 1));
        r.p = uint8_t((r.p & 0xFE) | v >> 7);
        set_nz(out);
        return out;
    };
    auto ror = [&](uint8_t v) {
        const uint8_t out = uint8_t(v >> 1 | (r.p & 1) << 7);
        r.p = uint8_t((r.p & 0xFE) | (v & 1));
        set_nz(out);
        return out;
    };
    auto inc = [&](uint8_t v) {
        const uint8_t out = uint8_t(v + 1);
        set_nz(out);
        return out;
    };
    auto dec = [&](uint8_t v) {
        const uint8_t out = uint8_t(v - 1);
        set_nz(out);
        return out;
    };
    auto flag = [&](uint8_t mask, bool on) {
        implied();
        r.p = on ? uint8_t(r.p | mask) : uint8_t(r.p & ~mask);
    };

    switch (entry.op) {
        case Op::lda: r.a = load(); set_nz(r.a); break;
        case Op::ldx: r.x = load(); set_nz(r.x); break;
        case Op::ldy: r.y = load(); set_nz(r.y); break;
        case Op::lax: r.a = r.x = load(); set_nz(r.a); break;
        case Op::and_: r.a &= load(); set_nz(r.a); break;
        case Op::ora: r.a |= load(); set_nz(r.a); break;
        case Op::eor: r.a ^= load(); set_nz(r.a); break;
        case Op::adc: emulate_adc(load()); break;
        case Op::sbc: emulate_adc(uint8_t(~load())); break;
        case Op::cmp: compare(r.a, load()); break;
        case Op::cpx: compare(r.x, load()); break;
        case Op::cpy: compare(r.y, load()); break;
        case Op::bit: {
            const uint8_t v = load();
            r.p = uint8_t((r.p & 0x3D) | (v & 0xC0) | ((r.a & v) == 0 ? 0x02 : 0));
            break;
        }
        case Op::anc:
            r.a &= load();
            set_nz(r.a);
            r.p = uint8_t((r.p & 0xFE) | r.a >> 7);
            break;
        case Op::alr: {
            const uint8_t t = uint8_t(r.a & load());
            r.a = uint8_t(t >> 1);
            r.p = uint8_t((r.p & 0xFE) | (t & 1));
            set_nz(r.a);
            break;
        }
        case Op::arr: {
            const uint8_t t = uint8_t(r.a & load());
            const uint8_t carry = r.p & 1;
            r.a = uint8_t(t >> 1 | carry << 7);
            r.p = uint8_t((r.p & 0x3C) | (carry ? 0x80 : 0) | (r.a == 0 ? 0x02 : 0) | t >> 7 |
                          (((t >> 7) ^ (t >> 6)) & 1) << 6);
            break;
        }
        case Op::sbx: {
            const uint8_t v = load();
            const uint8_t ax = uint8_t(r.a & r.x);
            r.x = uint8_t(ax - v);
            set_nz(r.x);
            r.p = uint8_t((r.p & 0xFE) | (ax >= v ? 1 : 0));
            break;
        }
        case Op::dop:
        case Op::top: (void)load(); break;

        case Op::sta: store(r.a); break;
        case Op::stx: store(r.x); break;
        case Op::sty: store(r.y); break;
        case Op::sax: store(uint8_t(r.a & r.x)); break;

        case Op::asl: modify(asl); break;
        case Op::lsr: modify(lsr); break;
        case Op::rol: modify(rol); break;
        case Op::ror: modify(ror); break;
        case Op::inc: modify(inc); break;
        case Op::dec: modify(dec); break;
        case Op::slo: r.a |= modify(asl); set_nz(r.a); break;
        case Op::rla: r.a &= modify(rol); set_nz(r.a); break;
        case Op::sre: r.a ^= modify(lsr); set_nz(r.a); break;
        case Op::rra: emulate_adc(modify(ror)); break;
        case Op::isc: emulate_adc(uint8_t(~modify(inc))); break;
        case Op::dcp: compare(r.a, modify(dec)); break;

        case Op::bpl: branch(!(r.p & 0x80)); break;
        case Op::bmi: branch(r.p & 0x80); break;
        case Op::bvc: branch(!(r.p & 0x40)); break;
        case Op::bvs: branch(r.p & 0x40); break;
        case Op::bcc: branch(!(r.p & 0x01)); break;
        case Op::bcs: branch(r.p & 0x01); break;
        case Op::bne: branch(!(r.p & 0x02)); break;
        case Op::beq: branch(r.p & 0x02); break;

        case Op::jmp:
            bus_wait(entry.mode == M::Ind ? 5 : 3, 0, std::nullopt);
            r.pc = ea;
            break;
        case Op::jsr: {
            const uint16_t back = uint16_t(r.pc - 1);
            push(uint8_t(back >> 8));
            push(uint8_t(back));
            bus_wait(6, 0, std::nullopt);
            r.pc = ea;
            break;
        }
        case Op::rts: {
            const uint8_t l = pull();
            const uint8_t h = pull();
            bus_wait(6, 0, std::nullopt);
            r.pc = uint16_t((h << 8 | l) + 1);
            break;
        }
        case Op::rti: {
            r.p = uint8_t((pull() & 0xCF) | 0x20);
            const uint8_t l = pull();
            const uint8_t h = pull();
            bus_wait(6, 0, std::nullopt);
            r.pc = uint16_t(h << 8 | l);
            break;
        }
        case Op::brk: {
            const uint16_t back = uint16_t(pc + 2);
            push(uint8_t(back >> 8));
            push(uint8_t(back));
            push(uint8_t(r.p | 0x30));
            r.p |= 0x04;
            bus_wait(7, 0, std::nullopt);
            r.pc = uint16_t(ram_[0xFFFE] | ram_[0xFFFF] << 8);
            break;
        }
        case Op::pha: push(r.a); bus_wait(3, 1, std::nullopt); break;
        case Op::php: push(uint8_t(r.p | 0x30)); bus_wait(3, 1, std::nullopt); break;
        case Op::pla: r.a = pull(); set_nz(r.a); bus_wait(4, 0, std::nullopt); break;
        case Op::plp: r.p = uint8_t((pull() & 0xCF) | 0x20); bus_wait(4, 0, std::nullopt); break;

        case Op::tax: implied(); r.x = r.a; set_nz(r.x); break;
        case Op::tay: implied(); r.y = r.a; set_nz(r.y); break;
        case Op::txa: implied(); r.a = r.x; set_nz(r.a); break;
        case Op::tya: implied(); r.a = r.y; set_nz(r.a); break;
        case Op::tsx: implied(); r.x = r.s; set_nz(r.x); break;
        case Op::txs: implied(); r.s = r.x; break;
        case Op::inx: implied(); r.x = uint8_t(r.x + 1); set_nz(r.x); break;
        case Op::iny: implied(); r.y = uint8_t(r.y + 1); set_nz(r.y); break;
        case Op::dex: implied(); r.x = uint8_t(r.x - 1); set_nz(r.x); break;
        case Op::dey: implied(); r.y = uint8_t(r.y - 1); set_nz(r.y); break;
        case Op::clc: flag(0x01, false); break;
        case Op::sec: flag(0x01, true); break;
        case Op::cli: flag(0x04, false); break;
        case Op::sei: flag(0x04, true); break;
        case Op::cld: flag(0x08, false); break;
        case Op::sed: flag(0x08, true); break;
        case Op::clv: flag(0x40, false); break;
        case Op::nop: implied(); break;
    }
    return {};
}

Result<UsageCycles> measure_frame(std::span<const uint8_t> image, bool ntsc) {
    Emulator emu(ntsc);
    if (auto loaded = emu.load_prg(image); !loaded) return std::unexpected(std::move(loaded.error()));
    const uint64_t frame = emu.standard().frame_cycles();
    while (emu.now() < 4 * frame) {
        if (auto stepped = emu.step(); !stepped) return std::unexpected(std::move(stepped.error()));
    }
    const uint64_t cpu0 = emu.cpu_cycles();
    const uint64_t vic0 = emu.vic_cycles();
    uint64_t idle = 0;
    uint64_t idle_vic = 0;
    while (emu.cpu_cycles() - cpu0 < frame) {
        const bool in_idle = emu.at_idle_loop();
        const uint64_t cpu_before = emu.cpu_cycles();
        const uint64_t vic_before = emu.vic_cycles();
        if (auto stepped = emu.step(); !stepped) return std::unexpected(std::move(stepped.error()));
        if (in_idle) {
            idle += emu.cpu_cycles() - cpu_before;
            idle_vic += emu.vic_cycles() - vic_before;
        }
    }
    const uint64_t run = emu.cpu_cycles() - cpu0;
    const uint64_t idle_share = std::min(frame, idle * frame / run);
    const uint64_t idle_vic_share = idle_vic * frame / run;
    return UsageCycles{frame, frame - idle_share,
                       idle_share > idle_vic_share ? idle_share - idle_vic_share : 0,
                       (emu.vic_cycles() - vic0) * frame / run};
}

}  // namespace zentaril
