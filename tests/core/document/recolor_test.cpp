#include <gtest/gtest.h>

#include <random>

#include "core/convert/colour/normalize.h"
#include "core/document/clashes.h"
#include "core/document/document.h"
#include "core/document/edited_view.h"
#include "document_access.h"

namespace zentaril {
namespace {

// Writes hand edits straight into the layer, as strokes recorded earlier
// would have left them.
void put(Document& doc, size_t x, size_t y, uint8_t colour) {
    Raw::edits(doc).bytes[y * Raw::edits(doc).width + x] = colour;
}

size_t marked_cells(Document& doc) {
    auto view = doc.edited_picture();
    EXPECT_TRUE(view) << view.error();
    return view ? view->cells.size() : 0;
}

TEST(RecolorClashes, APictureWithoutClashesRecordsNothing) {
    Document doc(Format::hires);
    put(doc, 0, 0, 1);  // two colours in the cell: no clash
    auto result = doc.recolor_clashes("Recolor clashing cells");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (RecolorResult{0, 0}));
    EXPECT_TRUE(doc.undo_steps().empty());
}

TEST(RecolorClashes, HiresCellKeepsItsTwoMostFrequentColours) {
    // The blank conversion is all black; three white and two red edits make
    // a third colour in the first cell. Red is nearer to black than to
    // white, and black is the conversion's own colour, so the red edits go.
    Document doc(Format::hires);
    for (size_t x = 0; x < 3; ++x) put(doc, x, 0, 1);
    put(doc, 4, 4, 2);
    put(doc, 5, 4, 2);
    const EditLayer before = doc.edits();
    ASSERT_EQ(marked_cells(doc), 1u);
    auto result = doc.recolor_clashes("Recolor clashing cells");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (RecolorResult{1, 2}));
    EXPECT_EQ(doc.edits().bytes[4 * 320 + 4], 255);
    EXPECT_EQ(doc.edits().bytes[0], 1);
    EXPECT_EQ(marked_cells(doc), 0u);
    ASSERT_EQ(doc.undo_steps().size(), 1u);
    EXPECT_EQ(doc.undo_steps().back().label, "Recolor clashing cells");
    ASSERT_TRUE(doc.undo());
    EXPECT_EQ(doc.edits(), before);
}

TEST(RecolorClashes, FormatsWithoutACellRuleNeverClash) {
    Document doc(Format::hires16);
    for (size_t x = 0; x < 16; ++x) put(doc, x, 0, uint8_t(x));
    auto result = doc.recolor_clashes("Recolor clashing cells");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (RecolorResult{0, 0}));
}

// Random hand edits over the formats with a plain cell rule (and a reserve
// colour for Koala): after the recolouring no cell is marked, and undo
// gives the edits back byte for byte.
TEST(RecolorClashes, LeavesNoClashingCell) {
    struct Case {
        Format format;
        std::optional<uint8_t> reserve;
    };
    const Case cases[] = {{Format::hires, std::nullopt},
                          {Format::koala, std::nullopt},
                          {Format::koala, uint8_t(5)}};
    for (const Case& c : cases) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::string(enum_id(c.format)) + " seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            Document doc(c.format);
            if (c.reserve) {
                Settings s = doc.settings();
                s.cells.reserve = c.reserve;
                (void)doc.set_settings(s, "Settings", false);
            }
            for (int i = 0; i < 4000; ++i)
                Raw::edits(doc).bytes[rng() % Raw::edits(doc).bytes.size()] = uint8_t(rng() % 16);
            const EditLayer before = doc.edits();
            const size_t clashes = marked_cells(doc);
            auto result = doc.recolor_clashes("Recolor clashing cells");
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->clashing, clashes);
            EXPECT_GT(result->changed, 0u);
            EXPECT_EQ(marked_cells(doc), 0u);
            // The count of changed pixels is what differs from before.
            size_t differ = 0;
            for (size_t i = 0; i < before.bytes.size(); ++i) differ += before.bytes[i] != doc.edits().bytes[i];
            EXPECT_EQ(result->changed, differ);
            ASSERT_TRUE(doc.undo());
            EXPECT_EQ(doc.edits(), before);
        }
    }
}

}  // namespace
}  // namespace zentaril
