// Every export of every format, on a real photograph converted in each
// format that converts: every target the catalogue offers is written; the
// data source assembles in each dialect (ACME, 64tass, ca65 + ld65) to the
// raw data byte for byte; the PNGs and the raw data open again as the
// picture they came from; pngcheck and Pillow read every PNG. A format whose
// conversion or whose reader is still to come is left out here and joins by
// itself once it is built; what is left out is printed.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/export/export_dispatch.h"
#include "core/export/open_file.h"
#include "core/export/picture_data.h"
#include "photo_export.h"

namespace zentaril_api {
namespace {

using zentaril::Format;

bool not_built(const std::string& message) {
    return message.find("isn't built yet") != std::string::npos;
}

// The refusal of data that can't say where a conversion put its sprites.
void expect_no_sprite_places(const std::string& refusal) {
    EXPECT_NE(refusal.find("it doesn't keep where the conversion put its sprites"), std::string::npos)
        << refusal;
}

// One format's converted photograph: its document, its conversion and the
// picture as exported.
struct Converted {
    std::unique_ptr<App> app;
    zentaril::Conversion conversion;
    zentaril::Picture picture;
    std::vector<std::string> targets;
};

class ExportTable : public PhotoExportTest {
protected:
    static void TearDownTestSuite() {
        formats_.clear();
        PhotoExportTest::TearDownTestSuite();
    }

    // The formats that convert, each converted once for the whole suite.
    static const std::map<Format, Converted>& formats() {
        if (!formats_.empty()) return formats_;
        for (size_t i = 0; i < zentaril::format_count; ++i) {
            const Format format = Format(uint8_t(i));
            Converted c;
            c.app = std::make_unique<App>();
            open_photo(*c.app, format);
            {
                auto document = c.app->lock_document();
                auto made = document->converted();
                if (!made) {
                    EXPECT_TRUE(not_built(made.error())) << made.error();
                    std::printf("[ left out ] %s: %s\n", zentaril::enum_id(format).data(),
                                made.error().c_str());
                    continue;
                }
                c.conversion = **made;
                // A format that converts before its C64 data is built (its
                // data comes with a later part of the format) has nothing
                // to write yet.
                if (c.conversion.solution) {
                    auto data = c.conversion.solution->c64_data(c.conversion.picture.pixels);
                    if (!data && not_built(data.error())) {
                        std::printf("[ left out ] %s: %s\n", zentaril::enum_id(format).data(),
                                    data.error().c_str());
                        continue;
                    }
                }
                auto view = document->edited_picture();
                EXPECT_TRUE(view) << view.error();
                if (!view) continue;
                c.picture = view->picture;
            }
            // The targets as the page learns them.
            auto targets = c.app->call("export_targets", Json::object(), {});
            EXPECT_TRUE(targets) << targets.error();
            if (!targets) continue;
            for (const Json& t : targets->json.at("targets"))
                c.targets.push_back(t.at("id").get<std::string>());
            formats_.emplace(format, std::move(c));
        }
        return formats_;
    }

    static std::vector<uint8_t> export_of(const Converted& c, const std::string& target,
                                          Json opts = nullptr) {
        Json args = {{"target", target}};
        if (!opts.is_null()) args["opts"] = std::move(opts);
        auto reply = c.app->call("export", args, {});
        EXPECT_TRUE(reply) << target << ": " << reply.error();
        return reply ? reply->bytes : std::vector<uint8_t>{};
    }

    static std::string name_of(const Converted& c, const std::string& target,
                               const std::vector<uint8_t>& bytes) {
        return zentaril::export_file_name(c.conversion, target, "picture", bytes);
    }

