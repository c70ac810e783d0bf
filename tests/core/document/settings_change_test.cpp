#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "core/convert/colour/format_info.h"
#include "core/convert/frame.h"
#include "core/convert/colour/normalize.h"
#include "core/document/document.h"
#include "core/document/layer_remap.h"
#include "document_access.h"
#include "document_fixtures.h"

namespace zentaril {
namespace {

using testing::sized;

SourcePicture source_of(uint32_t w, uint32_t h) {
    auto pixels = std::make_shared<DecodedPicture>();
    pixels->width = w;
    pixels->height = h;
    pixels->pixels.assign(size_t(w) * h * 4, 200);
    return SourcePicture{"s.png", "/tmp/s.png", pixels};
}

SavedSelection selection_at(std::string name, size_t w, size_t h, size_t px_w, size_t px_h,
                         std::vector<uint8_t> mask) {
    return SavedSelection{std::move(name),
                          std::make_shared<const std::vector<uint8_t>>(std::move(mask)), w, h,
                          {px_w, px_h}};
}

// Everything a settings change may touch, compared byte for byte.
struct Layers {
    Settings settings;
    EditLayer edits;
    SketchLayer sketch;
    std::vector<std::tuple<std::string, size_t, size_t, std::array<size_t, 2>, std::vector<uint8_t>>>
        selections;

