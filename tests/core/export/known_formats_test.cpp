#include "core/export/known_formats.h"

#include <gtest/gtest.h>

#include <random>

namespace zentaril {
namespace {

std::vector<uint8_t> file_of(size_t size, uint16_t load) { return new_known_file(size, load); }

TEST(FindKnownFormat, BySizeLoadAddressAndExtension) {
    struct Case { const char* name; size_t size; uint16_t load; const char* ext; const char* id; };
    const Case cases[] = {
        {"koala by size", 10003, 0x6000, "xyz", "koala"},
        {"interpaint by load address", 10003, 0x4000, "koa", "ipt"},
        {"doodle", 9218, 0x5C00, "prg", "doodle"},
        {"hi-eddi", 9218, 0x2000, "", "hed"},
        {"art one byte long", 9010, 0x2000, "art", "art"},
        {"art one byte long, wrong extension", 9010, 0x2000, "koa", nullptr},
        {"hi-eddi 182 bytes long", 9400, 0x2000, "hed", "hed"},
        {"koala 297 bytes long", 10300, 0x6000, "koa", nullptr},
        {"koala one byte long", 10004, 0x6000, "kla", "koala"},
        {"koala one byte short: the background is missing", 10002, 0x6000, "koa", nullptr},
        {"advanced art studio", 10018, 0x2000, "mpic", "ocp"},
        {"interpaint hires", 9002, 0x4000, "iph", "iph"},
        {"empty", 0, 0, "koa", nullptr},
        {"one byte", 1, 0, "koa", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = c.size < 2 ? std::vector<uint8_t>(c.size, 0) : file_of(c.size, c.load);
        const KnownFormat* f = find_known_format(file, c.ext);
        if (!c.id) {
            EXPECT_EQ(f, nullptr);
        } else {
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->id, c.id);
        }
    }
}

TEST(KnownFormats, TableAndNames) {
    const auto table = known_formats();
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(known_format_names(),
              (std::vector<std::string>{"Koala Painter (.koa)", "Advanced Art Studio (.ocp)",
                                        "Interpaint multicolor (.ipt)", "Art Studio (.art)",
                                        "Doodle! (.dd)", "Hi-Eddi (.hed)",
                                        "Interpaint hires (.iph)"}));
    EXPECT_EQ(known_format_by_id("hed")->size, 9218u);
    EXPECT_EQ(known_format_by_id("HED"), nullptr);
}

// The memory maps the paint programs' files are documented with (the C64
// addresses each part loads to, and the last address loaded): our offsets
// must put every part where the program itself expects it.
TEST(KnownFormats, PartsLoadWhereThePaintProgramsPutThem) {
    struct Layout { const char* id; uint16_t load, last, bitmap, screen; int colour_ram, background, border; };
    const Layout layouts[] = {
        {"koala", 0x6000, 0x8710, 0x6000, 0x7F40, 0x8328, 0x8710, -1},
        {"ocp", 0x2000, 0x471F, 0x2000, 0x3F40, 0x4338, 0x4329, 0x4328},
        {"ipt", 0x4000, 0x6710, 0x4000, 0x5F40, 0x6328, 0x6710, -1},
        {"art", 0x2000, 0x432E, 0x2000, 0x3F40, -1, -1, 0x4328},
        {"doodle", 0x5C00, 0x7FFF, 0x6000, 0x5C00, -1, -1, -1},
        {"hed", 0x2000, 0x43FF, 0x2000, 0x4000, -1, -1, -1},
        {"iph", 0x4000, 0x6327, 0x4000, 0x5F40, -1, -1, -1},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.id);
        const KnownFormat* f = known_format_by_id(l.id);
        ASSERT_NE(f, nullptr);
        auto address = [&](size_t offset) { return int(f->load_address + offset - 2); };
        EXPECT_EQ(f->load_address, l.load);
        EXPECT_EQ(address(f->size - 1), l.last);
        EXPECT_EQ(address(f->bitmap), l.bitmap);
        EXPECT_EQ(address(f->screen), l.screen);
        EXPECT_EQ(f->colour_ram ? address(*f->colour_ram) : -1, l.colour_ram);
        EXPECT_EQ(f->background ? address(*f->background) : -1, l.background);
        EXPECT_EQ(f->border ? address(*f->border) : -1, l.border);
    }
}

MulticolorEncoding some_multicolor() {
    std::mt19937 rng(3);
    Picture p = Picture::filled(160, 200);
    for (auto& px : p.pixels) px = uint8_t(rng() % 16);
    return multicolor_encode(p, uint8_t(6), std::nullopt, colodore_palette());
}

HiresEncoding some_hires() {
    std::mt19937 rng(4);
    Picture p = Picture::filled(320, 200);
    for (auto& px : p.pixels) px = uint8_t(rng() % 16);
    return hires_encode(p, colodore_palette());
}

TEST(KnownFormats, WritesTheDocumentedLayouts) {
    const auto mc = some_multicolor();
    const auto koala = encode_known_format(*known_format_by_id("koala"), mc, 14);
    ASSERT_EQ(koala.size(), 10003u);
    EXPECT_EQ(koala[0], 0x00);
    EXPECT_EQ(koala[1], 0x60);
    EXPECT_TRUE(std::equal(mc.data.begin(), mc.data.end(), koala.begin() + 2));

    const auto ocp = encode_known_format(*known_format_by_id("ocp"), mc, 0x1E);
    ASSERT_EQ(ocp.size(), 10018u);
    EXPECT_EQ(ocp[1], 0x20);
    EXPECT_EQ(ocp[9002], 0x0E);  // border, masked
    EXPECT_EQ(ocp[9003], 6);     // background
    for (size_t i = 9004; i < 9018; ++i) EXPECT_EQ(ocp[i], 0);
    EXPECT_TRUE(std::equal(mc.data.begin() + 9000, mc.data.begin() + 10000, ocp.begin() + 9018));

    const auto hi = some_hires();
    const auto doodle = encode_known_hires(*known_format_by_id("doodle"), hi.data, 3);
    ASSERT_EQ(doodle.size(), 9218u);
    EXPECT_EQ(doodle[1], 0x5C);
    EXPECT_TRUE(std::equal(hi.data.begin() + 8000, hi.data.end(), doodle.begin() + 2));
    EXPECT_TRUE(std::equal(hi.data.begin(), hi.data.begin() + 8000, doodle.begin() + 1026));
    const auto hed = encode_known_hires(*known_format_by_id("hed"), hi.data, 3);
    EXPECT_TRUE(std::equal(hi.data.begin() + 8000, hi.data.end(), hed.begin() + 8194));
    const auto art = encode_known_hires(*known_format_by_id("art"), hi.data, 0x13);
    EXPECT_EQ(art.size(), 9009u);
    EXPECT_EQ(art[9002], 3);
}

TEST(KnownFormats, EveryFormatReadsBackWhatItWrote) {
    const auto mc = some_multicolor();
    const auto hi = some_hires();
    for (const KnownFormat& f : known_formats()) {
        SCOPED_TRACE(std::string(f.id));
        const auto file = f.multicolor ? encode_known_format(f, mc, 9) : encode_known_hires(f, hi.data, 9);
        EXPECT_EQ(file.size(), f.size);
        const KnownFormat* found = find_known_format(file, f.extensions[0]);
        ASSERT_EQ(found, &f);
        const auto decoded = decode_known_format(f, file);
        EXPECT_EQ(decoded.picture, f.multicolor ? mc.picture : hi.picture);
        EXPECT_EQ(decoded.background.has_value(), f.background.has_value());
        EXPECT_EQ(decoded.border, f.border ? std::optional<uint8_t>(9) : std::nullopt);
        if (f.background) {
            EXPECT_EQ(decoded.background, 6);
        }
    }
}

// Any bytes at all, of any length near the formats' sizes, either match no
// format or decode without reading past the file (the sanitizer build
// watches the reads).
TEST(KnownFormats, ArbitraryFilesMatchOrNotButNeverReadPastTheirEnd) {
    std::mt19937 rng(21);
    const char* extensions[] = {"koa", "kla", "ocp", "mpic", "ipt", "art", "aas",
                                "dd",  "ddl", "hed", "iph",  "",    "bin"};
    const uint16_t loads[] = {0x6000, 0x2000, 0x4000, 0x5C00, 0x1234};
    size_t matched = 0;
    for (int round = 0; round < 400; ++round) {
        const KnownFormat& near = known_formats()[rng() % 7];
        const long delta = long(rng() % 601) - 300;
        std::vector<uint8_t> file(size_t(std::max<long>(0, long(near.size) + delta)));
        for (auto& b : file) b = uint8_t(rng());
        if (file.size() >= 2) {
            const uint16_t load = loads[rng() % 5];
            file[0] = uint8_t(load);
            file[1] = uint8_t(load >> 8);
        }
        const KnownFormat* f = find_known_format(file, extensions[rng() % 13]);
        if (!f) continue;
        ++matched;
        const auto decoded = decode_known_format(*f, file);
        EXPECT_EQ(decoded.picture.pixels.size(), f->multicolor ? 32000u : 64000u);
        for (const uint8_t px : decoded.picture.pixels) ASSERT_LT(px, 16);
    }
    EXPECT_GT(matched, 10u);
}

}  // namespace
}  // namespace zentaril
