#include "core/document/document.h"

#include <gtest/gtest.h>

#include "core/convert/normalize.h"

namespace zentaril {
namespace {

// A small colourful source picture, so that refinement has something to do.
SourcePicture test_source(uint32_t w = 64, uint32_t h = 48) {
    auto pixels = std::make_shared<DecodedPicture>();
    pixels->width = w;
    pixels->height = h;
    pixels->pixels.resize(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = pixels->pixels.data() + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(y * 5);
            p[2] = uint8_t((x ^ y) * 3);
            p[3] = 255;
        }
    return SourcePicture{"test.png", "/tmp/test.png", pixels};
}

TEST(Document, NewKoalaDocumentIsBlankAtItsDefaultSize) {
    const Document doc(Format::koala);
    EXPECT_EQ(doc.settings.w, 160u);
    EXPECT_EQ(doc.settings.h, 200u);
    EXPECT_EQ(doc.settings, normalize_settings(doc.settings));
    EXPECT_EQ(doc.edits.bytes.size(), 32000u);
    EXPECT_FALSE(doc.edits.has_edit());
    EXPECT_EQ(doc.sketch.pixels.size(), 32000u);
    EXPECT_TRUE(doc.sketch.is_empty());
    EXPECT_EQ(doc.revision, 0u);
    EXPECT_FALSE(doc.dirty);
    EXPECT_FALSE(doc.source || doc.painted || doc.conversion || doc.path);
    const Document ecm(Format::ecm);
    EXPECT_EQ(ecm.settings.w, 320u);
    EXPECT_EQ(ecm.settings.h, 64u);
}

TEST(Document, ConvertsOnceAndKeepsTheResult) {
    Document doc(Format::koala);
    auto first = doc.converted();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)->picture.width, 160u);
    EXPECT_EQ((*first)->picture.height, 200u);
    auto second = doc.converted();
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);  // the same cached object, not a new conversion
}

TEST(Document, FormatsWithoutTheirSolverAnswerHonestly) {
    Document doc(Format::hireschars);
    auto made = doc.converted();
    if (made) GTEST_SKIP() << "the character solver has landed";
    EXPECT_NE(made.error().find("isn't built yet"), std::string::npos) << made.error();
    EXPECT_FALSE(doc.conversion);
    // Refinement never applies to this format, whatever the conversion does.
    EXPECT_EQ(doc.refine(), Result<bool>(false));
}

TEST(Document, RefinesTheBitmapFormatsOnceWhileFast) {
    Document doc(Format::koala);
    EXPECT_EQ(doc.refine(), Result<bool>(false));  // no source: nothing to refine
    doc.source = test_source();
    ASSERT_TRUE(doc.converted());
    EXPECT_EQ(doc.conversion->settings.quality, Quality::fast);
    auto refined = doc.refine();
    ASSERT_TRUE(refined) << refined.error();
    EXPECT_TRUE(*refined);
    EXPECT_EQ(doc.conversion->settings.quality, Quality::best);
    EXPECT_EQ(doc.refine(), Result<bool>(false));

    doc.drop_refined_result();
    EXPECT_FALSE(doc.conversion);

    Document best(Format::koala);
    best.settings.quality = Quality::best;
    best.source = test_source();
    EXPECT_EQ(best.refine(), Result<bool>(false));
    ASSERT_TRUE(best.converted());
    best.drop_refined_result();
    EXPECT_TRUE(best.conversion);  // best is what these settings ask for
}

TEST(Document, HandEditsPaintedAtTheseSettingsHoldTheConversion) {
    Document doc(Format::koala);
    doc.source = test_source();
    doc.edits.bytes[10] = 3;
    EXPECT_FALSE(doc.refine_held());
    ASSERT_TRUE(doc.set_painted(PaintedRecord{doc.settings, Quality::fast}));
    EXPECT_TRUE(doc.refine_held());
    EXPECT_EQ(doc.refine(), Result<bool>(false));
    doc.edits.bytes[10] = 255;
    EXPECT_FALSE(doc.refine_held());

    // A record of best quality at these settings converts at best quality.
    ASSERT_TRUE(doc.set_painted(PaintedRecord{doc.settings, Quality::best}));
    auto made = doc.converted();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ((*made)->settings.quality, Quality::best);
}

TEST(Document, SetPaintedReportsOnlyRealChanges) {
    Document doc(Format::koala);
    EXPECT_FALSE(doc.set_painted(std::nullopt));
    const PaintedRecord record{doc.settings, Quality::fast};
    auto change = doc.set_painted(record);
    ASSERT_TRUE(change);
    EXPECT_FALSE(change->before);
    EXPECT_EQ(change->after, record);
    EXPECT_FALSE(doc.set_painted(record));
    auto cleared = doc.set_painted(std::nullopt);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->before, record);
    EXPECT_FALSE(cleared->after);
}

TEST(Document, FramedSourceNeedsASource) {
    Document doc(Format::koala);
    EXPECT_FALSE(doc.framed_source());
    doc.source = test_source();
    const auto mask = doc.framed_source();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->size(), 32000u);
}

}  // namespace
}  // namespace zentaril
