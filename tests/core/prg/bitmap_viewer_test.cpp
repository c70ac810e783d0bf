#include "core/prg/bitmap_viewer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "da65_peer.h"
#include "peer_tools.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + seed + i / 251);
    return v;
}

Program viewer(bool mc, uint8_t bg = 6, uint8_t border = 14) {
    const auto bitmap = pattern(8000, 1), screen = pattern(1000, 2), colors = pattern(1000, 3);
    auto p = build_bitmap_viewer(bitmap, screen,
                                 mc ? std::optional<std::span<const uint8_t>>(colors)
                                    : std::nullopt,
                                 bg, border);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error());
    return std::move(*p);
}

size_t code_size(const Program& p) {
    return std::get<Block::Code>(p.blocks()[1].kind).bytes.size();
}

TEST(BitmapViewer, SizesAndLayout) {
    const Program hires = viewer(false);
    EXPECT_EQ(code_size(hires), 115u);
    const Program mc = viewer(true);
    EXPECT_EQ(code_size(mc), 146u + 1000);
    EXPECT_EQ(0x080D + code_size(mc), 0x0C87u);
    for (const Program* p : {&hires, &mc}) {
        ASSERT_EQ(p->prg().size(), 2u + 30527);
        EXPECT_EQ(p->prg()[0], 0x01);
        EXPECT_EQ(p->prg()[1], 0x08);
        auto at = [&](size_t addr) { return p->prg()[2 + addr - 0x0801]; };
        for (size_t a = 0x0801 + 12 + code_size(*p); a < 0x4000; ++a) ASSERT_EQ(at(a), 0);
        for (size_t a = 0x43E8; a < 0x6000; ++a) ASSERT_EQ(at(a), 0);
        EXPECT_EQ(at(0x4000), pattern(1000, 2)[0]);
        EXPECT_EQ(at(0x7F3F), pattern(8000, 1)[7999]);
    }
    EXPECT_EQ(hires.free_ram(), (std::vector<FreeRange>{{0x0200, 0x0800},
                                                        {0x0880, 0x3FFF},
                                                        {0x43E8, 0x5FFF},
                                                        {0x7F40, 0xCFFF},
                                                        {0xE000, 0xFFF9}}));
    EXPECT_EQ(hires.blocks()[1].description, "the viewer");
    EXPECT_EQ(mc.blocks()[1].description, "the viewer, then the color RAM's bytes");
    EXPECT_EQ(mc.blocks()[2].description,
              "the screen, a byte a cell, row by row: two of its colors (high, low nybble)");
    EXPECT_EQ(hires.uses().size(), 5u);
    ASSERT_EQ(hires.written().size(), 1u);
    EXPECT_EQ(hires.written()[0].what, "the NMI and IRQ vectors");
}

TEST(BitmapViewer, ColoursAreMaskedToFourBits) {
    const Program p = viewer(false, 17, 255);
    const auto& a = std::get<Block::Code>(p.blocks()[1].kind).assembler;
    EXPECT_EQ(*a.eval(Operand::label("background")), 1);
    EXPECT_EQ(*a.eval(Operand::label("border")), 15);
}

TEST(BitmapViewer, RefusesWrongSizes) {
    const auto bitmap = pattern(8000, 0), screen = pattern(1000, 0), short_colors = pattern(999, 0),
               long_bitmap = pattern(8001, 0);
    const char* message =
        "a bitmap viewer needs 8,000 bytes of bitmap, 1,000 of screen (and 1,000 of colors)";
    EXPECT_EQ(build_bitmap_viewer(bitmap, screen, std::span<const uint8_t>(short_colors), 0, 0)
                  .error(),
              message);
    EXPECT_EQ(build_bitmap_viewer(long_bitmap, screen, std::nullopt, 0, 0).error(), message);
}

// The generated program and a hand-written ACME source of the same viewer
// must be the same file, byte for byte.
TEST(BitmapViewerPeers, HandWrittenAcmeSourceGivesTheSamePrg) {
    if (!have_program("acme")) GTEST_SKIP() << "acme is not installed";
    for (const bool mc : {false, true}) {
        SCOPED_TRACE(mc ? "multicolor" : "hires");
        TempDir dir;
        write_bytes(dir / "bitmap.bin", pattern(8000, 1));
        write_bytes(dir / "screen.bin", pattern(1000, 2));
        write_bytes(dir / "colors.bin", pattern(1000, 3));
        const std::string source = std::string(ZENTARIL_SOURCE_DIR) + "/tests/core/prg/bitmap_viewer.a";
        ASSERT_EQ(run(fmt::format("cd '{}' && acme -f cbm -DMC={} -DBACKGROUND=22 -DBORDER=14 -o "
                                  "out.prg '{}'",
                                  dir.path.string(), mc ? 1 : 0, source)),
                  0);
        EXPECT_EQ(read_bytes(dir / "out.prg"), viewer(mc, 22, 14).prg());
    }
}

// da65 reads the generated code back as the instructions we recorded.
TEST(BitmapViewerPeers, Da65DisassemblesTheCodeAsRecorded) {
    if (!have_program("da65")) GTEST_SKIP() << "da65 is not installed";
    const Program p = viewer(true);
    const auto& code = std::get<Block::Code>(p.blocks()[1].kind);
    const Da65Piece piece = da65_piece(code.assembler, code.bytes, code.assembler.segments()[0]);
    ASSERT_FALSE(piece.recorded.empty());
    TempDir dir;
    EXPECT_EQ(da65_listing(dir, piece), piece.recorded);
}

}  // namespace
}  // namespace zentaril