    static inline std::map<Format, Converted> formats_;
};

TEST_F(ExportTable, EveryTargetOfEveryFormatIsWritten) {
    for (const auto& [format, c] : formats()) {
        for (const std::string& target : c.targets) {
            SCOPED_TRACE(fmt::format("{} {}", zentaril::enum_id(format), target));
            auto reply =
                c.app->call("export", {{"target", target}, {"opts", {{"asm", "acme"}}}}, {});
            if (!reply && (target == "prg" || target == "viewer-asm") && not_built(reply.error())) {
                // The programs of the raced and SuperCPU formats come with
                // their own viewers.
                std::printf("[ left out ] %s %s: %s\n", zentaril::enum_id(format).data(),
                            target.c_str(), reply.error().c_str());
                continue;
            }
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_FALSE(reply->bytes.empty());
        }
    }
}

// The data source of every format, assembled by each dialect's assembler
// around nothing but an origin, gives the raw data byte for byte.
TEST_F(ExportTable, DataSourceAssemblesToTheRawData) {
    struct Dialect {
        const char* id;
        const char* tool;
        // Writes the wrapper and returns the build command, run in the folder.
        std::string (*build)(const TempDir&);
    };
    const Dialect dialects[] = {
        {"acme", "acme",
         [](const TempDir& dir) {
             write_text(dir / "wrap.a", "*= $1000\n!source \"data.asm\"\n");
             return std::string("acme -f plain -o out.bin wrap.a");
         }},
        {"ca65", "64tass",
         [](const TempDir& dir) {
             write_text(dir / "wrap.s", "* = $1000\n.include \"data.asm\"\n");
             return std::string("64tass --quiet --nostart -o out.bin wrap.s");
         }},
        {"ca65", "ca65",
         [](const TempDir& dir) {
             write_text(dir / "wrap.s", ".include \"data.asm\"\n");
             write_text(dir / "raw.cfg",
                        "MEMORY { RAM: start = $0000, size = $10000, file = %O; }\n"
                        "SEGMENTS { CODE: load = RAM, type = rw; }\n");
             return std::string("ca65 -o wrap.o wrap.s && ld65 -C raw.cfg -o out.bin wrap.o");
         }},
    };
    for (const Dialect& d : dialects) {
        if (!have_program(d.tool)) {
            std::printf("[ left out ] %s is not installed\n", d.tool);
            continue;
        }
        for (const auto& [format, c] : formats()) {
            if (std::find(c.targets.begin(), c.targets.end(), "asm") == c.targets.end()) continue;
            SCOPED_TRACE(fmt::format("{} {}", zentaril::enum_id(format), d.tool));
            const auto bin = export_of(c, "bin");
            const auto source = export_of(c, "asm", {{"asm", d.id}});
            TempDir dir;
            write_bytes(dir / "data.asm", source);
            const std::string command = d.build(dir);
            ASSERT_EQ(run(fmt::format("cd '{}' && {} > build.log", dir.path.string(), command)), 0)
                << read_text(dir / "build.log");
            EXPECT_TRUE(read_bytes(dir / "out.bin") == bin);
        }
    }
}

// The PNGs and the raw data open under their suggested names as the picture
// as shown, with its format and the records that make it convert the same.
TEST_F(ExportTable, PngsAndRawDataReopenAsTheirPicture) {
    for (const auto& [format, c] : formats()) {
        const zentaril::Picture shown = zentaril::as_shown(c.conversion, c.picture);
        const zentaril::ReopenSettings reopen = zentaril::exact_reopen_settings(c.conversion);
        for (const char* target : {"png", "png-screen", "bin"}) {
            if (std::find(c.targets.begin(), c.targets.end(), target) == c.targets.end()) continue;
            SCOPED_TRACE(fmt::format("{} {}", zentaril::enum_id(format), target));
            const auto bytes = export_of(c, target, {{"scale", 1}});
            const std::string name = name_of(c, target, bytes);
            auto opened = zentaril::open_picture_file(bytes, name);
            if (!opened && not_built(opened.error().text())) {
                std::printf("[ left out ] %s %s: %s\n", zentaril::enum_id(format).data(),
                            name.c_str(), opened.error().text().c_str());
                continue;
            }
            if (std::string_view(target) == "bin" &&
                (format == Format::hiresspr || format == Format::koalaspr ||
                 format == Format::hiresfli || format == Format::koalafli)) {
                // Raw data keeps no record of where the sprites were placed.
                ASSERT_FALSE(opened);
                expect_no_sprite_places(opened.error().text());
                continue;
            }
            ASSERT_TRUE(opened) << name << ": " << opened.error().text();
            EXPECT_EQ(opened->format, format);
            EXPECT_EQ(opened->width, shown.width);
            EXPECT_EQ(opened->height, shown.height);
            EXPECT_TRUE(opened->pixels == shown.pixels);
            if (std::string_view(target) == "bin") continue;
            EXPECT_EQ(opened->palette, c.conversion.palette);
            EXPECT_EQ(opened->ks, reopen.ks);
            EXPECT_EQ(opened->sprites, reopen.sheet);
            if (format == Format::mixed) {
                EXPECT_EQ(opened->mixed, c.conversion.settings.mixed);
            }
        }
    }
}

// pngcheck accepts every format's PNGs with the note's text chunk right
// after the header, and Pillow reads the note and finds every pixel of the
// native PNG to be the palette colour of the picture as shown.
TEST_F(ExportTable, PngcheckAndPillowReadEveryFormatsPngs) {
    for (const auto& [format, c] : formats()) {
        const zentaril::Picture shown = zentaril::as_shown(c.conversion, c.picture);
        for (const char* target : {"png", "png-screen"}) {
            SCOPED_TRACE(fmt::format("{} {}", zentaril::enum_id(format), target));
            const bool screen = std::string_view(target) == "png-screen";
            TempDir dir;
            write_bytes(dir / "out.png", export_of(c, target, {{"scale", 1}}));
            if (have_program("pngcheck")) {
                const PngcheckLog check = pngcheck(dir / "out.png");
                ASSERT_TRUE(check.accepted) << check.text;
                EXPECT_NE(check.text.find("chunk tEXt at offset 0x00025"), std::string::npos)
                    << check.text;
                EXPECT_NE(check.text.find("keyword: Zentaril"), std::string::npos) << check.text;
            }
            std::vector<uint8_t> indices(shown.pixels.begin(), shown.pixels.end());
            write_bytes(dir / "shown.bin", indices);
            write_text(dir / "check.py",
                       fmt::format(R"(
import json
from PIL import Image
im = Image.open('{0}/out.png').convert('RGB')
note = json.loads(im.info['Zentaril'])
assert note['format'] == '{1}', note['format']
assert (note['w'], note['h']) == ({2}, {3}), (note['w'], note['h'])
assert note['view'] == '{4}', note['view']
palette = [tuple(p) for p in note['palette']]
assert len(palette) == 16
pixels = list(im.getdata())
assert all(p in palette for p in pixels), 'a pixel outside the palette'
if note['view'] == 'native':
    assert im.size == ({2}, {3}), im.size
    shown = open('{0}/shown.bin', 'rb').read()
    assert bytes(palette.index(p) for p in pixels) == shown, 'pixels differ from the picture as shown'
else:
    assert im.size[0] >= {2} and im.size[1] >= {3}, im.size
)",
                                   dir.path.string(), zentaril::enum_id(format), shown.width,
                                   shown.height, screen ? "screen" : "native"));
            EXPECT_EQ(run_python_status({(dir / "check.py").string()}, dir / "py.log"), 0)
                << read_text(dir / "py.log");
        }
    }
}

// What the program writes for other tools opens back as the picture it came
// from: the data source in each dialect, the logo's CharPad project and the
// sprite sheet's SpritePad file.
TEST_F(ExportTable, DataSourcesAndProjectFilesReopenAsTheirPicture) {
    for (const auto& [format, c] : formats()) {
        const zentaril::Picture shown = zentaril::as_shown(c.conversion, c.picture);
        std::vector<std::pair<std::string, Json>> exports;
        for (const char* dialect : {"kickass", "acme", "ca65"})
            exports.push_back({"asm", {{"asm", dialect}}});
        exports.push_back({"charpad", nullptr});
        exports.push_back({"spritepad", nullptr});
        for (const auto& [target, opts] : exports) {
            if (std::find(c.targets.begin(), c.targets.end(), target) == c.targets.end()) continue;
            SCOPED_TRACE(fmt::format("{} {} {}", zentaril::enum_id(format), target, opts.dump()));
            const auto bytes = export_of(c, target, opts);
            const std::string name = name_of(c, target, bytes);
            auto opened = zentaril::open_picture_file(bytes, name);
            if (!opened && (format == Format::hiresspr || format == Format::koalaspr ||
                            format == Format::hiresfli || format == Format::koalafli)) {
                // The data alone keeps no record of where the sprites were placed.
                expect_no_sprite_places(opened.error().text());
                continue;
            }
            ASSERT_TRUE(opened) << name << ": " << opened.error().text();
            EXPECT_EQ(opened->format, format);
            EXPECT_EQ(opened->width, shown.width);
            EXPECT_EQ(opened->height, shown.height);
            EXPECT_TRUE(opened->pixels == shown.pixels);
        }
    }
}

}  // namespace
}  // namespace zentaril_api
