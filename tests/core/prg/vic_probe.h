#pragma once
// The VIC picture probe: runs a C64 program on the cycle-counting model and
// rebuilds, from the RAM and the recorded register writes, the picture the
// VIC-II shows in one frame, by the published 6569 / 6567R8 rules. It is
// written apart from the viewer generators so that a viewer's picture is
// checked by something that knows only the chip, not the generator.
//
// What it draws today:
// - the picture area, 320 x 200 pixels from raster line 51 and the first
//   pixel of the 40-column window, in C64 colour numbers;
// - standard and multicolor bitmap mode, the standard, multicolor and ECM
//   text modes (the charset read from RAM), and black for the invalid modes
//   (ECM together with BMM or MCM);
// - the VIC bank from $DD00, the bitmap, charset and matrix bases from $D018, the
//   mode bits, XSCROLL, YSCROLL (through the model's badlines) and the
//   colours, each taken at the cycle it is used: the matrix and colour RAM
//   at their c-access, the bitmap at its g-access, mode bits, scroll and
//   colours at the pixel;
// - badlines as the model starts them (also late ones from a $D011 write:
//   the c-accesses before the VIC has the bus read $FF, those before the
//   badline keep the previous row's data), VC / VCBASE / RC and the idle
//   state, whose g-accesses read $3FFF ($39FF with ECM) with colour data 0;
// - FLI: a $D011 write from cycle 13 of every line on forces that line's
//   badline, which leaves RC counting on and fetches a fresh matrix row from
//   the $D018 in force at each c-access; the three c-accesses the CPU still
//   holds the bus for read $FF with colour $F, the FLI bug's 24 pixels;
// - the border: the vertical flip-flop (RSEL, DEN) and the main one (CSEL)
//   at their compare positions inside the area, the border colour at the pixel.
// - multicolor and hires sprites: DMA from the Y compare (the model's sprite
//   check cycle, 54), one p-access and three s-accesses a line in the model's
//   sprite windows, each pointer read from the matrix base of the moment; a
//   line fetched shows on the next line, at the X and with the colours of the
//   pixel's moment, lower sprites over higher ones, under the border. A
//   Y-expanded sprite fetches every line for 42 lines, each data row twice
//   (so a pointer changed between the two fetches shows on the second line);
//   an X-expanded one is 48 pixels wide. A Y or pointer written while a
//   sprite shows takes effect as the chip reads it: the Y at the next compare
//   after the DMA ends, the pointer at the next p-access. The sprite that
//   wins a pixel among the sprites shows in front of the graphics, or, with
//   its $D01B bit set, only where the graphics show their background (hires
//   bit 0, multicolor pairs 00 and 01, the text modes' background).
// - the border race of a turbo CPU on a blanked display (rebuild_border_race):
//   each $D020 write at the pixel its CPU cycle falls in, 320 or 384 pixels
//   wide.
// Not yet: the side borders outside the area (but for the border race). There is no character ROM
// unless a test hands one in (a set it made itself, never the C64's): without one, a fetch from
// $1000-$1FFF of banks 0 and 2 is an error.
//
// Timing convention (the model's cycle numbers: cycle 0 is the line's first
// phi2 cycle, the c-accesses are in cycles 14-53 and the g-accesses in
// 15-54): pixel x of the area is drawn in cycle 16 + x / 8 of its line, and
// a write in phi2 cycle c is seen by the fetches and pixels of cycles after c.
//
// Header-only on purpose: every test program (one per tests/ folder) can
// include it without a build change.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/prg/emulator.h"
#include "core/result.h"

namespace zentaril::testing {

// A write the VIC sees: a VIC register, the colour RAM or $DD00, with the
// phi2 cycle of the write and the CPU cycle count after the instruction.
struct VicWrite {
    uint16_t address;
    uint8_t value;
    uint64_t phi2;
    uint64_t cpu;
};

struct BadlineStart {
    uint64_t line;  // absolute line number
    BusWindow window;
};

// Records what the probe needs while the model runs.
class VicRecorder : public EmulatorObserver {
public:
    void on_write(uint16_t address, uint8_t value, uint64_t phi2, uint64_t cpu) override {
        writes.push_back({address, value, phi2, cpu});
    }
    void on_badline(uint64_t line, const BusWindow& window) override {
        badlines.push_back({line, window});
    }
    std::vector<VicWrite> writes;
    std::vector<BadlineStart> badlines;

