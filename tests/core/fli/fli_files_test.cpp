#include "core/fli/fli_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "../convert/peer_util.h"
#include "core/convert/colour/palette.h"

namespace zentaril {
namespace {

std::vector<uint8_t> file_of(uint16_t load, size_t size) {
    std::vector<uint8_t> f(size, 0);
    if (size > 0) f[0] = uint8_t(load & 0xFF);
    if (size > 1) f[1] = uint8_t(load >> 8);
    return f;
}

std::string kind_id(const FliFileKind* k) { return k ? std::string(k->id) : "none"; }

TEST(FliFileKind, LoadAddressSizeAndExtensionWindows) {
    struct Case {
        uint16_t load;
        size_t size;
        const char* ext;
        const char* want;
    };
    const Case cases[] = {
        {0x4000, 16385, "bin", "afl"},  {0x4000, 16194, "afl", "afl"}, {0x4000, 16193, "afl", "none"},
        {0x4000, 16641, "afl", "afl"},  {0x4000, 16642, "afl", "none"}, {0x4000, 16300, "fli", "none"},
        {0x3C00, 17409, "bin", "fli"},  {0x3C00, 17300, "fli", "fli"}, {0x3C00, 17300, "bin", "none"},
        {0x3C00, 17217, "fli", "none"}, {0x3C00, 17665, "fli", "fli"}, {0x3B00, 17474, "", "bml"},
        {0x3B00, 17473, "bml", "none"}, {0x3B00, 17700, "bml", "bml"}, {0x3B00, 17731, "bml", "none"},
        {0x3B00, 17409, "fli", "none"}, {0x6000, 16385, "afl", "none"}, {0x4000, 17474, "bml", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + "." + c.ext);
        EXPECT_EQ(kind_id(fli_file_kind(file_of(c.load, c.size), c.ext)), c.want);
    }
    EXPECT_EQ(fli_file_kind(std::vector<uint8_t>{0x00}, "afl"), nullptr);
    EXPECT_EQ(fli_format_names(),
              (std::vector<std::string_view>{"AFLI (.afl)", "FLI Designer (.fli)", "Blackmail FLI (.bml)"}));
}

// A picture the encoder makes of random pixels (so the band, the colour RAM
// and every line are in use).
FliData random_data(uint8_t kind, uint32_t seed, uint8_t background = 6) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(fli_picture_width(kind) * 200);
    for (auto& p : px) p = uint8_t(rng() % 16);
    return encode_fli(px, kind, background, colodore_palette()).data;
}

const FliFileKind& kind_named(std::string_view id) {
    for (const FliFileKind& k : fli_file_kinds())
        if (k.id == id) return k;
    throw std::logic_error("no such kind");
}

TEST(FliFiles, WrittenFilesReadBackAsTheirData) {
    const FliData afli = random_data(fli_kind_afli, 1);
    const FliData mc = random_data(fli_kind_multicolor, 2);
    struct Case {
        const char* id;
        const FliData* data;
        uint8_t background_after;
    };
    for (const Case c : {Case{"afl", &afli, 0}, Case{"bml", &mc, 6}, Case{"fli", &mc, 0}}) {
        SCOPED_TRACE(c.id);
        const FliFileKind& k = kind_named(c.id);
        auto file = write_fli_file(k, *c.data);
        ASSERT_TRUE(file.has_value()) << file.error();
        ASSERT_EQ(file->size(), k.size);
        EXPECT_EQ((*file)[0] | ((*file)[1] << 8), k.load_address);
        EXPECT_EQ(fli_file_kind(*file, "bin"), &k);
        auto back = read_fli_file(k, *file);
        ASSERT_TRUE(back.has_value()) << back.error();
        FliData want = *c.data;
        // Blackmail FLI keeps the background; FLI Designer has none, so black.
        if (want.multicolor) want.background = c.background_after;
        EXPECT_EQ(*back, want);
    }
}

TEST(FliFiles, PlainDataLayout) {
    const FliData afli = random_data(fli_kind_afli, 3);
    const std::vector<uint8_t> a = fli_file_bytes(afli);
    ASSERT_EQ(a.size(), 16383u);
    for (size_t k = 0; k < 8; ++k)
        for (size_t r = 0; r < 25; ++r)
            for (size_t c = 0; c < 3; ++c) EXPECT_EQ(a[1024 * k + 40 * r + c], 0xFF);  // the band
    EXPECT_TRUE(std::all_of(a.begin() + 16192, a.end(), [](uint8_t b) { return b == 0; }));
    // Screen 7 of row 24 carries line 196, like screen 4.
    EXPECT_TRUE(std::equal(a.begin() + 7 * 1024 + 960, a.begin() + 7 * 1024 + 1000, a.begin() + 4 * 1024 + 960));

    const FliData mc = random_data(fli_kind_multicolor, 4, 11);
    const std::vector<uint8_t> m = fli_file_bytes(mc);
    ASSERT_EQ(m.size(), 17472u);
    EXPECT_TRUE(std::all_of(m.begin(), m.begin() + 200, [](uint8_t b) { return b == 11; }));
    EXPECT_TRUE(std::all_of(m.begin() + 200, m.begin() + 256, [](uint8_t b) { return b == 0; }));
    for (size_t r = 0; r < 25; ++r)
        for (size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(m[256 + 40 * r + c], 0);  // the band's colour RAM
            EXPECT_EQ(m[1280 + 40 * r + c], 0);
        }
    EXPECT_TRUE(std::equal(m.begin() + 256, m.begin() + 1256, mc.color_ram->begin()));

    // Decoding checks the size, needed size first.
    EXPECT_EQ(decode_fli_bytes(a, true).error(), "plain FLI data is 17472 bytes, not 16383");
    EXPECT_EQ(decode_fli_bytes(std::vector<uint8_t>(100), false).error(), "plain FLI data is 16383 bytes, not 100");
    std::vector<uint8_t> longer = m;
    longer.resize(20000, 0x55);
    EXPECT_EQ(*decode_fli_bytes(longer, true), *decode_fli_bytes(m, true));
}

TEST(FliFiles, ReadingTakesTheMostFrequentBackgroundAndLine196ForTheLastLines) {
    std::vector<uint8_t> file = file_of(0x3B00, 17474);
    for (size_t y = 0; y < 200; ++y) file[2 + y] = y < 60 ? 0x13 : y < 120 ? 0x05 : y < 180 ? 0x23 : 7;
    // Screens 5-7 of row 24 hold something else than screen 4's line 196.
    for (size_t k = 0; k < 8; ++k)
        for (size_t c = 0; c < 40; ++c) file[2 + 1280 + 1024 * k + 960 + c] = uint8_t(k * 16 + c % 16);
    auto data = read_fli_file(kind_named("bml"), file);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->background, 3);  // 3 and 5 both have 60 lines: the lower wins
    for (size_t y = 197; y < 200; ++y)
        for (size_t c = 0; c < 40; ++c) EXPECT_EQ(data->cell_colors[y * 40 + c], data->cell_colors[196 * 40 + c]);
    EXPECT_EQ(data->cell_colors[196 * 40 + 5], uint16_t(4 | (5 << 8)));