    explicit Layers(const Document& doc)
        : settings(doc.settings()), edits(doc.edits()), sketch(doc.sketch()) {
        for (const SavedSelection& s : doc.selections())
            selections.emplace_back(s.name, s.w, s.h, s.px, *s.mask);
    }
    friend bool operator==(const Layers&, const Layers&) = default;
};

TEST(SetSettings, EqualSettingsRecordNothing) {
    Document doc(Format::koala);
    const SettingsChangeReport report = doc.set_settings(doc.settings(), "Settings", false);
    EXPECT_EQ(report, SettingsChangeReport{});
    EXPECT_TRUE(doc.undo_steps().empty());
    EXPECT_FALSE(doc.dirty());
}

TEST(SetSettings, SameSizeFormatChangeLeavesTheLayers) {
    // koala and mcchars are both 160 x 200 of wide pixels.
    Document doc(Format::koala);
    Raw::edits(doc).bytes[5] = 3;
    Raw::sketch(doc).pixels[7] = 0xFF00FF00u;
    Raw::selections(doc).push_back(selection_at("Sky", 160, 200, 2, 1, std::vector<uint8_t>(32000, 1)));
    const auto mask = doc.selections()[0].mask;
    const SettingsChangeReport report = doc.set_settings(sized(Format::mcchars), "Settings", false);
    EXPECT_FALSE(edits_scaled_note(report));
    EXPECT_EQ(doc.edits().bytes[5], 3);
    EXPECT_EQ(doc.sketch().pixels[7], 0xFF00FF00u);
    EXPECT_EQ(doc.selections()[0].mask, mask);  // the same buffer, not even copied
    ASSERT_EQ(doc.undo_steps().size(), 1u);
    EXPECT_FALSE(doc.undo_steps().back().edit_layers);
    EXPECT_TRUE(settings_only(doc.undo_steps().back()));
}

TEST(SetSettings, HiresToKoalaKeepsEveryOtherColumn) {
    Document doc(Format::hires);
    Raw::edits(doc).bytes[4] = 6;  // even column: kept at x = 2
    Raw::edits(doc).bytes[7] = 9;  // odd column alone: dropped, yet not outside
    const SettingsChangeReport report = doc.set_settings(sized(Format::koala), "Settings", false);
    EXPECT_FALSE(report.scaled);
    EXPECT_EQ(report.edits_outside, 0u);
    EXPECT_FALSE(edits_scaled_note(report));
    EXPECT_EQ(doc.edits().width, 160u);
    EXPECT_EQ(doc.edits().bytes[2], 6);
    EXPECT_EQ(doc.edits().bytes[3], 255);
    // Koala back to hires: two hires pixels take each wide one.
    (void)doc.set_settings(sized(Format::hires), "Settings", false);
    EXPECT_EQ(doc.edits().bytes[4], 6);
    EXPECT_EQ(doc.edits().bytes[5], 6);
}

TEST(SetSettings, ShrinkingWithoutASourceCountsWhatFellOutside) {
    Document doc(Format::hires16);
    const Settings big = sized(Format::hires16, 384, 200);
    (void)doc.set_settings(big, "Settings", false);
    Raw::edits(doc).bytes[10 * 384 + 300] = 1;  // right of the new width
    Raw::edits(doc).bytes[150 * 384 + 10] = 2;  // below the new height
    Raw::edits(doc).bytes[10] = 3;              // stays
    Raw::sketch(doc).pixels[199 * 384 + 383] = 0xFF0000FFu;
    const SettingsChangeReport report =
        doc.set_settings(sized(Format::hires16, 200, 100), "Settings", false);
    EXPECT_EQ(report.edits_outside, 2u);
    EXPECT_EQ(report.sketch_outside, 1u);
    EXPECT_EQ(edits_scaled_note(report),
              "2 hand-edited pixels and 1 sketch pixel fell outside the new size. Undo (Ctrl+Z) "
              "brings them back.");
    EXPECT_EQ(doc.edits().bytes[10], 3);
    // Growing again leaves the new area unedited and transparent.
    (void)doc.set_settings(big, "Settings", false);
    EXPECT_EQ(doc.edits().bytes[10 * 384 + 300], 255);
    EXPECT_TRUE(doc.sketch().is_empty());
}

TEST(SetSettings, ATransparentSketchIsMadeAnewWithoutAStepPart) {
    Document doc(Format::hires16);
    (void)doc.set_settings(sized(Format::hires16, 100, 50), "Settings", false);
    EXPECT_EQ(doc.sketch(), SketchLayer::blank(100, 50));
    EXPECT_FALSE(doc.undo_steps().back().sketch_layers);
    ASSERT_TRUE(doc.undo());
    EXPECT_EQ(doc.sketch(), SketchLayer::blank(320, 200));
}

TEST(SetSettings, ScaledChangeFollowsTheSource) {
    Document doc(Format::hires16);
    Raw::source(doc) = source_of(640, 400);
    (void)doc.set_settings(sized(Format::hires16, 320, 200), "Settings", false);
    for (size_t i = 0; i < 10; ++i) Raw::edits(doc).bytes[i] = 4;
    const SettingsChangeReport report =
        doc.set_settings(sized(Format::hires16, 160, 100), "Settings", false);
    EXPECT_TRUE(report.scaled);
    EXPECT_EQ(report.edited_before, 10u);
    EXPECT_EQ(report.edited_after, 5u);
    EXPECT_EQ(edits_scaled_note(report),
              "Hand edits were scaled with the picture: 10 edited pixels became 5. Undo (Ctrl+Z) "
              "brings them back as painted.");
}

TEST(SetSettings, CarriesAFreePlacementToTheNewSize) {
    Document doc(Format::hires16);
    Raw::source(doc) = source_of(640, 400);
    Settings placed = doc.settings();
    placed.frame.place = std::array<double, 4>{0.1, 0.2, 0.7, 0.9};
    (void)doc.set_settings(placed, "Frame", false);
    const Settings before = doc.settings();
    ASSERT_TRUE(before.frame.place);
    // The page sends the same placement with the new size: the document
    // rescales it so that the same content stays framed.
    Settings koala = before;
    koala.w = 200;
    koala.h = 120;
    const Settings normalised = normalize_settings(koala);
    const auto carried = carry_place(before, normalised, 640, 400);
    ASSERT_TRUE(carried);
    (void)doc.set_settings(koala, "Size", false);
    Settings want = normalised;
    want.frame.place = *carried;
    EXPECT_EQ(doc.settings(), normalize_settings(want));
    EXPECT_NE(doc.settings().frame.place, before.frame.place);
}

TEST(EditsScaledNote, WordsEachCase) {
    struct Case {
        const char* name;
        SettingsChangeReport report;
        std::optional<std::string> note;
    };
    const auto r = [](bool scaled, uint64_t before, uint64_t after, uint64_t e, uint64_t s,
                      std::optional<std::string> name = std::nullopt) {
        SettingsChangeReport out;
        out.scaled = scaled;
        out.edited_before = before;
        out.edited_after = after;
        out.edits_outside = e;
        out.sketch_outside = s;
        out.imported_name = std::move(name);
        return out;
    };
    const Case cases[] = {
        {"scaled, both outside", r(true, 1200, 4752, 12, 3),
         "Hand edits were scaled with the picture: 1,200 edited pixels became 4,752 (12 fell "
         "outside the new size); 3 sketch pixels fell outside it. Undo (Ctrl+Z) brings them back "
         "as painted."},
        {"scaled, nothing outside", r(true, 10, 40, 0, 0),
         "Hand edits were scaled with the picture: 10 edited pixels became 40. Undo (Ctrl+Z) "
         "brings them back as painted."},
        {"scaled, one edit", r(true, 1, 4, 0, 1),
         "Hand edits were scaled with the picture: 1 edited pixel became 4; 1 sketch pixel fell "
         "outside it. Undo (Ctrl+Z) brings them back as painted."},
        {"scaled imported", r(true, 64000, 16000, 0, 0, "pic.kla"),
         "The pixels of pic.kla were scaled with the picture: 64,000 pixels became 16,000. Undo "
         "(Ctrl+Z) brings them back as painted."},
        {"nothing", r(false, 0, 0, 0, 0), std::nullopt},
        {"one edit outside", r(false, 0, 0, 1, 0),
         "1 hand-edited pixel fell outside the new size. Undo (Ctrl+Z) brings it back."},
        {"two sketch pixels", r(false, 0, 0, 0, 2),
         "2 sketch pixels fell outside the new size. Undo (Ctrl+Z) brings them back."},
        {"imported outside", r(false, 0, 0, 1234, 0, "pic.kla"),
         "1,234 pixels of pic.kla fell outside the new size. Undo (Ctrl+Z) brings them back."},
        {"imported and sketch", r(false, 0, 0, 1, 1, "pic.kla"),
         "1 pixel of pic.kla and 1 sketch pixel fell outside the new size. Undo (Ctrl+Z) brings "
         "them back."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(edits_scaled_note(c.report), c.note);
    }
}

TEST(SetSettings, MergeFoldsSameLabelChangesUntilASizeChange) {
    Document doc(Format::hires16);
    Settings a = doc.settings();
    a.tone.brightness = 0.1f;
    Settings b = a;
    b.tone.brightness = 0.2f;
    const Settings first = doc.settings();
    (void)doc.set_settings(a, "Brightness", true);
    (void)doc.set_settings(b, "Brightness", true);
    ASSERT_EQ(doc.undo_steps().size(), 1u);
    EXPECT_EQ(doc.undo_steps().back().settings->before, first);
    EXPECT_EQ(doc.undo_steps().back().settings->after.tone.brightness, 0.2f);
    const uint64_t revision = doc.revision();
    EXPECT_EQ(revision, 1u);  // the fold raised nothing
    EXPECT_TRUE(doc.dirty());
    // Another label starts its own step.
    Settings c = b;
    c.tone.contrast = 0.3f;
    (void)doc.set_settings(c, "Contrast", true);
    EXPECT_EQ(doc.undo_steps().size(), 2u);
    EXPECT_GT(doc.revision(), revision);
    // A size change never merges, nor does the change after it fold into it.
    Settings d = c;
    d.w = 200;
    (void)doc.set_settings(d, "Contrast", true);
    EXPECT_EQ(doc.undo_steps().size(), 3u);
    Settings e = doc.settings();
    e.tone.contrast = 0.4f;
    (void)doc.set_settings(e, "Contrast", true);
    EXPECT_EQ(doc.undo_steps().size(), 4u);
}

// A merged change folds only into the step that the change before it
// recorded or took: once anything else happened to the history, the next
// change starts a step of its own, and the older step keeps its value.
TEST(SetSettings, MergeFoldsOnlyIntoTheStepOnTop) {
    auto brightness = [](const Document& doc, float v) {
        Settings s = doc.settings();
        s.tone.brightness = v;
        return s;
    };
    struct Case {
        const char* name;
        std::function<void(Document&)> between;
    };
    const Case cases[] = {
        {"another step", [&](Document& doc) {
             Settings s = doc.settings();
             s.tone.contrast = 0.5f;
             (void)doc.set_settings(s, "Contrast", false);
         }},
        {"another step undone", [&](Document& doc) {
             Settings s = doc.settings();
             s.tone.contrast = 0.5f;
             (void)doc.set_settings(s, "Contrast", false);
             ASSERT_TRUE(doc.undo());
         }},
        {"an undo and a redo", [&](Document& doc) {
             ASSERT_TRUE(doc.undo());
             ASSERT_TRUE(doc.redo());
         }},
        {"a step settled away", [&](Document& doc) {
             (void)doc.set_settings(brightness(doc, 0.4f), "Brightness", false);
             (void)doc.set_settings(brightness(doc, 0.25f), "Brightness", true);
             doc.settle_step("Brightness");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc(Format::koala);
        const float before = doc.settings().tone.brightness;
        (void)doc.set_settings(brightness(doc, 0.25f), "Brightness", false);
        c.between(doc);
        ASSERT_EQ(doc.settings().tone.brightness, 0.25f);
        const size_t steps = doc.undo_steps().size();
        (void)doc.set_settings(brightness(doc, 0.3f), "Brightness", true);
        (void)doc.set_settings(brightness(doc, 0.35f), "Brightness", true);
        EXPECT_EQ(doc.undo_steps().size(), steps + 1);
        EXPECT_TRUE(doc.redo_steps().empty());
        // Undo goes back to the typed value before it goes back past it.
        ASSERT_TRUE(doc.undo());
        EXPECT_EQ(doc.settings().tone.brightness, 0.25f);
        while (doc.undo()) {
        }
        EXPECT_EQ(doc.settings().tone.brightness, before);
    }
}

TEST(SetSettings, SelectionsFollowTheScreenAndKeepTheirOrder) {
    Document doc(Format::koala);
    std::vector<uint8_t> mask(160 * 200, 0);
    mask[3] = 1;  // wide pixel 3 = hires pixels 6 and 7
    Raw::selections(doc).push_back(selection_at("Sky", 160, 200, 2, 1, mask));
    // One made at another size: brought to the old geometry first.
    Raw::selections(doc).push_back(selection_at("Sea", 2, 2, 1, 1, {1, 1, 1, 1}));
    (void)doc.set_settings(sized(Format::hires), "Settings", false);
    ASSERT_EQ(doc.selections().size(), 2u);
    EXPECT_EQ(doc.selections()[0].name, "Sky");
    EXPECT_EQ(doc.selections()[0].w, 320u);
    EXPECT_EQ(doc.selections()[0].px, (std::array<size_t, 2>{1, 1}));
    EXPECT_EQ((*doc.selections()[0].mask)[6], 1);
    EXPECT_EQ((*doc.selections()[0].mask)[7], 1);
    EXPECT_EQ((*doc.selections()[0].mask)[5], 0);
    EXPECT_EQ(doc.selections()[1].name, "Sea");
    // 2 x 2 hires pixels were one wide pixel in koala, which is two again now.
    EXPECT_EQ((*doc.selections()[1].mask)[0], 1);
    EXPECT_EQ((*doc.selections()[1].mask)[1], 1);
    EXPECT_EQ((*doc.selections()[1].mask)[2], 0);
    EXPECT_EQ((*doc.selections()[1].mask)[320], 1);
}

TEST(SetSettingsAndEdits, AlwaysRecordsOneStep) {
    Document doc(Format::sprites);
    EditLayer layer = EditLayer::blank(doc.settings().w, doc.settings().h);
    layer.bytes[0] = 2;
    doc.set_settings_and_edits(doc.settings(), layer, "Sprite colors");
    ASSERT_EQ(doc.undo_steps().size(), 1u);
    EXPECT_TRUE(doc.undo_steps().back().edit_layers);
    ASSERT_TRUE(doc.undo_steps().back().painted);
    EXPECT_EQ(doc.painted()->quality, Quality::fast);
    EXPECT_EQ(doc.edits().bytes[0], 2);
    ASSERT_TRUE(doc.undo());
    EXPECT_EQ(doc.edits().bytes[0], 255);
    EXPECT_FALSE(doc.painted());
    // A layer of another size is dropped; the change is a plain one.
    Settings bigger = doc.settings();
    bigger.w = 48;
    doc.set_settings_and_edits(bigger, EditLayer::blank(5, 5), "Sprite colors");
    EXPECT_EQ(doc.edits().width, 48u);
    EXPECT_FALSE(doc.undo_steps().back().painted);
}

// Sizes a change may go to: free sizes of several formats, and the fixed
// formats of every pixel shape.
Settings random_settings(std::mt19937& rng) {
    switch (rng() % 6) {
        case 0: return sized(Format::hires16, 1 + rng() % 384, 1 + rng() % 200);
        case 1: return sized(Format::hires240, 8 * (1 + rng() % 30), 1 + rng() % 200);
        case 2: return sized(Format::koala);
        case 3: return sized(Format::chunky80);
        case 4: return sized(Format::afli);
        default: {
            Settings s = sized(Format::hires16, 1 + rng() % 384, 1 + rng() % 200);
            s.frame.rotate = rng() % 2 ? 90.0 : 0.0;
            s.frame.zoom = 1.0 + double(rng() % 100) / 50.0;
            return normalize_settings(s);
        }
    }
}

void scribble_layers(Document& doc, std::mt19937& rng) {
    const size_t n = doc.edits().bytes.size();
    for (int i = 0; i < 300 && n; ++i) Raw::edits(doc).bytes[rng() % n] = uint8_t(rng() % 16);
    for (int i = 0; i < 100 && n; ++i) Raw::sketch(doc).pixels[rng() % n] = uint32_t(rng()) | 0x01000000u;
}

// Counts what fell outside by marking every old pixel that some new block
// covers, without the per-axis shortcut of the document.
std::pair<uint64_t, uint64_t> outside_by_blocks(const EditLayer& edits, const SketchLayer& sketch,
                                                const LayerRemap& remap) {
    std::vector<uint8_t> covered(edits.width * edits.height, 0);
    for (const IndexRange& r : remap.rows)
        for (const IndexRange& c : remap.columns)
            for (size_t y = r.start; y < std::min(r.end, edits.height); ++y)
                for (size_t x = c.start; x < std::min(c.end, edits.width); ++x)
                    covered[y * edits.width + x] = 1;
    uint64_t e = 0, s = 0;
    for (size_t i = 0; i < covered.size(); ++i) {
        e += !covered[i] && edits.bytes[i] != 255;
        s += !covered[i] && (sketch.pixels[i] >> 24) != 0;
    }
    return {e, s};
}

// Random settings changes, with and without a source: undo after each
// brings back every layer byte for byte, redo the result of the change, and
// the note's counts match a count over the old layers.
TEST(SetSettings, UndoRestoresEveryLayerAfterAnyRemap) {
    // How often the sequences met each kind of change, so that the test
    // cannot pass by never reaching the cases it is about.
    size_t scaled = 0, screen = 0, outside = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        Document doc(Format::hires16);
        if (seed % 2) Raw::source(doc) = source_of(300 + seed * 37, 200 + seed * 11);
        Raw::selections(doc).push_back(selection_at("A", 7, 9, 1, 1, std::vector<uint8_t>(63, 1)));
        Raw::selections(doc).push_back(selection_at("B", 320, 200, 1, 1, std::vector<uint8_t>(64000, 0)));
        for (int change = 0; change < 25; ++change) {
            scribble_layers(doc, rng);
            const Layers before(doc);
            const Settings old = doc.settings();
            const Settings next = doc.settings_for_change(random_settings(rng));
            SourceSize source;
            if (doc.source()) source = std::pair<uint64_t, uint64_t>{doc.source()->pixels->width, doc.source()->pixels->height};
            const LayerRemap plan = plan_layer_remap(old, next, source);
            const bool resized = old.w != next.w || old.h != next.h;

            const SettingsChangeReport report = doc.set_settings(next, "Settings", false);
            const Layers after(doc);
            EXPECT_EQ(doc.edits().width, doc.settings().w);
            EXPECT_EQ(doc.sketch().height, doc.settings().h);
            if (resized) {
                (plan.scaled ? scaled : screen) += 1;
                outside += report.edits_outside + report.sketch_outside != 0;
                const auto [e, s] = outside_by_blocks(before.edits, before.sketch, plan);
                EXPECT_EQ(report.edits_outside, e);
                EXPECT_EQ(report.sketch_outside, s);
                if (report.scaled) {
                    EXPECT_EQ(report.edited_before,
                              uint64_t(std::count_if(before.edits.bytes.begin(), before.edits.bytes.end(),
                                                     [](uint8_t b) { return b != 255; })));
                    EXPECT_EQ(report.edited_after,
                              uint64_t(std::count_if(doc.edits().bytes.begin(), doc.edits().bytes.end(),
                                                     [](uint8_t b) { return b != 255; })));
                }
            } else {
                EXPECT_EQ(report.edits_outside + report.sketch_outside, 0u);
            }
            if (doc.settings() == old) continue;  // nothing recorded
            ASSERT_TRUE(doc.undo());
            EXPECT_TRUE(Layers(doc) == before);
            ASSERT_TRUE(doc.redo());
            EXPECT_TRUE(Layers(doc) == after);
        }
        // And all the way back to the start.
        doc.go_to(0);
        EXPECT_EQ(doc.settings(), sized(Format::hires16));
    }
    EXPECT_GT(scaled, 20u);
    EXPECT_GT(screen, 20u);
    EXPECT_GT(outside, 20u);
}

TEST(BasePicture, RemapsTheImportedPictureToTheCurrentGeometry) {
    Document doc(Format::koala);
    EXPECT_FALSE(doc.base_picture());
    EditLayer picture = EditLayer::blank(160, 200);
    picture.bytes[1] = 7;
    Raw::imported(doc) = ImportedPicture{doc.settings(), "pic.kla", "Koala", std::nullopt,
                                   std::make_shared<const EditLayer>(picture)};
    EXPECT_EQ(doc.base_picture(), picture);
    (void)doc.set_settings(sized(Format::hires), "Settings", false);
    const auto base = doc.base_picture();
    ASSERT_TRUE(base);
    EXPECT_EQ(base->width, 320u);
    EXPECT_EQ(base->bytes[2], 7);
    EXPECT_EQ(base->bytes[3], 7);
}

}  // namespace
}  // namespace zentaril
