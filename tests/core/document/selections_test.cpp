#include "core/document/selections.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "core/document/document.h"

#include <tbb/global_control.h>

namespace zentaril {
namespace {

std::vector<uint8_t> ramp_mask(size_t w, size_t h) {
    std::vector<uint8_t> mask(w * h);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t((i * 7) % 3 == 0);
    return mask;
}

std::string message_of(const CoreError& error) { return error.text(); }

TEST(SelectionName, TrimsCutsAndRefusesNothing) {
    struct Case {
        const char* name;
        std::string given;
        std::string stored;  // empty: refused
    };
    const std::string seventy = std::string(58, 'a') + "  " + std::string(10, 'b');
    const Case cases[] = {
        {"spaces around", "  Sky  ", "Sky"},
        {"Unicode spaces around", "\u3000\u00a0Sky\u2003\t\n", "Sky"},
        {"spaces only", "   ", ""},
        {"empty", "", ""},
        {"cut at 60 characters, then trimmed", seventy, std::string(58, 'a')},
        {"60 characters, not 60 bytes", std::string(70, 'x').replace(0, 0, "\u00e9\u00e9"),
         "\u00e9\u00e9" + std::string(58, 'x')},
        {"inner spaces stay", "blue  sky", "blue  sky"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto name = selection_name(c.given);
        if (c.stored.empty()) {
            ASSERT_FALSE(name);
            EXPECT_EQ(message_of(name.error()), "A selection needs a name.");
        } else {
            ASSERT_TRUE(name);
            EXPECT_EQ(*name, c.stored);
        }
    }
}

TEST(MakeSavedSelection, ChecksSizesPixelsAndMaskInThisOrder) {
    struct Case {
        const char* name;
        uint64_t w, h, px_w, px_h;
        size_t mask;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {"smallest", 1, 1, 1, 1, 1, nullptr},
        {"largest", 1024, 1024, 8, 8, 1024 * 1024, nullptr},
        {"too wide", 1025, 2, 1, 1, 2050, "the selection's size 1025 \u00d7 2 isn't a picture's"},
        {"no height", 4, 0, 1, 1, 0, "the selection's size 4 \u00d7 0 isn't a picture's"},
        {"size before pixels", 0, 1, 9, 1, 0, "the selection's size 0 \u00d7 1 isn't a picture's"},
        {"pixel too wide", 2, 2, 9, 1, 4, "the selection's pixels (9 \u00d7 1) aren't a picture's"},
        {"pixel of no height", 2, 2, 1, 0, 4, "the selection's pixels (1 \u00d7 0) aren't a picture's"},
        {"mask one byte short", 3, 2, 2, 1, 5, "the selection has 5 pixels, not 3 \u00d7 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> mask(c.mask, 1);
        auto made = make_saved_selection("Sky", c.w, c.h, c.px_w, c.px_h, mask);
        if (c.error) {
            ASSERT_FALSE(made);
            EXPECT_EQ(message_of(made.error()), c.error);
        } else {
            ASSERT_TRUE(made) << message_of(made.error());
        }
    }
    auto made = make_saved_selection("Sky", 4, 1, 2, 1, std::vector<uint8_t>{0, 1, 200, 255});
    ASSERT_TRUE(made);
    EXPECT_EQ(*made->mask, (std::vector<uint8_t>{0, 1, 1, 1}));
    EXPECT_EQ(made->px, (std::array<size_t, 2>{2, 1}));
}

// An independent reading of the resize rule, one pixel at a time.
std::vector<uint8_t> resized_slowly(const SavedSelection& s, size_t w, size_t h, size_t px_w,
                                    size_t px_h) {
    std::vector<uint8_t> out(w * h, 0);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const size_t oy = px_h * y / s.px[1];
            const size_t ox = px_w * x / s.px[0];
            if (oy < s.h && ox < s.w) out[y * w + x] = (*s.mask)[oy * s.w + ox];
        }
    return out;
}

TEST(ResizeSelectionMask, KeepsThePlaceOnTheScreen) {
    const std::vector<uint8_t> mask = ramp_mask(160, 200);
    auto koala = make_saved_selection("Sky", 160, 200, 2, 1, mask);
    ASSERT_TRUE(koala);

    // Unchanged geometry: the very mask bytes.
    EXPECT_EQ(resize_selection_mask(*koala, 160, 200, 2, 1), mask);

    // Hires pixels are half as wide: each column is doubled.
    const auto hires = resize_selection_mask(*koala, 320, 200, 1, 1);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 320; ++x)
            ASSERT_EQ(hires[y * 320 + x], mask[y * 160 + x / 2]) << x << "," << y;

    // Chunky 80 x 50 pixels are 4 x 4: every second column, every fourth row.
    const auto chunky = resize_selection_mask(*koala, 80, 50, 4, 4);
    for (size_t y = 0; y < 50; ++y)
        for (size_t x = 0; x < 80; ++x)
            ASSERT_EQ(chunky[y * 80 + x], mask[y * 4 * 160 + x * 2]) << x << "," << y;

    struct Case { size_t w, h, px_w, px_h; };
    for (const Case c : {Case{400, 300, 1, 1}, Case{7, 3, 8, 8}, Case{1024, 1024, 3, 5},
                         Case{160, 200, 1, 2}}) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " px " << c.px_w << "x" << c.px_h);
        EXPECT_EQ(resize_selection_mask(*koala, c.w, c.h, c.px_w, c.px_h),
                  resized_slowly(*koala, c.w, c.h, c.px_w, c.px_h));
    }
    // A pixel size too large to multiply lies outside the mask, not at a
    // wrapped-around place.
    EXPECT_EQ(resize_selection_mask(*koala, 2, 2, uint64_t(1) << 63, uint64_t(1) << 63),
              (std::vector<uint8_t>{mask[0], 0, 0, 0}));
}