    // A short .afl file reads as its full size with zeros behind.
    const FliData afli = random_data(fli_kind_afli, 5);
    std::vector<uint8_t> full = *write_fli_file(kind_named("afl"), afli);
    std::vector<uint8_t> cut(full.begin(), full.begin() + 16194);
    EXPECT_EQ(*read_fli_file(kind_named("afl"), cut), afli);
    cut.resize(16641, 0x77);
    EXPECT_EQ(*read_fli_file(kind_named("afl"), cut), afli);
}

TEST(FliFiles, WritingRefusesDataTheFileCannotHold) {
    const FliData afli = random_data(fli_kind_afli, 6);
    const FliData mc = random_data(fli_kind_multicolor, 7);
    EXPECT_EQ(write_fli_file(kind_named("afl"), mc).error(),
              "AFLI (.afl) files hold AFLI data, not multicolor FLI data");
    EXPECT_EQ(write_fli_file(kind_named("bml"), afli).error(),
              "Blackmail FLI (.bml) files hold multicolor FLI data, not AFLI data");
    FliData short_ram = mc;
    short_ram.color_ram->resize(999);
    EXPECT_EQ(write_fli_file(kind_named("fli"), short_ram).error(), "FLI color RAM is 1000 bytes, not 999");
}

// The peer reads files of random bytes, so every nybble and bit of the
// layouts counts, not only what the encoder writes.
TEST(FliFilesPeer, PythonReaderOfThePublishedLayoutsAgrees) {
    const auto dir = test::scratch_dir("fli_files");
    test::RemoveAtEnd cleanup{dir};
    std::mt19937 rng(8);
    struct Case {
        const char* id;
        size_t size;
    };
    for (const Case c : {Case{"afl", 16385}, Case{"afl", 16300}, Case{"fli", 17409}, Case{"fli", 17250},
                         Case{"bml", 17474}, Case{"bml", 17600}}) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.size));
        const FliFileKind& k = kind_named(c.id);
        std::vector<uint8_t> file = file_of(k.load_address, c.size);
        for (size_t i = 2; i < file.size(); ++i) file[i] = uint8_t(rng());
        ASSERT_EQ(fli_file_kind(file, c.id), &k);
        const auto in = dir / "in.bin", out = dir / "out.bin";
        test::write_raw<uint8_t>(in, file);
        ASSERT_EQ(test::run_peer(std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/fli/peers/fli_file_peer.py",
                                 {c.id, in.string(), out.string()})
                      .status,
                  0);
        auto data = read_fli_file(k, file);
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(fli_data_to_picture(*data).pixels, test::read_raw<uint8_t>(out));
    }
}

}  // namespace
}  // namespace zentaril
