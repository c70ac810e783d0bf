// libFuzzer target over the C64 picture opener: every reader behind
// open_picture_file (the program's PNGs with their note, CharPad and
// SpritePad projects, sprite and charset files, sources, FLI files, C64
// programs, data files, the paint programs' files and PETSCII editor files,
// drawn with a ROM made by rule).
//
// The first byte picks the file's name, so that the readers that go by name
// (the element data's grids among them) are reached; PNG checksums are recomputed so that the fuzzer's changes
// reach the note. Besides not crashing, an opened picture holds exactly
// width x height colours, each 0-15, and a refusal is a sentence.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "api/open_picture.h"
#include "core/base64.h"
#include "core/export/open_file.h"
#include "fuzz_support.h"

namespace {

constexpr std::array<std::string_view, 30> names{
    "picture.png", "picture.koa", "picture.kla", "picture.ocp", "picture.art", "picture.dd",
    "picture.hed", "picture.iph", "picture.ipt", "picture.prg", "picture.fli", "picture.afli",
    "picture.ctm", "picture.spd", "picture.bin", "picture.koala.bin", "picture.hires.bin",
    "picture.320x200.bin", "picture.spr", "picture.chr", "picture.asm", "picture.s",
    "picture.txt", "picture", "sheet.spr-3x2.spd", "picture.spr-3x2.bin", "picture.ecm-2x1.bin",
    "picture.hchars-2x2.bin", "picture.mchars-2x2.bin", "picture.echars-2x2.bin"};

// A character ROM made by rule (never the C64's), so that a PETSCII
// editor's file is drawn rather than refused for want of one.
const std::string& rule_rom() {
    static const std::string glyphs = [] {
        std::vector<uint8_t> rom(4096);
        uint32_t z = 0x2545F491u;
        for (uint8_t& b : rom) {
            z ^= z << 13;
            z ^= z >> 17;
            z ^= z << 5;
            b = uint8_t(z & (z >> 11));
        }
        return zentaril::base64_encode(rom);
    }();
    return glyphs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view name = names[data[0] % names.size()];
    const std::vector<uint8_t> bytes = zentaril_fuzz::with_png_checksums({data + 1, size - 1});
    (void)zentaril_api::is_c64_picture_file(name, bytes);
    const auto opened = zentaril::open_picture_file(bytes, name, rule_rom());
    if (!opened) {
        if (opened.error().text().empty()) std::abort();
        return 0;
    }
    if (opened->pixels.size() != opened->width * opened->height) std::abort();
    for (const uint8_t colour : opened->pixels)
        if (colour > 15) std::abort();
    return 0;
}
