#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace zentaril {

// The longest sound a tune is rendered to, in seconds.
inline constexpr unsigned longest_tune_sound = 60;

// Song `song` (1-based) of a PSID or RSID file as the SID sounds it, from
// libsidplayfp's emulation of a PAL C64 with a 6581 (or the chip and clock
// the file asks for): `seconds` of 16-bit mono PCM at 44,100 Hz in a WAV
// file. No ROMs are given: PSID tunes play without them. Fails, in a
// sentence, when the library refuses the file or the song, or when
// `seconds` is not 1 to `longest_tune_sound`.
[[nodiscard]] Result<std::vector<uint8_t>> tune_sound_wav(std::span<const uint8_t> file,
                                                          uint16_t song, unsigned seconds);

}  // namespace zentaril
