#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace zentaril {

// The machine a tune was written for, from the header's clock bits; a
// version 1 file has none and says `unknown`.
enum class SidClock : uint8_t { unknown, pal, ntsc, either };

// How a song's play routine is meant to be called: once a frame from the
// vertical blank, or by CIA 1's timer A at the rate the init sets.
enum class SidSpeed : uint8_t { vbi, cia };

// A PSID or RSID file as its header describes it, with the C64 bytes it
// loads. `data` holds only the bytes that land in memory: a header whose
// load address is 0 takes the data's first two bytes for it, and they are
// not among `data`.
struct SidTune {
    bool rsid = false;
    uint16_t version = 0;
    uint16_t load = 0;
    // The header's init, or the load address where the header gives 0.
    uint16_t init = 0;
    // 0 when the tune installs its own interrupt handler in its init.
    uint16_t play = 0;
    uint16_t songs = 0;
    // 1-based; a header's 0 means the first song.
    uint16_t start_song = 0;
    // Bit n is song n + 1's speed (1: CIA); songs past 32 share bit 31.
    uint32_t speed_bits = 0;
    // The version 2+ flags word as it stands (0 for version 1).
    uint16_t flags = 0;
    SidClock clock = SidClock::unknown;
    // The three texts of the header, Latin-1 turned into UTF-8.
    std::string name;
    std::string author;
    std::string released;
    std::vector<uint8_t> data;

    // The last address the data occupies.
    [[nodiscard]] uint16_t end() const { return uint16_t(load + data.size() - 1); }
    // How song `song` (1-based) wants its play routine called. An RSID tune
    // always times itself, and says CIA.
    [[nodiscard]] SidSpeed speed(uint16_t song) const;
    // The flags' bit 0: the data is Compute!'s Sidplayer music, not code.
    [[nodiscard]] bool mus() const { return (flags & 1) != 0; }
    // An RSID tune's flags bit 1: it must be started from BASIC.
    [[nodiscard]] bool basic() const { return rsid && (flags & 2) != 0; }
};

// Reads a PSID (versions 1-4) or RSID (versions 2-4) file. Fails, in a
// sentence, on a file that is not one, one cut short, and one whose header
// lies: a data offset that is not the version's, no songs or more than
// 256, a start song past the last, data that reaches past $FFFF, an init
// or play address outside the data.
[[nodiscard]] Result<SidTune> read_sid(std::span<const uint8_t> bytes);

// "PAL", "NTSC", "PAL or NTSC" or "an unknown clock".
[[nodiscard]] std::string clock_name(SidClock clock);

}  // namespace zentaril
