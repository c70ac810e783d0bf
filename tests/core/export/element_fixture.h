#pragma once
// CharPad and SpritePad files built by Python from the files' published byte
// tables (tests/core/export/peers/element_files.py): fixtures that no writer
// of this program made, for the writers' tests and the readers' round trips.
#include <fmt/format.h>

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "peer_tools.h"
#include "python_peer.h"

namespace zentaril::testing {

inline bool have_python() {
    return access("/usr/bin/python3", X_OK) == 0;
}

// The fixture's bytes, or none when Python fails (its log in the message).
inline std::optional<std::vector<uint8_t>> element_fixture(const TempDir& dir,
                                                           const std::string& args) {
    const auto script =
        std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/export/peers/element_files.py";
    const auto out = dir / "fixture.out";
    std::vector<std::string> argv = shell_words(args);
    argv.insert(argv.begin(), script.string());
    argv.push_back(out.string());
    if (run_python_status(argv, dir / "fixture.log") != 0) return std::nullopt;
    return read_bytes(out);
}

// A CharPad project (version 7) of a charset logo.
inline std::optional<std::vector<uint8_t>> charpad_logo_fixture(std::span<const uint8_t> charset,
                                                                std::span<const uint8_t> map,
                                                                size_t width, bool plain) {
    TempDir dir;
    write_bytes(dir / "charset.bin", {charset.begin(), charset.end()});
    write_bytes(dir / "map.bin", {map.begin(), map.end()});
    return element_fixture(
        dir, fmt::format("charpad-logo '{}' '{}' {} {}", (dir / "charset.bin").string(),
                         (dir / "map.bin").string(), width, plain ? 1 : 0));
}

// A SpritePad file (version 1) of the sprites with their own colours.
inline std::optional<std::vector<uint8_t>> spritepad_fixture(
    std::span<const std::array<uint8_t, 64>> sprites, std::span<const uint8_t> owns,
    uint8_t background, uint8_t d025, uint8_t d026) {
    TempDir dir;
    std::vector<uint8_t> blocks;
    for (const auto& s : sprites) blocks.insert(blocks.end(), s.begin(), s.end());
    write_bytes(dir / "sprites.bin", blocks);
    write_bytes(dir / "owns.bin", {owns.begin(), owns.end()});
    return element_fixture(
        dir, fmt::format("spritepad '{}' '{}' {} {} {}", (dir / "sprites.bin").string(),
                         (dir / "owns.bin").string(), background, d025, d026));
}

}  // namespace zentaril::testing
