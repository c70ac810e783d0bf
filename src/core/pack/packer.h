#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace zentaril {

// A program packed into a self-unpacking one. The packed .prg loads at $0801
// as every program of ours does, with the same line 10 SYS 2061; the code at
// $080D blanks the screen, moves its stream to the top of what it unpacks,
// unpacks the original program's memory from $0801 up and jumps to $080D,
// where the original program's first instruction now is.
//
// The stream is an LZ77 code of bits and whole bytes mixed: a run of
// literal bytes, a match at the last distance, a match at a new distance, or
// a stretch of memory the program never reads (the gaps between its pieces)
// that is skipped without being written. Lengths and the high byte of a
// distance are Elias-gamma numbers; the parse is the cheapest one the
// packer's search finds over the whole program.

// A stretch of the original memory (absolute addresses, end exclusive) that
// the program never reads: the unpacker leaves it as it finds it.
struct SkipRange {
    uint32_t start;
    uint32_t end;
};

// The highest address (exclusive) a packed program may unpack to: a LOAD
// would put bytes from $D000 up into the I/O chips, not into RAM.
inline constexpr uint32_t pack_output_end = 0xD000;

// Packs a .prg that loads at $0801 into a self-unpacking .prg. `skip` lists
// the gaps (sorted, inside the program) the unpacker need not write; other
// bytes come back exactly. With `max_cycles` above 0 the packer gives up
// bytes for speed until its unpacker takes no more than that many cycles
// on the model; when no parse it tries is that fast, and with 0, it makes
// the smallest program it can. Fails, in a sentence, for a program that does
// not load at $0801, is empty, reaches $D000, or whose packed stream would
// not fit in memory with it.
[[nodiscard]] Result<std::vector<uint8_t>> pack_program(std::span<const uint8_t> prg,
                                                        std::span<const SkipRange> skip = {},
                                                        uint64_t max_cycles = 0);

// A PAL second of CPU cycles: the longest a viewer program's unpacking may
// take from the end of loading to the viewer's first instruction.
inline constexpr uint64_t pal_second_cycles = 985'248;

// What a packed program says about itself.
struct PackedInfo {
    // The original .prg (gaps as zeros), rebuilt by the packer's own decoder.
    std::vector<uint8_t> prg;
    // Which of its bytes (from $0801) the unpacker writes: 0 in the gaps.
    std::vector<uint8_t> written;
    // The stream's bytes and where the unpacker moves them before unpacking.
    uint32_t stream_size = 0;
    uint32_t stream_address = 0;
};

// Whether a .prg is one of our packed programs: the BASIC line and the
// unpacker's code exactly as the packer writes them.
[[nodiscard]] bool is_packed_program(std::span<const uint8_t> prg);

// Unpacks a packed program in C++, byte for byte as the 6502 code does, and
// checks the original's checksum. Fails on a program that is not packed
// ("this is not a program that Zentaril packed") or, with what is wrong as a
// clause ("its stream ends too soon"), on a damaged one.
[[nodiscard]] Result<PackedInfo> unpack_program(std::span<const uint8_t> prg);

// The 6502 unpacking run of a packed program on the cycle-counting model.
struct UnpackRun {
    // The machine's memory when the original program's first instruction
    // is about to run.
    std::vector<uint8_t> memory;
    // CPU cycles from the first instruction at $080D to that moment.
    uint64_t cycles = 0;
};

// Loads a packed program into the PAL model as LOAD and RUN would and runs
// its unpacker up to the jump to $080D. Fails when the model refuses an
// opcode or when the unpacker runs longer than `max_cycles`.
[[nodiscard]] Result<UnpackRun> run_unpacker(std::span<const uint8_t> prg,
                                             uint64_t max_cycles = 20'000'000);

// The frames (PAL, 19,656 cycles each) `cycles` take, rounded up.
[[nodiscard]] uint64_t unpack_frames(uint64_t cycles);

}  // namespace zentaril
