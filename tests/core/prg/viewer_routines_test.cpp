#include "core/prg/viewer_routines.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zentaril {
namespace {

using M = AddrMode;

TEST(ViewerRoutines, RasterWaitIsSevenBytes) {
    Assembler a(0x1000, false);
    emit_raster_wait(a, 0x80, "w");
    EXPECT_EQ(*a.resolve(), (std::vector<uint8_t>{0xAD, 0x12, 0xD0, 0xC9, 0x80, 0x90, 0xF9}));
}

TEST(ViewerRoutines, StartIs84BytesAndNeedsRti) {
    Assembler a(0x080D, false);
    viewer_start(a);
    EXPECT_EQ(a.code().size(), 84u);
    EXPECT_EQ(a.resolve().error(), "no label rti");
    a.label("rti");
    a.op("rti", M::Imp, Operand::none());
    const auto bytes = a.resolve();
    ASSERT_TRUE(bytes.has_value());
    // The vectors point at the rti at $080D + 84.
    EXPECT_EQ((*bytes)[6], 0xA9);
    EXPECT_EQ((*bytes)[7], (0x080D + 84) & 0xFF);
    EXPECT_EQ((*bytes)[12], (0x080D + 84) >> 8);
    EXPECT_EQ((*bytes)[0], 0x78);   // sei
    EXPECT_EQ((*bytes)[83], 0xDD);  // sta $DD00 ends it
}

TEST(ViewerRoutines, ChipDetectResolvesItsOwnBranches) {
    Assembler a(0x080D, false);
    chip_detect_routine(a);
    const auto bytes = a.resolve();
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(bytes->back(), 0xCA);  // dex, then the label chip
    EXPECT_EQ(*a.eval(Operand::label("chip")), 0x080D + long(bytes->size()));
}

TEST(ViewerRoutines, ScreenCodes) {
    EXPECT_EQ(screen_codes("A@ 1"), (std::vector<uint8_t>{0x01, 0x00, 0x20, 0x31}));
    EXPECT_EQ(screen_codes("Z?"), (std::vector<uint8_t>{0x1A, 0x3F}));
    EXPECT_THROW((void)screen_codes("a"), std::logic_error);
}

TEST(ViewerRoutines, NoticeKeepsTheRowOfAnEmptyLine) {
    Assembler a(0x0810, false);
    notice_routine(a, "n", {"NEEDS", "", "TURBO"});
    ASSERT_TRUE(a.resolve().has_value());
    std::vector<std::string> labels;
    std::vector<uint16_t> stores;
    for (const AsmItem& item : a.items()) {
        if (const auto* l = std::get_if<LabelDef>(&item)) labels.push_back(l->name);
        if (const auto* i = std::get_if<Instr>(&item);
            i && i->mnemonic == "sta" && i->mode == M::Absx && i->operand.number >= 0x0451 &&
            i->operand.number < 0x0500)
            stores.push_back(uint16_t(i->operand.number));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"n.clr", "n.l0", "n.l2", "n.stop", "n.t0", "n.t2"}));
    EXPECT_EQ(stores, (std::vector<uint16_t>{0x0451, 0x0451 + 80}));
    const auto* comment = std::get_if<Comment>(&a.items()[a.items().size() - 2]);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->text, "\"TURBO\" (screen codes)");
    EXPECT_THROW(notice_routine(a, "m", {std::string(40, 'A')}), std::logic_error);
}

}  // namespace
}  // namespace zentaril
