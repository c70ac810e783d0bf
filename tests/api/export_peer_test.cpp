// The export command on a real photograph, converted, checked by the peers
// that read such files: ACME assembles the hand-written bitmap viewer around
// the exported data into the exported program, pngcheck and Pillow read the
// exported PNGs and their note, and the paint programs' files have the sizes
// and load addresses of their published layouts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>

#include "core/pack/packer.h"
#include "photo_export.h"

namespace zentaril_api {
namespace {

using namespace zentaril::testing;
using zentaril::Format;

class ExportPeer : public PhotoExportTest {
public:
    using PhotoExportTest::exported;
};

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
    return {v.begin() + long(from), v.begin() + long(from + n)};
}

// The program of a converted picture is byte for byte what ACME makes of
// the hand-written viewer source around the picture's exported data.
TEST_F(ExportPeer, ProgramIsTheHandWrittenViewerAroundTheExportedData) {
    if (!have_program("acme")) GTEST_SKIP() << "acme is not installed";
    for (const Format format : {Format::koala, Format::hires}) {
        const bool mc = format == Format::koala;
        SCOPED_TRACE(mc ? "koala" : "hires");
        App app;
        open_photo(app, format);
        const auto data = exported(app, {{"target", "bin"}});
        ASSERT_EQ(data.size(), mc ? 10001u : 9000u);
        // The hand-written viewer is the program as it lies in memory; the
        // packed export, the default, unpacks to exactly that.
        const auto prg = exported(app, {{"target", "prg"}, {"opts", {{"pack", false}}}});
        ASSERT_FALSE(prg.empty());
        const auto back = zentaril::unpack_program(exported(app, {{"target", "prg"}}));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->prg, prg);
        TempDir dir;
        write_bytes(dir / "bitmap.bin", slice(data, 0, 8000));
        write_bytes(dir / "screen.bin", slice(data, 8000, 1000));
        if (mc) write_bytes(dir / "colors.bin", slice(data, 9000, 1000));
        // A Koala picture's border is its background; a hires one is black.
        const int background = mc ? data[10000] : 0;
        const std::string source =
            std::string(ZENTARIL_SOURCE_DIR) + "/tests/core/prg/bitmap_viewer.a";
        ASSERT_EQ(run(fmt::format("cd '{}' && acme -f cbm -DMC={} -DBACKGROUND={} -DBORDER={} "
                                  "-o out.prg '{}' > acme.log",
                                  dir.path.string(), mc ? 1 : 0, background, background, source)),
                  0)
            << read_text(dir / "acme.log");
        EXPECT_EQ(read_bytes(dir / "out.prg"), prg);
    }
}

// Every paint-program file of a converted picture has the size and load
// address of its program's layout, and holds the picture's own data there.
// A bitmap with sprites writes them from its own bitmap when it has placed
// no sprite; until its conversion is built, or when its picture uses
// sprites, it offers none and is passed over.
struct PaintLayout {
    Format format;
    const char* target;
    size_t size;
    uint16_t load;
    size_t bitmap_at;  // offset of the 8,000 bitmap bytes in the file
    size_t screen_at;  // offset of the 1,000 screen bytes
};

void check_layout(App& app, const PaintLayout& c) {
    const auto data = ExportPeer::exported(app, {{"target", "bin"}});
    const auto file = ExportPeer::exported(app, {{"target", c.target}});
    ASSERT_EQ(file.size(), c.size);
    EXPECT_EQ(file[0] | file[1] << 8, c.load);
    EXPECT_EQ(slice(file, c.bitmap_at, 8000), slice(data, 0, 8000));
    EXPECT_EQ(slice(file, c.screen_at, 1000), slice(data, 8000, 1000));
    if (std::string_view(c.target) == "koala") {
        EXPECT_EQ(slice(file, 9002, 1000), slice(data, 9000, 1000));
        EXPECT_EQ(file[10002], data[10000]);
    }
}

TEST_F(ExportPeer, PaintProgramFilesHaveTheirPublishedLayouts) {
    const PaintLayout cases[] = {
        {Format::koala, "koala", 10003, 0x6000, 2, 8002},
        {Format::koala, "ocp", 10018, 0x2000, 2, 8002},
        {Format::koala, "ipt", 10003, 0x4000, 2, 8002},
        {Format::hires, "art", 9009, 0x2000, 2, 8002},
        {Format::hires, "doodle", 9218, 0x5C00, 1026, 2},
        {Format::hires, "hed", 9218, 0x2000, 2, 8194},
        {Format::hires, "iph", 9002, 0x4000, 2, 8002},
    };
    // One document a format, converted once and exported to every layout:
    // the conversion is the same photograph's in every row, and exporting
    // does not change the document.
    std::map<Format, std::unique_ptr<App>> apps;
    for (const PaintLayout& row : cases) {
        const Format bitmap_with_sprites =
            row.format == Format::koala ? Format::koalaspr : Format::hiresspr;
        for (const Format format : {row.format, bitmap_with_sprites}) {
            SCOPED_TRACE(fmt::format("{} {}", zentaril::enum_id(format), row.target));
            std::unique_ptr<App>& kept = apps[format];
            if (!kept) {
                kept = std::make_unique<App>();
                open_photo(*kept, format);
            }
            App& app = *kept;
            if (format == bitmap_with_sprites) {
                auto targets = app.call("export_targets", Json::object(), {});
                if (!targets) {
                    EXPECT_NE(targets.error().find("isn't built yet"), std::string::npos)
                        << targets.error();
                    continue;
                }
                const Json& rows = targets->json.at("targets");
                if (std::none_of(rows.begin(), rows.end(),
                                 [&](const Json& t) { return t.at("id") == row.target; }))
                    continue;
            }
            check_layout(app, row);
        }
    }
}

