#pragma once
// The check every viewer program passes: its viewer source, assembled by the
// real ACME exactly as the source's own build line says, gives the "prg"
// export byte for byte. Each viewer's test adds its rows and calls
// `expect_acme_rebuilds` with the two exports.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "peer_tools.h"

namespace zentaril::testing {

// What ACME made of a source file.
struct AcmeBuild {
    bool built = false;
    std::string log;           // ACME's messages
    std::vector<uint8_t> prg;  // the program it wrote
};

// Assembles `source` as `dir/x.asm` with the command of the ACME dialect's
// build line.
inline AcmeBuild acme_build(const std::string& source, const TempDir& dir) {
    write_text(dir / "x.asm", source);
    std::filesystem::remove(dir / "x.prg");
    AcmeBuild out;
    out.built = run(fmt::format("cd '{}' && acme -f cbm -o x.prg --strict-segments x.asm > acme.log",
                                dir.path.string())) == 0;
    out.log = read_text(dir / "acme.log");
    if (out.built) out.prg = read_bytes(dir / "x.prg");
    return out;
}

// The first difference of two byte strings, for a failure message.
inline std::string first_difference(const std::vector<uint8_t>& got,
                                    const std::vector<uint8_t>& want) {
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        if (got[i] != want[i])
            return fmt::format("file offset {} (address ${:04X}): ACME ${:02x}, the program ${:02x}",
                               i, 0x0801 + i - 2, got[i], want[i]);
    return fmt::format("ACME wrote {} bytes, the program has {}", got.size(), want.size());
}

// ACME turns the source into the program, byte for byte, without a warning.
inline void expect_acme_rebuilds(const std::string& source, const std::vector<uint8_t>& prg) {
    if (!have_program("acme")) GTEST_SKIP() << "acme is not installed";
    TempDir dir;
    const AcmeBuild build = acme_build(source, dir);
    ASSERT_TRUE(build.built) << build.log << "\n" << source.substr(0, 20000);
    EXPECT_EQ(build.log.find("Warning"), std::string::npos) << build.log;
    EXPECT_TRUE(build.prg == prg) << first_difference(build.prg, prg);
}

}  // namespace zentaril::testing
