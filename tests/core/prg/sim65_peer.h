#pragma once
// Running code on sim65 (cc65's 6502 simulator) and reading back its cycle
// count and registers, for the tests that time generated code against it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "peer_tools.h"

namespace zentaril::testing {

// Where the code is loaded and started.
inline constexpr uint16_t sim65_origin = 0x0200;
inline constexpr uint16_t sim65_exit = 0xFFF9;  // sim65's exit hook: the code in A

// What a machine ends with.
struct Outcome {
    uint64_t cycles;
    uint8_t a, x, y, p, s;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline std::string describe(const Outcome& o) {
    return fmt::format("cycles {} a ${:02X} x ${:02X} y ${:02X} p ${:02X} s ${:02X}", o.cycles,
                       o.a, o.x, o.y, o.p, o.s);
}

// What sim65 does after the program: store A, X, Y, P and S at $3000, write
// the five bytes to stdout through sim65's write hook, and exit.
inline const std::vector<uint8_t> sim65_tail = {
    0x8D, 0x00, 0x30, 0x8E, 0x01, 0x30, 0x8C, 0x02, 0x30,  // sta stx sty $3000-$3002
    0x08, 0x68, 0x8D, 0x03, 0x30,                          // php pla sta $3003
    0xBA, 0x8E, 0x04, 0x30, 0xA2, 0xFF, 0x9A,              // tsx stx $3004; a stack for the hook
    0xA9, 0x00, 0x85, 0x00, 0xA9, 0x31, 0x85, 0x01,        // the C stack pointer: $3100
    0xA9, 0x00, 0x8D, 0x00, 0x31, 0xA9, 0x30, 0x8D, 0x01, 0x31,  // buffer $3000
    0xA9, 0x01, 0x8D, 0x02, 0x31, 0xA9, 0x00, 0x8D, 0x03, 0x31,  // file 1
    0xA9, 0x05, 0xA2, 0x00, 0x20, 0xF7, 0xFF,              // write 5 bytes
    0xA9, 0x00, 0x4C, uint8_t(sim65_exit), uint8_t(sim65_exit >> 8)};

// sim65's cycles and the five register bytes for an image loaded at `load`
// and started at `entry`; the image's code must end in `sim65_tail`.
inline std::optional<Outcome> run_sim65_image(const TempDir& dir, uint16_t load, uint16_t entry,
                                              const std::vector<uint8_t>& image) {
    std::vector<uint8_t> file = {'s', 'i', 'm', '6', '5', 2, 0, 0x00,
                                 uint8_t(load), uint8_t(load >> 8), uint8_t(entry), uint8_t(entry >> 8)};
    file.insert(file.end(), image.begin(), image.end());
    write_bytes(dir / "p.bin", file);
    const std::string out = (dir / "out.txt").string();
    const int status = std::system(
        fmt::format("timeout 60 sim65 -c '{}' > '{}' 2>&1", (dir / "p.bin").string(), out).c_str());
    const std::string text = read_text(out);
    uint64_t cycles = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.size() < 6 ||
        std::sscanf(text.c_str() + 5, "%lu cycles", &cycles) != 1) {
        ADD_FAILURE() << "sim65 failed: " << text;
        return std::nullopt;
    }
    return Outcome{cycles, uint8_t(text[0]), uint8_t(text[1]), uint8_t(text[2]), uint8_t(text[3]),
                   uint8_t(text[4])};
}

// sim65's cycles for the code and the tail, and the five register bytes.
inline std::optional<Outcome> run_sim65(const TempDir& dir, const std::vector<uint8_t>& code) {
    std::vector<uint8_t> image = code;
    image.insert(image.end(), sim65_tail.begin(), sim65_tail.end());
    return run_sim65_image(dir, sim65_origin, sim65_origin, image);
}

// The same, with the cycles of the tail taken off: the cycles of `code` alone.
inline Outcome run_sim65_timed(const TempDir& dir, const std::vector<uint8_t>& code) {
    static const uint64_t tail_cycles = [&] {
        const auto alone = run_sim65(dir, {});
        return alone ? alone->cycles : 0;
    }();
    Outcome o = run_sim65(dir, code).value_or(Outcome{});
    o.cycles -= tail_cycles;
    return o;
}

}  // namespace zentaril::testing
