// The FLI files and the FLI raw data: offered by the catalogue as the
// picture's kind and background allow, written from the mode's own data,
// and opened again as the picture they came from.
#include <gtest/gtest.h>

#include "core/export/catalogue.h"
#include "core/export/export_dispatch.h"
#include "core/export/open_file.h"
#include "core/export/picture_data.h"
#include "export_fixtures.h"
#include "fli_fixture.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

TEST(FliExport, CatalogueOffersTheFileKindsOfThePicture) {
    struct Case {
        const char* name;
        uint8_t kind;
        std::optional<uint8_t> background;
        std::vector<std::string> want;
    };
    const std::vector<std::string> rest{"bin", "asm", "png", "png-screen", "prg", "viewer-asm", "d64"};
    auto with = [&](std::vector<std::string> files) {
        files.insert(files.end(), rest.begin(), rest.end());
        return files;
    };
    const Case cases[] = {
        {"AFLI", 0, std::nullopt, with({"afl"})},
        {"multicolor on black", 1, 0, with({"fli", "bml"})},
        {"multicolor on blue", 1, 6, with({"bml"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Conversion conversion = fli_conversion(c.kind, 1, c.background);
        const auto targets = export_catalogue(conversion, conversion.picture);
        EXPECT_EQ(ids(targets), c.want);
        const ExportTarget& first = targets.front();
        EXPECT_EQ(first.ext, first.id);
        EXPECT_EQ(first.kind, ExportKind::standardfile);
        EXPECT_EQ(first.name, c.kind == 0 ? "AFLI" : c.background == 0 ? "FLI Designer" : "Blackmail FLI");
    }
    const ExportTarget afl = export_catalogue(fli_conversion(0, 1, std::nullopt), {}).front();
    EXPECT_EQ(afl.description,
              "Hires FLI as AFLI: load address $4000, 16,385 bytes (eight screens, the bitmap at $6000). "
              "Other viewers show garbage or nothing in the left 24 pixels (the FLI bug).");
}

TEST(FliExport, EveryFileAndTheRawDataReopenAsThePicture) {
    struct Case {
        const char* target;
        uint8_t kind;
        std::optional<uint8_t> background;
        size_t size;
        const char* read_as;
    };
    const Case cases[] = {
        {"afl", 0, std::nullopt, 16385, "AFLI (.afl)"},
        {"bml", 1, 6, 17474, "Blackmail FLI (.bml)"},
        {"fli", 1, 0, 17409, "FLI Designer (.fli)"},
        {"bin", 0, std::nullopt, 16383, "AFLI data (.bin)"},
        {"bin", 1, 13, 17472, "FLI data (.bin)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + (c.kind ? " multicolor" : " AFLI"));
        const Conversion conversion = fli_conversion(c.kind, 2 + c.kind, c.background);
        const auto file = export_picture(conversion, conversion.picture, c.target, {});
        ASSERT_TRUE(file.has_value()) << file.error();
        EXPECT_EQ(file->size(), c.size);
        const std::string name = std::string(c.target) == "bin"
                                     ? "pic" + format_file_extension(conversion, *file) + ".bin"
                                     : "pic." + std::string(c.target);
        const auto opened = open_picture_file(*file, name);
        ASSERT_TRUE(opened.has_value()) << opened.error().text();
        EXPECT_EQ(opened->read_as, c.read_as);
        EXPECT_EQ(opened->format, c.kind ? Format::fli : Format::afli);
        EXPECT_EQ(opened->width, fli_picture_width(c.kind));
        EXPECT_EQ(opened->pixels, as_shown(conversion, conversion.picture).pixels);
        if (std::string(c.target) == "bin")
            EXPECT_EQ(opened->background, c.background);
        else
            EXPECT_EQ(opened->note, "The FLI bug's columns (the left 24 pixels) show as a C64 shows them, "
                                    "and lines 197-199 with line 196's colors.");
    }
}

TEST(FliExport, FailuresOfTheModeAndTheDecoderArePassedOn) {
    Conversion none = conversion_of(Format::fli, 148, 200);
    none.background = 0;
    // Without a mode object the catalogue offers no FLI file at all.
    EXPECT_EQ(export_picture(none, none.picture, "bml", {}).error(), "bml isn't an export this picture can have");
    // A mode whose data is of the other kind: the decoder's size check.
    Conversion wrong = conversion_of(Format::fli, 148, 200);
    auto fake = with_fake_solution(wrong);
    fake->data = std::vector<uint8_t>(16383, 0);
    EXPECT_EQ(export_picture(wrong, wrong.picture, "bml", {}).error(), "plain FLI data is 17472 bytes, not 16383");
}

}  // namespace
}  // namespace zentaril