TEST(ResizeSelectionMask, GivesTheSameBytesAtAnyThreadCount) {
    std::vector<uint8_t> mask(1024 * 1024);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t((i * 2654435761u) >> 31);
    auto big = make_saved_selection("Big", 1024, 1024, 1, 1, mask);
    ASSERT_TRUE(big);
    std::vector<uint8_t> one_thread;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        one_thread = resize_selection_mask(*big, 1000, 1024, 2, 3);
    }
    EXPECT_EQ(resize_selection_mask(*big, 1000, 1024, 2, 3), one_thread);
    EXPECT_EQ(one_thread, resized_slowly(*big, 1000, 1024, 2, 3));
}

class SavedSelections : public ::testing::Test {
protected:
    Document doc{Format::koala};
    std::vector<uint8_t> mask = ramp_mask(160, 200);

    bool save(std::string_view name, const std::vector<uint8_t>& m) {
        auto saved = doc.save_selection(name, 160, 200, 2, 1, m);
        EXPECT_TRUE(saved) << (saved ? "" : message_of(saved.error()));
        return saved && *saved;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const SavedSelection& s : doc.selections()) out.push_back(s.name);
        return out;
    }
    const std::string& last_label() const { return doc.undo_steps().back().label; }
};

TEST_F(SavedSelections, SaveAddsAndUpdatesByNameIgnoringCase) {
    EXPECT_TRUE(save("  Sky  ", mask));
    EXPECT_EQ(names(), std::vector<std::string>{"Sky"});
    EXPECT_EQ(last_label(), "Save selection \u201cSky\u201d");
    EXPECT_TRUE(doc.dirty());
    EXPECT_TRUE(save("Sea", mask));

    // The same name in another case replaces the entry in its place.
    std::vector<uint8_t> other = mask;
    other[0] ^= 1;
    EXPECT_TRUE(save("sky", other));
    EXPECT_EQ(names(), (std::vector<std::string>{"sky", "Sea"}));
    EXPECT_EQ(last_label(), "Update selection \u201csky\u201d");
    // Stored as given: the same again records nothing.
    const size_t steps = doc.undo_steps().size();
    EXPECT_FALSE(save("sky", other));
    EXPECT_EQ(doc.undo_steps().size(), steps);
    // Same bytes, other letter case: an update.
    EXPECT_TRUE(save("SKY", other));
    EXPECT_EQ(last_label(), "Update selection \u201cSKY\u201d");
}

TEST_F(SavedSelections, FailuresChangeNothing) {
    ASSERT_TRUE(save("Sky", mask));
    const size_t steps = doc.undo_steps().size();
    auto empty = doc.save_selection(" \t ", 160, 200, 2, 1, mask);
    ASSERT_FALSE(empty);
    EXPECT_EQ(message_of(empty.error()), "A selection needs a name.");
    auto short_mask = doc.save_selection("Sea", 160, 200, 2, 1,
                                         std::span(mask).first(mask.size() - 1));
    ASSERT_FALSE(short_mask);
    EXPECT_EQ(message_of(short_mask.error()), "the selection has 31999 pixels, not 160 \u00d7 200");
    EXPECT_EQ(doc.undo_steps().size(), steps);
    EXPECT_EQ(names(), std::vector<std::string>{"Sky"});
}

