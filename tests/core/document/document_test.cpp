#include "core/document/document.h"

#include <gtest/gtest.h>

#include "core/convert/colour/normalize.h"
#include "document_access.h"
#include "document_fixtures.h"

namespace zentaril {
namespace {

using testing::test_source;

TEST(Document, NewKoalaDocumentIsBlankAtItsDefaultSize) {
    const Document doc(Format::koala);
    EXPECT_EQ(doc.settings().w, 160u);
    EXPECT_EQ(doc.settings().h, 200u);
    EXPECT_EQ(doc.settings(), normalize_settings(doc.settings()));
    EXPECT_EQ(doc.edits().bytes.size(), 32000u);
    EXPECT_FALSE(doc.edits().has_edit());
    EXPECT_EQ(doc.sketch().pixels.size(), 32000u);
    EXPECT_TRUE(doc.sketch().is_empty());
    EXPECT_EQ(doc.revision(), 0u);
    EXPECT_FALSE(doc.dirty());
    EXPECT_FALSE(doc.source() || doc.painted() || doc.cached_conversion() || doc.path());
    const Document ecm(Format::ecm);
    EXPECT_EQ(ecm.settings().w, 320u);
    EXPECT_EQ(ecm.settings().h, 64u);
}

TEST(Document, ConvertsOnceAndKeepsTheResult) {
    // Without a source the conversion works on a blank target of the picture
    // size; the small turbo format keeps this quick.
    Document doc(Format::chunky80);
    auto first = doc.converted();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)->picture.width, doc.settings().w);
    EXPECT_EQ((*first)->picture.height, doc.settings().h);
    auto second = doc.converted();
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);  // the same cached object, not a new conversion
}

TEST(Document, CharacterPicturesConvertAndNeverRefine) {
    Document doc(Format::hireschars);
    auto made = doc.converted();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ((*made)->picture.width, doc.settings().w);
    EXPECT_TRUE(Raw::conversion(doc));
    // Refinement never applies to this format, even with a source to refine.
    Raw::source(doc) = test_source();
    EXPECT_EQ(doc.refine(), Result<bool>(false));
}

// Refinement is the slow conversion, so this one test makes the only two
// refined results of the suite.
TEST(Document, RefinesTheBitmapFormatsOnceWhileFastUnlessHeld) {
    Document doc(Format::koala);
    EXPECT_EQ(doc.refine(), Result<bool>(false));  // no source: nothing to refine
    Raw::source(doc) = test_source();

    // Hand edits painted at these settings hold the conversion under them.
    Raw::edits(doc).bytes[10] = 3;
    EXPECT_FALSE(doc.refine_held());
    ASSERT_TRUE(doc.set_painted(PaintedRecord{doc.settings(), Quality::fast}));
    EXPECT_TRUE(doc.refine_held());
    EXPECT_EQ(doc.refine(), Result<bool>(false));
    EXPECT_FALSE(Raw::conversion(doc));
    Raw::edits(doc).bytes[10] = 255;
    EXPECT_FALSE(doc.refine_held());

    auto refined = doc.refine();
    ASSERT_TRUE(refined) << refined.error();
    EXPECT_TRUE(*refined);
    ASSERT_TRUE(Raw::conversion(doc));
    EXPECT_EQ(Raw::conversion(doc)->settings.quality, Quality::best);
    EXPECT_EQ(doc.refine(), Result<bool>(false));  // refined already
    const Conversion refined_result = *Raw::conversion(doc);
    doc.drop_refined_result();
    EXPECT_FALSE(Raw::conversion(doc));

    // With the settings at best, refinement has nothing to add and a result
    // made at best is what the settings ask for, so it stays.
    Document best(Format::koala);
    Raw::settings(best).quality = Quality::best;
    Raw::source(best) = test_source();
    EXPECT_EQ(best.refine(), Result<bool>(false));
    Raw::conversion(best) = refined_result;
    best.drop_refined_result();
    EXPECT_TRUE(Raw::conversion(best));

    // A painted record of best quality at these settings makes an empty
    // cache convert at best quality.
    ASSERT_TRUE(doc.set_painted(PaintedRecord{doc.settings(), Quality::best}));
    auto made = doc.converted();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ((*made)->settings.quality, Quality::best);
}

TEST(Document, SetPaintedReportsOnlyRealChanges) {
    Document doc(Format::koala);
    EXPECT_FALSE(doc.set_painted(std::nullopt));
    const PaintedRecord record{doc.settings(), Quality::fast};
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
    Raw::source(doc) = test_source();
    const auto mask = doc.framed_source();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->size(), 32000u);
}

}  // namespace
}  // namespace zentaril
