#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/prg/assembler.h"
#include "core/result.h"

namespace zentaril {

// A cycle-counting model of the C64, as much of it as the generated viewers
// touch: the 6510 with its documented cycle counts (and the undocumented
// opcodes of the assembler's table), the VIC-II's raster counter, raster
// interrupt and the bus cycles it takes from the CPU on badlines and for
// sprite data, CIA 2's timer A, CIA 1's timer A with its interrupt (the
// latch, the count down, the underflow's flag and IRQ in $DC0D, its mask
// and the acknowledgement a read of $DC0D gives) and the turbo register
// $D031 of the C64 Ultimate. Everything else in $D000-$DFFF is plain memory and there are no
// ROMs: the 64 KB outside the I/O area are all RAM. Time is counted in phi2
// cycles (the 1 MHz bus clock) from 0 at reset.

// The frame of one video standard, in CPU cycles: its length, the cycles
// spent outside the viewer's idle loop (the VIC's cycles among them), the
// idle loop's cycles less the VIC's, and all cycles the VIC took.
struct UsageCycles {
    uint64_t frame = 0;
    uint64_t kernel = 0;
    uint64_t left = 0;
    uint64_t vic = 0;

    friend bool operator==(const UsageCycles&, const UsageCycles&) = default;
};

// A span in which the VIC holds the bus: from ba_start CPU read cycles are
// stopped, from aec_start (three cycles later) write cycles as well; `end`
// is the first cycle that belongs to the CPU again.
struct BusWindow {
    uint64_t ba_start;
    uint64_t aec_start;
    uint64_t end;

    friend bool operator==(const BusWindow&, const BusWindow&) = default;
};

// How the model executes a mnemonic; one value for each of the opcode
// table's mnemonics, brk, and the two-byte no-op $E2.
enum class Op : uint8_t {
    adc, and_, asl, bcc, bcs, beq, bit, bmi, bne, bpl, brk, bvc, bvs, clc, cld, cli, clv, cmp,
    cpx, cpy, dec, dex, dey, eor, inc, inx, iny, jmp, jsr, lda, ldx, ldy, lsr, nop, ora, pha,
    php, pla, plp, rol, ror, rti, rts, sbc, sec, sed, sei, sta, stx, sty, tax, tay, tsx, txa,
    txs, tya, slo, rla, sre, rra, sax, lax, dcp, isc, anc, alr, arr, sbx, dop, top
};

// One decoded opcode: its mnemonic (three lower-case letters), mode and how
// it executes; `valid` is false for the bytes no instruction has.
struct DecodeEntry {
    std::string_view mnemonic;
    AddrMode mode = AddrMode::Imp;
    Op op = Op::nop;
    bool valid = false;
};

using DecodeTable = std::array<DecodeEntry, 256>;

// The decode table derived from the assembler's opcode table, with $00 as
// brk: 212 opcodes, the 151 documented ones and 61 undocumented ones. $E2
// has no entry; the model runs it as a two-byte no-op before looking here.
[[nodiscard]] DecodeTable build_decode_table();

// The table, built on first use once a process and shared read-only.
[[nodiscard]] const DecodeTable& decode_table();

// What a watcher of the model sees: every write to the VIC registers
// ($D000-$D3FF), to the colour RAM ($D800-$DBFF) and to $DD00 (the VIC
// bank), with the phi2 cycle of the write and the CPU cycle count after the
// instruction; and every badline with its bus window. A model without a
// watcher pays one pointer test a write to the I/O area.
class EmulatorObserver {
public:
    virtual ~EmulatorObserver() = default;
    virtual void on_write(uint16_t address, uint8_t value, uint64_t phi2, uint64_t cpu) = 0;
    // `line` is the absolute line number (line L starts at phi2 L x cycles
    // a line); a badline started by a $D011 write comes with its late window.
    virtual void on_badline(uint64_t line, const BusWindow& window) = 0;
};

// The 6510's registers.
struct CpuRegisters {
    uint16_t pc = 0;
    uint8_t a = 0;
    uint8_t x = 0;
    uint8_t y = 0;
    uint8_t s = 0xFF;
    uint8_t p = 0x24;  // N V - B D I Z C
};

// The timing of a video standard: the PAL 6569 or the NTSC 6567R8.
struct VideoStandard {
    uint64_t cycles_per_line;
    uint64_t lines;
    [[nodiscard]] uint64_t frame_cycles() const { return cycles_per_line * lines; }
};

inline constexpr VideoStandard pal_6569{63, 312};
inline constexpr VideoStandard ntsc_6567r8{65, 263};
// The Drean's 6572: the 6567R8's 65-cycle lines in a frame of PAL's 312.
inline constexpr VideoStandard drean_6572{65, 312};

class Emulator {
public:
    explicit Emulator(bool ntsc);
    // A machine of any of the three standards; a 65-cycle line times its
    // sprite fetches as the 6567R8 does.
    explicit Emulator(const VideoStandard& standard);

