#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace zentaril {

// The FLI + sprites viewer shows 36 sprite bands with seven hardware
// sprites: each sprite is used again every 42 lines, and a band that follows
// another of its sprite needs six register writes while the picture is being
// drawn (its Y, its pointer in each of the four screens, its colour). The
// kernel has room for them only on the second line of each line pair, a few
// a line. The schedule below fixes which write goes on which line; it
// depends on the band list and the kernel's timing alone, so every picture
// of a format gets the same kernel instructions and only the values change.

// The timing of one cycle-exact kernel.
struct KernelChip {
    std::string_view name;        // label suffix and error prefix
    uint32_t between_start;       // cycle a line between's writes begin after a forced FLI line
    uint32_t fli_wait;            // cycles burnt before an FLI line's $D011 store
    uint32_t plain_wait;          // nops of an FLI line that needs no $D011 store
    uint32_t plain_shift;         // how much later the line between starts after such a line
    uint32_t between_len;         // cycles of a line between after a forced FLI line
    uint32_t plain_between_len;   // cycles of a line between after a plain FLI line
    uint32_t overrun_carry;       // cycles the next pair gives back after a one-cycle overrun
    uint32_t first_pair_cycles;   // from the stable raster's jmp (kvec) to the first line pair
    uint64_t stable_wait;         // the chip's stable-raster wait in cycles
};

// The PAL kernel (the 6569) and the NTSC kernel (the 6567R8 and the Drean),
// in that order: the chip detection leaves the row's index in X.
inline constexpr std::array<KernelChip, 2> kernel_chips{{
    {"pal", 9, 0, 2, 1, 46, 45, 0, 730, 3},
    {"r8", 7, 2, 3, 1, 48, 47, 1, 756, 5},
}};

// "PAL (6569)" for the chip named "pal", "NTSC (6567R8)" for any other.
[[nodiscard]] std::string_view kernel_chip_display_name(const KernelChip& chip);

// The Y of every sprite's first band (first row + 50), one (sprite, Y) a
// sprite sorted by Y and then sprite; and, for each sprite, the Y of its
// last band, the largest it is ever given.
struct FirstBandYs {
    std::vector<std::pair<uint8_t, uint8_t>> first;
    std::array<uint8_t, 7> largest{};
};

[[nodiscard]] FirstBandYs first_band_ys();

// One write a later band needs, on a line between of rows first..last
// (picture lines; the first may lie above the picture).
struct BandChange {
    int32_t first_row;
    int32_t last_row;
    uint32_t cycle;  // the earliest raster cycle; 0 = any
    uint16_t reg;
    uint8_t immediate;  // 1: `value` is written; 0: the band's colour
    uint8_t value;
};

// A change placed on a line between.
struct ScheduledWrite {
    uint32_t cycle;
    uint16_t reg;
    uint8_t immediate;
    uint8_t value;

    friend bool operator==(const ScheduledWrite&, const ScheduledWrite&) = default;
};

// Odd rows 1-197 to their writes, in the order they were placed.
using BandSchedule = std::map<uint32_t, std::vector<ScheduledWrite>>;

// The 174 changes of the 29 bands that follow another band of their
// sprite, in the order they are placed: by last row, then first row.
[[nodiscard]] std::vector<BandChange> band_changes();

// How many band changes row `row` (odd) of a kernel has room for beside its
// $D018 write (and its $D011 write every fourth line pair).
[[nodiscard]] uint32_t band_change_room(const KernelChip& chip, uint32_t row);

// Places every change on the first line between of its rows with room
// left. A change that finds none is dropped when it may still happen below
// the kernel's last line between (row 198 or later); otherwise the schedule
// fails: "pal: no line for $D001 (rows 1-7)".
[[nodiscard]] Result<BandSchedule> schedule_band_changes(const KernelChip& chip);

}  // namespace zentaril