TEST_F(SavedSelections, LoadsByNameAtAnySizeWithoutChangingTheDocument) {
    ASSERT_TRUE(save("Sky", mask));
    const uint64_t revision = doc.revision();
    auto same = doc.load_selection("SKY", 160, 200, 2, 1);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, mask);
    auto hires = doc.load_selection(" sky ", 320, 200, 1, 1);
    ASSERT_TRUE(hires);
    EXPECT_EQ(hires->size(), 64000u);
    EXPECT_EQ((*hires)[321], mask[160]);
    EXPECT_FALSE(doc.load_selection("Sea", 160, 200, 2, 1));
    EXPECT_EQ(doc.revision(), revision);
}

TEST_F(SavedSelections, RenameRulesAndMessages) {
    ASSERT_TRUE(save("Sky", mask));
    ASSERT_TRUE(save("Sea", mask));
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        const char* error;   // nullptr: no failure
        bool recorded;
        const char* label;
    };
    const Case cases[] = {
        {"same name with spaces", "Sky", "  Sky ", nullptr, false, nullptr},
        {"only the letter case", "Sky", "SKY", nullptr, true,
         "Rename selection \u201cSky\u201d to \u201cSKY\u201d"},
        {"taken by another", "Sea", "sky", "There's already a selection called SKY.", false, nullptr},
        {"no such selection", "Lake", "Pond", "No selection called Lake.", false, nullptr},
        {"an empty name", "Sea", "   ", "A selection needs a name.", false, nullptr},
        {"a new name", "sea", "Ocean", nullptr, true,
         "Rename selection \u201cSea\u201d to \u201cOcean\u201d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t steps = doc.undo_steps().size();
        auto renamed = doc.rename_selection(c.from, c.to);
        if (c.error) {
            ASSERT_FALSE(renamed);
            EXPECT_EQ(message_of(renamed.error()), c.error);
            EXPECT_EQ(doc.undo_steps().size(), steps);
            continue;
        }
        ASSERT_TRUE(renamed);
        EXPECT_EQ(*renamed, c.recorded);
        EXPECT_EQ(doc.undo_steps().size(), steps + (c.recorded ? 1 : 0));
        if (c.label) {
            EXPECT_EQ(last_label(), c.label);
        }
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"SKY", "Ocean"}));
    // The place in the list and the mask stay.
    EXPECT_EQ(*doc.selections()[1].mask, mask);
}

TEST_F(SavedSelections, DeleteAndUndoSwapTheWholeList) {
    ASSERT_TRUE(save("Sky", mask));
    ASSERT_TRUE(save("Sea", mask));
    const std::vector<SavedSelection> both = doc.selections();
    EXPECT_FALSE(doc.delete_selection("Lake"));
    EXPECT_EQ(doc.undo_steps().size(), 2u);
    EXPECT_TRUE(doc.delete_selection("SKY"));
    EXPECT_EQ(last_label(), "Delete selection \u201cSky\u201d");
    EXPECT_EQ(names(), std::vector<std::string>{"Sea"});
    ASSERT_TRUE(doc.undo());
    EXPECT_EQ(doc.selections(), both);  // the same mask records, shared
    ASSERT_TRUE(doc.redo());
    EXPECT_EQ(names(), std::vector<std::string>{"Sea"});
    ASSERT_TRUE(doc.undo());
    ASSERT_TRUE(doc.undo());
    ASSERT_TRUE(doc.undo());
    EXPECT_TRUE(doc.selections().empty());
}

TEST_F(SavedSelections, StepsShareTheMasksInsteadOfCopyingThem) {
    ASSERT_TRUE(save("Sky", mask));
    ASSERT_TRUE(save("Sea", mask));
    ASSERT_TRUE(doc.rename_selection("Sea", "Lake"));
    const HistoryStep& step = doc.undo_steps().back();
    ASSERT_TRUE(step.selections);
    EXPECT_EQ(step.selections->before[0].mask, doc.selections()[0].mask);
    EXPECT_EQ(step.selections->after[1].mask, doc.selections()[1].mask);
    // Two masks of 32,000 bytes, each counted once over the whole history.
    CountedRecords counted;
    uint64_t total = 0;
    for (auto it = doc.undo_steps().rbegin(); it != doc.undo_steps().rend(); ++it)
        total += history_step_memory(*it, counted);
    EXPECT_EQ(total, 3 * history_step_overhead + 2 * 32000);
}

}  // namespace
}  // namespace zentaril