    // Loads a .prg image (load address, low byte first, then the bytes, cut
    // at $FFFF) and sets pc from its BASIC line: the number behind the first
    // SYS token ($9E) among the 16 bytes after the load address, or 0 when
    // there is none. An image shorter than its load address is refused.
    [[nodiscard]] Result<void> load_prg(std::span<const uint8_t> image);

    // Executes one instruction, or enters the raster interrupt instead.
    // Fails, leaving the machine as it was, on an opcode the table does not
    // decode: "no opcode $02 at $1000".
    [[nodiscard]] Result<void> step();

    // Whether the CPU sits in a jmp * that no interrupt will leave now.
    [[nodiscard]] bool at_idle_loop() const;

    // A data access at phi2 cycle `at`, with the modelled I/O.
    [[nodiscard]] uint8_t read(uint16_t address, uint64_t at) const;
    void write(uint16_t address, uint8_t value, uint64_t at);

    // Advances the clock over one instruction of `cycles` cycles whose last
    // `writes` are write cycles, waiting for the VIC where the CPU must; the
    // phi2 cycle at which the instruction's data access happens.
    uint64_t bus_wait(uint64_t cycles, uint64_t writes, std::optional<uint16_t> address);

    // Runs the VIC's line starts and sprite checks up to and including `target`.
    void advance_vic(uint64_t target);

    // Add with carry into a; SBC adds the inverted byte.
    void emulate_adc(uint8_t value);

    // The current phi2 cycle.
    [[nodiscard]] uint64_t now() const {
        return phi2_base_ + (cpu_cycles_ - cpu_base_) / per_phi2_;
    }

    // The CPU cycle count at which phi2 cycle `phi2` begins at the current
    // speed: where within the beam's 8 pixels of a phi2 cycle a turbo CPU
    // cycle falls. Meaningful for cycles since the last speed change.
    [[nodiscard]] uint64_t cpu_cycle_at(uint64_t phi2) const { return cpu_cycle_of(phi2); }

    // Moves the clock on to phi2 cycle `phi2` without running anything, the
    // VIC's events on the way included: for setting a machine up at a chosen
    // cycle. A cycle in the past changes nothing.
    void skip_to(uint64_t phi2);

    void set_observer(EmulatorObserver* observer) { observer_ = observer; }