// pngcheck accepts the exported PNGs with the note right after the header,
// and Pillow reads the note's JSON and the sizes the options ask for.
TEST_F(ExportPeer, PngcheckAndPillowReadTheExportedPngs) {
    struct Case {
        const char* name;
        Format format;
        Json args;
        int width, height;
    };
    const Case cases[] = {
        {"koala native", Format::koala, {{"target", "png"}}, 160, 200},
        // Scale 0 counts as 1, with the format's pixels two wide.
        {"koala screen at 0", Format::koala, {{"target", "png-screen"}, {"opts", {{"scale", 0}}}},
         320, 200},
        {"koala screen at 20", Format::koala,
         {{"target", "png-screen"}, {"opts", {{"scale", 20}}}}, 2560, 1600},
        {"hires screen", Format::hires, {{"target", "png-screen"}, {"opts", {{"scale", 1}}}},
         320, 200},
    };
    // One document a format, converted once for all its cases, as above.
    std::map<Format, std::unique_ptr<App>> apps;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<App>& kept = apps[c.format];
        if (!kept) {
            kept = std::make_unique<App>();
            open_photo(*kept, c.format);
        }
        App& app = *kept;
        TempDir dir;
        Json args = c.args;
        args["path"] = (dir / "out.png").string();
        auto reply = app.call("export", args, {});
        ASSERT_TRUE(reply) << reply.error();
        ASSERT_TRUE(reply->bytes.empty());
        if (have_program("pngcheck")) {
            const PngcheckLog check = pngcheck(dir / "out.png");
            ASSERT_TRUE(check.accepted) << check.text;
            const std::string& text = check.text;
            EXPECT_NE(text.find("chunk IHDR at offset 0x0000c"), std::string::npos) << text;
            EXPECT_NE(text.find(fmt::format("{} x {} image", c.width, c.height)),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("chunk tEXt at offset 0x00025"), std::string::npos) << text;
            EXPECT_NE(text.find("keyword: Zentaril"), std::string::npos) << text;
            EXPECT_NE(text.find("No errors detected"), std::string::npos) << text;
        }
        const bool screen = c.args.at("target") == "png-screen";
        write_text(dir / "check.py", fmt::format(R"(
import json
from PIL import Image
im = Image.open('{0}/out.png')
assert im.size == ({1}, {2}), im.size
note = json.loads(im.text['Zentaril'])
assert note['format'] == '{3}', note
assert (note['w'], note['h']) == ({4}, 200), note
assert note['view'] == '{5}', note
assert len(note['palette']) == 16, note
assert (note['bg'] is not None) == {6}, note
)",
                                                 dir.path.string(), c.width, c.height,
                                                 c.format == Format::koala ? "koala" : "hires",
                                                 c.format == Format::koala ? 160 : 320,
                                                 screen ? "screen" : "native",
                                                 c.format == Format::koala ? "True" : "False"));
        EXPECT_EQ(run_python_status({(dir / "check.py").string()}, dir / "py.log"), 0)
            << read_text(dir / "py.log");
    }
}

// The viewer source of every format that has a viewer, saved under a name a
// shell would act on and built by running its own build line in a shell:
// ACME writes the "prg" export byte for byte. Each new viewer adds its
// format here.
TEST_F(ExportPeer, ViewerSourceBuildLineRebuildsTheProgram) {
    if (!have_program("acme")) GTEST_SKIP() << "acme is not installed";
    const Format formats[] = {Format::hires, Format::koala};
    for (const Format format : formats) {
        SCOPED_TRACE(zentaril::enum_id(format));
        App app;
        open_photo(app, format);
        const auto prg = exported(app, {{"target", "prg"}, {"opts", {{"pack", false}}}});
        TempDir dir;
        const auto path = dir / "it's a $(pic).asm";
        auto reply = app.call("export", {{"target", "viewer-asm"},
                                         {"path", path.string()},
                                         {"opts", {{"asm", "acme"}}}},
                              {});
        ASSERT_TRUE(reply) << reply.error();
        const std::string source = read_text(path);
        const std::string build_line = "; Build: ";
        const size_t at = source.find(build_line);
        ASSERT_NE(at, std::string::npos);
        const std::string command =
            source.substr(at + build_line.size(), source.find('\n', at) - at - build_line.size());
        EXPECT_EQ(command,
                  "acme -f cbm -o 'it'\\''s a $(pic).prg' --strict-segments 'it'\\''s a $(pic).asm'");
        write_text(dir / "build.sh", command + "\n");
        ASSERT_EQ(run(fmt::format("cd '{}' && /bin/sh build.sh > acme.log", dir.path.string())), 0)
            << read_text(dir / "acme.log");
        EXPECT_TRUE(read_bytes(dir / "it's a $(pic).prg") == prg);
    }
}

}  // namespace
}  // namespace zentaril_api