    // The sprite pointers in RAM (the last 8 bytes of every 1 KB), which the
    // model reports no writes to: `watch_pointers` records their values
    // when called first and every change it then finds, stamped with the
    // cycle before the model's clock (a store writes in its last cycle).
    // A program that moves its pointers while the picture shows must be run
    // with a call after every step (`run_watched`); otherwise the probe
    // reads them as they stand at the end.
    void watch_pointers(const Emulator& emu) {
        const std::span<const uint8_t, 65536> ram = emu.ram();
        if (!pointers_) {
            pointers_.emplace();
            for (size_t k = 0; k < 64; ++k)
                for (size_t i = 0; i < 8; ++i) (*pointers_)[8 * k + i] = ram[0x400 * k + 0x3F8 + i];
            pointer_start_ = *pointers_;
            return;
        }
        for (size_t k = 0; k < 64; ++k)
            for (size_t i = 0; i < 8; ++i) {
                const uint8_t now = ram[0x400 * k + 0x3F8 + i];
                uint8_t& held = (*pointers_)[8 * k + i];
                if (now == held) continue;
                held = now;
                pointer_writes.push_back({uint16_t(0x400 * k + 0x3F8 + i), now, emu.now() - 1, emu.cpu_cycles()});
            }
    }
    // The pointer at `address` as the VIC reads it in phi2 cycle `cycle`,
    // or none when the pointers were not watched.
    [[nodiscard]] std::optional<uint8_t> pointer_at(uint16_t address, uint64_t cycle) const {
        if (!pointers_) return std::nullopt;
        uint8_t value = pointer_start_[(address >> 10) * 8 + (address & 7)];
        for (const VicWrite& w : pointer_writes) {
            if (w.phi2 >= cycle) break;
            if (w.address == address) value = w.value;
        }
        return value;
    }
    std::vector<VicWrite> pointer_writes;

private:
    std::optional<std::array<uint8_t, 512>> pointers_;
    std::array<uint8_t, 512> pointer_start_{};
};

// Runs the model up to phi2 cycle `end`, watching the sprite pointers after
// every step. Fails with the model's error.
[[nodiscard]] inline Result<void> run_watched(Emulator& emu, VicRecorder& recorder, uint64_t end) {
    recorder.watch_pointers(emu);
    while (emu.now() < end) {
        if (auto stepped = emu.step(); !stepped) return std::unexpected(std::move(stepped.error()));
        recorder.watch_pointers(emu);
    }
    return {};
}

// The picture area of one frame in colour numbers, row by row.
struct ProbePicture {
    static constexpr size_t width = 320;
    static constexpr size_t height = 200;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(width * height, 0);
    [[nodiscard]] uint8_t at(size_t x, size_t y) const { return pixels[y * width + x]; }
};

namespace detail {

// The VIC's view of the registers, colour RAM and $DD00 at a moment: the
// recorded writes replayed in time order from the reset values.
class VicState {
public:
    explicit VicState(const std::vector<VicWrite>& writes) : writes_(writes) { vic_[0x11] = 0x1B; }
    // Applies every write of a phi2 cycle before `cycle`.
    void advance_to(uint64_t cycle) {
        while (next_ < writes_.size() && writes_[next_].phi2 < cycle) {
            const VicWrite& w = writes_[next_++];
            if (w.address < 0xD400)
                vic_[w.address & 0x3F] = w.value;
            else if (w.address >= 0xD800 && w.address < 0xDC00)
                colour_[w.address - 0xD800] = w.value & 0x0F;
            else if (w.address == 0xDD00)
                dd00_ = w.value;
        }
    }
    [[nodiscard]] uint8_t reg(uint8_t r) const { return vic_[r]; }
    [[nodiscard]] uint8_t colour(size_t i) const { return colour_[i & 0x3FF]; }
    [[nodiscard]] uint16_t bank_base() const { return uint16_t((3 - (dd00_ & 3)) * 0x4000); }

private:
    const std::vector<VicWrite>& writes_;
    size_t next_ = 0;
    std::array<uint8_t, 64> vic_{};
    std::array<uint8_t, 1024> colour_{};
    uint8_t dd00_ = 0;
};

}  // namespace detail

namespace detail {

// The sprite data each picture row shows: three bytes a sprite and a bit a
// sprite that shows.
struct SpriteRows {
    std::array<std::array<std::array<uint8_t, 3>, 8>, 200> data{};
    std::array<uint8_t, 200> shown{};
};

// Follows the sprites' DMA from reset to the end of frame `frame`'s area.
[[nodiscard]] inline Result<SpriteRows> sprite_rows(const Emulator& emu,
                                                    const VicRecorder& recorder,
                                                    uint64_t frame) {
    const uint64_t cpl = emu.standard().cycles_per_line;
    const uint64_t lines = emu.standard().lines;
    const uint64_t first_line = frame * lines;
    const uint64_t fetch_base = 54 + (cpl == 65 ? 2 : 0);
    const std::span<const uint8_t, 65536> ram = emu.ram();
    VicState state(recorder.writes);
    SpriteRows out;
    std::array<uint8_t, 8> left{};  // lines of DMA still to come
    std::array<uint8_t, 8> mc{};
    std::array<bool, 8> tall{};      // Y-expanded: each row fetched on two lines
    for (uint64_t line = 0; line <= first_line + 250; ++line) {
        const uint64_t start = line * cpl;
        state.advance_to(start + 54);
        for (unsigned i = 0; i < 8; ++i) {
            if (left[i] != 0 || !(state.reg(0x15) >> i & 1) ||
                state.reg(uint8_t(1 + 2 * i)) != uint8_t(line % lines))
                continue;
            tall[i] = state.reg(0x17) >> i & 1;
            left[i] = tall[i] ? 42 : 21;
            mc[i] = 0;
        }
        for (unsigned i = 0; i < 8; ++i) {
            if (left[i] == 0) continue;
            // The p-access: the pointer at $3F8 + i of the matrix of the moment.
            state.advance_to(start + fetch_base + 3 + 2 * i);
            const uint16_t matrix = uint16_t((state.reg(0x18) >> 4) << 10);
            const uint16_t at = uint16_t(state.bank_base() + matrix + 0x3F8 + i);
            const uint8_t pointer =
                recorder.pointer_at(at, start + fetch_base + 3 + 2 * i).value_or(ram[at]);
            const uint64_t shows = line + 1;
            if (shows >= first_line + 51 && shows <= first_line + 250) {
                const size_t y = size_t(shows - first_line - 51);
                for (size_t b = 0; b < 3; ++b)
                    out.data[y][i][b] = ram[uint16_t(state.bank_base() + pointer * 64 + mc[i] + b)];
                out.shown[y] = uint8_t(out.shown[y] | 1u << i);
            }
            --left[i];
            if (!tall[i] || left[i] % 2 == 0) mc[i] = uint8_t(mc[i] + 3);
        }
    }
    return out;
}

// The colour of the highest-priority sprite pixel at area pixel x of a row,
// or none where no sprite shows, or where the winning sprite lies behind
// graphics whose pixel is `foreground`.
[[nodiscard]] inline Result<std::optional<uint8_t>> sprite_pixel(const SpriteRows& rows, size_t y,
                                                                 size_t x, const VicState& state,
                                                                 bool foreground = false) {
    for (unsigned i = 0; i < 8; ++i) {
        if (!(rows.shown[y] >> i & 1)) continue;
        const int sx = int(state.reg(uint8_t(2 * i))) | ((state.reg(0x10) >> i & 1) << 8);
        const bool wide = state.reg(0x1D) >> i & 1;
        int dx = int(x) + 24 - sx;
        if (dx < 0 || dx >= (wide ? 48 : 24)) continue;
        if (wide) dx /= 2;
        const uint8_t byte = rows.data[y][i][size_t(dx) / 8];
        unsigned code;
        if (state.reg(0x1C) >> i & 1)
            code = (byte >> (6 - 2 * ((dx % 8) / 2))) & 3;
        else
            code = (byte >> (7 - dx % 8) & 1) ? 2 : 0;
        if (code == 0) continue;
        if ((state.reg(0x1B) >> i & 1) && foreground) return std::optional<uint8_t>();
        const uint8_t reg = code == 1 ? 0x25 : code == 2 ? uint8_t(0x27 + i) : 0x26;
        return std::optional<uint8_t>(uint8_t(state.reg(reg) & 0x0F));
    }
    return std::optional<uint8_t>();
}

}  // namespace detail

// Rebuilds frame `frame` (frame 0 starts at reset) from a model that has run
// at least to the end of the frame's picture area with `recorder` watching
// it from reset. The RAM is read as it stands in `emu` (the picture data of
// a viewer does not change once shown).
[[nodiscard]] inline Result<ProbePicture> rebuild_frame(const Emulator& emu,
                                                        const VicRecorder& recorder,
                                                        uint64_t frame,
                                                        std::span<const uint8_t> char_rom = {}) {
    const uint64_t cpl = emu.standard().cycles_per_line;
    const uint64_t first_line = frame * emu.standard().lines;
    std::map<uint64_t, BusWindow> badlines;
    for (const BadlineStart& b : recorder.badlines) badlines.emplace(b.line, b.window);

    detail::VicState state(recorder.writes);
    const std::span<const uint8_t, 65536> ram = emu.ram();
    ProbePicture out;
    auto sprites = detail::sprite_rows(emu, recorder, frame);
    if (!sprites) return std::unexpected(std::move(sprites.error()));

    struct Cell {
        uint8_t matrix = 0;
        uint8_t colour = 0;
    };
    std::array<Cell, 40> line_cells{};  // the video matrix line (c-access data)
    std::array<uint8_t, 40> g_data{};
    std::array<Cell, 40> g_cells{};     // the c-data each g-access came with
    uint16_t vc = 0;
    uint16_t vc_base = 0;
    uint8_t rc = 7;
    bool display = false;
    bool vertical_border = true;

    auto fetch = [&](uint16_t bank, uint16_t offset) -> Result<uint8_t> {
        offset &= 0x3FFF;
        if ((bank == 0x0000 || bank == 0x8000) && offset >= 0x1000 && offset < 0x2000 &&
            char_rom.size() == 0x1000)
            return char_rom[offset - 0x1000];
        if ((bank == 0x0000 || bank == 0x8000) && offset >= 0x1000 && offset < 0x2000)
            return std::unexpected(fmt::format(
                "the probe has no character ROM (a fetch from ${:04X})", bank + offset));
        return ram[uint16_t(bank + offset)];
    };

    for (uint64_t r = 0; r <= 250; ++r) {
        const uint64_t line = first_line + r;
        const uint64_t start = line * cpl;
        const auto bad = badlines.find(line);
        const bool badline = bad != badlines.end();
        if (r == 0) vc_base = 0;

        for (uint64_t c = 0; c < cpl; ++c) {
            const uint64_t now = start + c;
            state.advance_to(now);
            if (badline && bad->second.ba_start <= now) display = true;
            if (c == 13) {
                vc = vc_base;
                if (badline && bad->second.ba_start <= start + 13) rc = 0;
            }
            if (c >= 14 && c <= 53 && badline && now >= bad->second.ba_start) {
                const size_t i = c - 14;
                if (now >= bad->second.aec_start) {
                    const uint16_t matrix = uint16_t((state.reg(0x18) >> 4) << 10);
                    const uint16_t index = uint16_t((vc_base + i) & 0x3FF);
                    auto m = fetch(state.bank_base(), uint16_t(matrix + index));
                    if (!m) return std::unexpected(std::move(m.error()));
                    line_cells[i] = {*m, state.colour(index)};
                } else {
                    // The CPU still drives the bus in these three cycles.
                    line_cells[i] = {0xFF, 0x0F};
                }
            }
            if (c >= 15 && c <= 54) {
                const size_t i = c - 15;
                const uint8_t d011 = state.reg(0x11);
                const bool ecm = d011 & 0x40;
                const bool bmm = d011 & 0x20;
                uint16_t address;
                if (display) {
                    if (bmm)
                        address = uint16_t(((state.reg(0x18) & 0x08) << 10) |
                                           ((vc & 0x3FF) << 3) | rc);
                    else
                        address = uint16_t(((state.reg(0x18) & 0x0E) << 10) |
                                           ((ecm ? line_cells[i].matrix & 0x3F
                                                 : line_cells[i].matrix) << 3) |
                                           rc);
                    if (ecm) address &= 0x39FF;
                    g_cells[i] = line_cells[i];
                    vc = uint16_t(vc + 1);
                } else {
                    address = ecm ? 0x39FF : 0x3FFF;
                    g_cells[i] = {};
                }
                auto g = fetch(state.bank_base(), address);
                if (!g) return std::unexpected(std::move(g.error()));
                g_data[i] = *g;
            }
            if (c == 57) {
                if (rc == 7) {
                    vc_base = vc;
                    display = badline;
                }
                if (display) rc = uint8_t((rc + 1) & 7);
            }
            // The pixels drawn in this cycle.
            if (r >= 51 && c >= 16 && c < 16 + 40) {
                const size_t y = r - 51;
                for (size_t x = (c - 16) * 8; x < (c - 16) * 8 + 8; ++x) {
                    const uint8_t d011 = state.reg(0x11);
                    const uint8_t d016 = state.reg(0x16);
                    const bool csel = d016 & 0x08;
                    const bool rsel = d011 & 0x08;
                    if (x == (csel ? 0u : 7u)) {
                        if (r == (rsel ? 251u : 247u)) vertical_border = true;
                        if (r == (rsel ? 51u : 55u) && (d011 & 0x10)) vertical_border = false;
                    }
                    const bool border =
                        x < (csel ? 0u : 7u) || x >= (csel ? 320u : 311u) || vertical_border;
                    uint8_t colour = 0;
                    bool foreground = false;  // for sprites behind the graphics
                    if (border) {
                        colour = state.reg(0x20) & 0x0F;
                    } else {
                        const int s = int(x) - int(d016 & 7);
                        const uint8_t background = state.reg(0x21) & 0x0F;
                        const bool ecm = d011 & 0x40;
                        const bool bmm = d011 & 0x20;
                        const bool mcm = d016 & 0x10;
                        if (s < 0) {
                            colour = background;
                        } else if (ecm && (bmm || mcm)) {
                            colour = 0;
                        } else if (!bmm) {
                            // The text modes: the glyph byte from the charset
                            // (fetched above), the cell's colour RAM nybble.
                            const size_t i = size_t(s) / 8;
                            const uint8_t g = g_data[i];
                            const Cell& cell = g_cells[i];
                            if (mcm && (cell.colour & 0x08)) {
                                const int shift = 6 - 2 * ((s % 8) / 2);
                                const unsigned pair = (g >> shift) & 3;
                                foreground = pair >= 2;
                                colour = pair == 3 ? uint8_t(cell.colour & 7)
                                                   : uint8_t(state.reg(uint8_t(0x21 + pair)) & 0x0F);
                            } else if (g >> (7 - s % 8) & 1) {
                                foreground = true;
                                colour = mcm ? uint8_t(cell.colour & 7) : cell.colour;
                            } else {
                                colour = ecm ? uint8_t(state.reg(uint8_t(0x21 + (cell.matrix >> 6))) & 0x0F)
                                             : background;
                            }
                        } else {
                            const size_t i = size_t(s) / 8;
                            const uint8_t g = g_data[i];
                            const Cell& cell = g_cells[i];
                            if (mcm) {
                                const int shift = 6 - 2 * ((s % 8) / 2);
                                foreground = ((g >> shift) & 3) >= 2;
                                switch ((g >> shift) & 3) {
                                    case 0: colour = background; break;
                                    case 1: colour = cell.matrix >> 4; break;
                                    case 2: colour = cell.matrix & 0x0F; break;
                                    default: colour = cell.colour; break;
                                }
                            } else {
                                foreground = g >> (7 - s % 8) & 1;
                                colour = (g >> (7 - s % 8) & 1) ? cell.matrix >> 4
                                                                : cell.matrix & 0x0F;
                            }
                        }
                    }
                    if (!border) {
                        auto sprite = detail::sprite_pixel(*sprites, y, x, state, foreground);
                        if (!sprite) return std::unexpected(std::move(sprite.error()));
                        if (*sprite) colour = **sprite;
                    }
                    out.pixels[y * ProbePicture::width + x] = colour;
                }
            }
        }
    }
    return out;
}

// The picture of a border race: lines 51-250 of one frame, `width` pixels
// centred on the 320 of the area (384 reaches 32 pixels into each side
// border), in colour numbers, row by row.
struct RacePicture {
    size_t width = 0;
    std::vector<uint8_t> pixels;
    [[nodiscard]] uint8_t at(size_t x, size_t y) const { return pixels[y * width + x]; }
};

// Rebuilds frame `frame` of a display blanked for good, where the whole
// screen is border and a turbo CPU draws by writing $D020 while the beam
// passes. The beam draws 8 pixels a phi2 cycle, so a CPU cycle falls within
// one of them: with n CPU cycles a phi2 cycle, cycle k of a phi2 cycle lies
// in its pixel 8k / n (rounded down), and a write shows from the pixel of
// its write cycle (a store's last) on. Pixel x of the area is the one drawn
// in cycle 16 + x / 8 of its line. The model must still run at the speed of
// the frame's writes.
[[nodiscard]] inline Result<RacePicture> rebuild_border_race(const Emulator& emu,
                                                             const VicRecorder& recorder,
                                                             uint64_t frame, size_t width) {
    const uint64_t cpl = emu.standard().cycles_per_line;
    const uint64_t frame_start = frame * emu.standard().frame_cycles();
    const uint64_t per = emu.per_phi2();
    // Beam positions in pixels from reset: 8 a phi2 cycle.
    auto area_pixel = [&](uint64_t r, int64_t x) {
        return int64_t(8 * ((frame * emu.standard().lines + r) * cpl + 16)) + x;
    };
    struct Change {
        int64_t pixel;
        uint8_t colour;
    };
    std::vector<Change> changes;
    uint8_t colour = 0;
    for (const VicWrite& w : recorder.writes) {
        if (w.address == 0xD011 && w.phi2 >= frame_start && (w.value & 0x10))
            return std::unexpected("the probe races the border only on a blanked display");
        if ((w.address & 0xFC3F) != 0xD020) continue;
        if (w.phi2 < frame_start) {
            colour = w.value & 0x0F;
            continue;
        }
        const uint64_t cycle = w.cpu - 1;
        const uint64_t base = emu.cpu_cycle_at(w.phi2);
        if (cycle < base || cycle >= base + per)
            return std::unexpected(
                fmt::format("a $D020 write at phi2 cycle {} ran at another speed", w.phi2));
        changes.push_back({int64_t(8 * w.phi2 + 8 * (cycle - base) / per), uint8_t(w.value & 0x0F)});
    }
    RacePicture out{width, std::vector<uint8_t>(width * 200, 0)};
    const int64_t left = -int64_t(width - 320) / 2;
    size_t next = 0;
    for (uint64_t r = 51; r <= 250; ++r) {
        for (size_t j = 0; j < width; ++j) {
            const int64_t at = area_pixel(r, left + int64_t(j));
            while (next < changes.size() && changes[next].pixel <= at) colour = changes[next++].colour;
            out.pixels[(r - 51) * width + j] = colour;
        }
    }
    return out;
}

// Runs a .prg on a fresh model from reset to the end of frame `frame` and
// rebuilds that frame's picture area. Fails with the model's error or the
// probe's own.
[[nodiscard]] inline Result<ProbePicture> probe_frame(std::span<const uint8_t> prg, bool ntsc,
                                                      uint64_t frame) {
    Emulator emu(ntsc);
    VicRecorder recorder;
    emu.set_observer(&recorder);
    if (auto loaded = emu.load_prg(prg); !loaded) return std::unexpected(std::move(loaded.error()));
    // Watched, so that sprite pointers a multiplexer rewrites while the
    // frame runs are read as they were at each fetch.
    if (auto ran = run_watched(emu, recorder, (frame + 1) * emu.standard().frame_cycles()); !ran)
        return std::unexpected(std::move(ran.error()));
    return rebuild_frame(emu, recorder, frame);
}

// The write trace of one register: the values written to `address` in each
// raster line of frame `frame` (frame 0 starts at reset), in order; entry r
// holds those of raster line r.
[[nodiscard]] inline std::vector<std::vector<uint8_t>> writes_by_line(const VicRecorder& recorder,
                                                                      const VideoStandard& standard,
                                                                      uint16_t address,
                                                                      uint64_t frame) {
    std::vector<std::vector<uint8_t>> out(standard.lines);
    const uint64_t first = frame * standard.frame_cycles();
    for (const VicWrite& w : recorder.writes)
        if (w.address == address && w.phi2 >= first && w.phi2 < first + standard.frame_cycles())
            out[(w.phi2 - first) / standard.cycles_per_line].push_back(w.value);
    return out;
}

}  // namespace zentaril::testing
