#include "core/export/viewer_source_labels.h"

#include <gtest/gtest.h>

namespace zentaril {
namespace {

using M = AddrMode;

TEST(ViewerSourceLabels, ReservedWordsAreTheMnemonicsAndTheDialectsWords) {
    const LabelSet& r = reserved_source_words();
    EXPECT_EQ(r.size(), 110u);
    for (const char* w : {"lda", "dop", "top", "alr", "sbx", "a", "x", "y", "asr", "true", "pi",
                          "e", "basicupstart", "basicupstart2", "basic_next"})
        EXPECT_TRUE(r.contains(w)) << w;
    EXPECT_FALSE(r.contains("LDA"));  // compared in lower case by the caller
}

TEST(ViewerSourceLabels, SanitizeLabel) {
    const LabelSet& reserved = reserved_source_words();
    struct Case {
        const char* name;
        const char* label;
    };
    // One used set for the whole table, as for one program.
    const Case cases[] = {
        {"x", "x_"},
        {"LDA", "LDA_"},
        {"pi", "pi_"},
        {"3d", "_3d"},
        {"\xC3\x9F-table", "__table"},  // a letter of two bytes is one "_"
        {"", "_"},
        {"2x sprite", "_2x_sprite"},
        {"notice.clr", "notice_clr"},
        {"rti", "rti_"},
        {"loop", "loop"},
        {"Loop", "Loop_2"},
        {"LOOP", "LOOP_3"},
        {"loop_2", "loop_2_2"},  // "loop_2" is taken already
        {"\xE2\x80\x94", "__2"},  // "_", taken by the empty name
    };
    LabelSet used;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_label(reserved, used, c.name), c.label);
    }
    EXPECT_TRUE(used.contains("loop_3"));
    EXPECT_FALSE(used.contains("LOOP_3"));
}

// A code block whose labels and constants are given by name and address.
Block code_block(uint16_t origin, std::initializer_list<std::pair<const char*, int>> labels,
                 std::initializer_list<std::pair<const char*, int64_t>> equates = {}) {
    Assembler a(origin, false);
    for (const auto& [name, at] : labels) {
        while (a.here() < origin + at) a.op("nop", M::Imp, Operand::none());
        a.label(name);
    }
    for (const auto& [name, value] : equates) a.equ(name, value);
    a.op("rts", M::Imp, Operand::none());
    return std::move(*Block::code("code", std::move(a)));
}

TEST(ViewerSourceLabels, DataBlocksFirstThenCodeLabelsFirstItemDeciding) {
    std::vector<Block> blocks;
    blocks.push_back(Block::basic(2061));
    // bitmap: the code label at the data block's address merges into it;
    // screen: at another address, a label of its own; colors: an equate at
    // the data block's address is never merged.
    blocks.push_back(code_block(0x6000, {{"bitmap", 0}, {"screen", 1}, {"lda", 2}, {"Loop", 3},
                                         {"loop", 4}, {"Loop", 5}},
                                {{"colors", 0x7000}, {"true", 1}}));
    blocks.push_back(Block::data(0x6000, "bitmap", "", {1}, 16));
    blocks.push_back(Block::data(0x4000, "screen", "", {1}, 16));
    blocks.push_back(Block::data(0x7000, "colors", "", {1}, 16));
    blocks.push_back(Block::data(0x7100, "x", "", {1}, 16));
    const SourceLabels s = assign_source_labels(blocks);
    EXPECT_EQ(s.data_labels, (LabelMap{{"bitmap", "bitmap"}, {"screen", "screen"},
                                      {"colors", "colors"}, {"x", "x_"}}));
    EXPECT_EQ(s.code_labels, (LabelMap{{"bitmap", "bitmap"}, {"screen", "screen_2"},
                                      {"lda", "lda_"}, {"Loop", "Loop"}, {"loop", "loop_2"},
                                      {"colors", "colors_2"}, {"true", "true_"}}));
    EXPECT_EQ(s.merged, (LabelSet{"bitmap"}));
    EXPECT_EQ(source_label(s.code_labels, "screen"), "screen_2");
    EXPECT_EQ(source_label(s.code_labels, "nowhere"), "nowhere");
}

TEST(ViewerSourceLabels, WithoutDataBlocksEveryLabelIsSanitized) {
    std::vector<Block> blocks;
    blocks.push_back(code_block(0x080D, {{"start", 0}, {"x", 1}, {"2x sprite", 2}}));
    const SourceLabels s = assign_source_labels(blocks);
    EXPECT_TRUE(s.data_labels.empty());
    EXPECT_TRUE(s.merged.empty());
    EXPECT_EQ(s.code_labels,
              (LabelMap{{"start", "start"}, {"x", "x_"}, {"2x sprite", "_2x_sprite"}}));
}

}  // namespace
}  // namespace zentaril