    [[nodiscard]] const VideoStandard& standard() const { return standard_; }
    [[nodiscard]] bool ntsc() const { return ntsc_; }
    [[nodiscard]] CpuRegisters& registers() { return cpu_; }
    [[nodiscard]] const CpuRegisters& registers() const { return cpu_; }
    [[nodiscard]] std::span<uint8_t, 65536> ram() { return ram_; }
    [[nodiscard]] std::span<const uint8_t, 65536> ram() const { return ram_; }
    [[nodiscard]] std::span<const uint8_t, 4096> io() const { return io_; }
    [[nodiscard]] std::span<const uint8_t, 64> vic_registers() const { return vic_; }
    [[nodiscard]] std::span<const BusWindow> windows() const {
        return {windows_.data(), window_count_};
    }
    [[nodiscard]] uint64_t cpu_cycles() const { return cpu_cycles_; }
    [[nodiscard]] uint64_t vic_cycles() const { return vic_cycles_; }
    [[nodiscard]] uint64_t per_phi2() const { return per_phi2_; }
    [[nodiscard]] uint8_t irq_flags() const { return irq_flags_; }
    [[nodiscard]] bool den_seen() const { return den_seen_; }

private:
    [[nodiscard]] bool irq_pending() const {
        return (irq_flags_ & vic_[0x1A] & 0x0F) != 0;
    }
    // Whether CIA 1's timer A interrupt asks for the CPU at phi2 cycle `at`:
    // its mask set and an underflow not yet acknowledged, at least two cycles
    // old as the VIC's must be.
    [[nodiscard]] bool cia1_irq_due(uint64_t at) const {
        return (cia1_mask_ & 0x01) != 0 &&
               (cia1_held_ || cia1_underflow_after(cia1_flag_from_) + 1 < at);
    }
    // The first underflow of CIA 1's timer A after phi2 cycle `t`; none (the
    // largest cycle) when the timer is stopped or its one shot is over.
    [[nodiscard]] uint64_t cia1_underflow_after(uint64_t t) const;
    [[nodiscard]] uint16_t cia1_count(uint64_t at) const;
    [[nodiscard]] bool cia1_flag(uint64_t at) const {
        return cia1_held_ || cia1_underflow_after(cia1_flag_from_) <= at;
    }
    [[nodiscard]] uint64_t cpu_cycle_of(uint64_t phi2) const {
        return cpu_base_ + (phi2 - phi2_base_) * per_phi2_;
    }
    [[nodiscard]] uint64_t phi2_of(uint64_t cpu) const {
        return phi2_base_ + (cpu - cpu_base_) / per_phi2_;
    }
    [[nodiscard]] const BusWindow* window_holding(uint64_t cycle, bool write_cycle) const;
    void add_window(const BusWindow& window);
    void line_start(uint64_t line);
    void sprite_check(uint64_t line);
    void set_speed(uint64_t per_phi2);
    void write_vic(uint8_t reg, uint8_t value, uint64_t at);
    [[nodiscard]] uint16_t timer_now(uint64_t at) const;
    void push(uint8_t value) { ram_[0x100 | cpu_.s--] = value; }
    uint8_t pull() { return ram_[0x100 | ++cpu_.s]; }
    void set_nz(uint8_t value) {
        cpu_.p = uint8_t((cpu_.p & 0x7D) | (value & 0x80) | (value == 0 ? 0x02 : 0));
    }
    void compare(uint8_t reg, uint8_t value);

    std::array<uint8_t, 65536> ram_{};
    std::array<uint8_t, 4096> io_{};
    std::array<uint8_t, 64> vic_{};
    // The VIC holds at most a badline, the sprite windows of two lines and a
    // late badline at once; windows are dropped at every line start.
    std::array<BusWindow, 24> windows_{};
    size_t window_count_ = 0;
    const DecodeTable* table_;
    EmulatorObserver* observer_ = nullptr;
    VideoStandard standard_;
    uint64_t cpu_cycles_ = 0;
    uint64_t per_phi2_ = 1;
    uint64_t cpu_base_ = 0;
    uint64_t phi2_base_ = 0;
    uint64_t irq_at_ = 0;
    uint64_t next_line_ = 1;
    uint64_t next_sprite_line_ = 0;
    // The cycle of the earlier of the two next VIC events.
    uint64_t next_event_ = 0;
    int64_t last_badline_ = -1;
    std::array<uint8_t, 8> sprite_dma_{};
    uint16_t timer_latch_ = 0xFFFF;
    uint16_t timer_value_ = 0xFFFF;
    uint64_t timer_start_ = 0;
    bool timer_running_ = false;
    // CIA 1's timer A: it counts down from `cia1_value_` from `cia1_start_`
    // on, an underflow a period of the latch plus one. Its flag is set by an
    // underflow after `cia1_flag_from_`, or held over a restart; a read of
    // $DC0D clears it, which is why those two are mutable.
    uint16_t cia1_latch_ = 0xFFFF;
    uint16_t cia1_value_ = 0xFFFF;
    uint64_t cia1_start_ = 0;
    bool cia1_running_ = false;
    bool cia1_one_shot_ = false;
    uint8_t cia1_mask_ = 0;
    mutable uint64_t cia1_flag_from_ = 0;
    mutable bool cia1_held_ = false;
    uint64_t vic_cycles_ = 0;
    CpuRegisters cpu_;
    uint8_t irq_flags_ = 0;
    bool den_seen_ = false;
    bool ntsc_;
};

// Runs a viewer's .prg for four frames to settle and counts the fifth: the
// frame's cycles inside and outside its idle loop, scaled to one frame.
// Fails when the image is refused or the code meets an opcode the model
// cannot decode.
[[nodiscard]] Result<UsageCycles> measure_frame(std::span<const uint8_t> image, bool ntsc);

}  // namespace zentaril
