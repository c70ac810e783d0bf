#include "core/interlace/interlace_data.h"

#include <gtest/gtest.h>

#include "core/interlace/interlace_fixture.h"

#include <random>
#include <string>

#include "core/convert/colour/palette.h"

namespace zentaril {
namespace {

struct FileCase {
    const char* name;
    InterlaceKind kind;
    size_t size;
    uint16_t load;
};
const FileCase file_cases[] = {
    {"drazlace", InterlaceKind::drazlace, 18242, 0x5800},
    {"mci", InterlaceKind::mci, 19434, 0x9C00},
};

TEST(InterlaceFile, WritesTheProgramsLayoutAndReadsItBack) {
    for (const FileCase& c : file_cases) {
        SCOPED_TRACE(c.name);
        const InterlaceData d = testing::random_interlace_data(c.kind, 7);
        const std::vector<uint8_t> file = write_interlace_file(d);
        ASSERT_EQ(file.size(), c.size);
        EXPECT_EQ(file[0] | file[1] << 8, c.load);
        Result<InterlaceData> back = read_interlace_file(c.kind, file);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, d);
    }
}

// The parts lie where the paint programs keep them: checked at the
// addresses, not through the reader.
TEST(InterlaceFile, PartsSitAtTheirAddresses) {
    struct Part {
        InterlaceKind kind;
        uint16_t address;
        int which;  // 0 colour RAM, 1 screen 0, 2 screen 1, 3 bitmap 0, 4 bitmap 1, 5 background
    };
    const Part parts[] = {
        {InterlaceKind::drazlace, 0x5800, 0}, {InterlaceKind::drazlace, 0x5C00, 1},
        {InterlaceKind::drazlace, 0x6000, 3}, {InterlaceKind::drazlace, 0x8000, 4},
        {InterlaceKind::drazlace, 0x7F40, 5}, {InterlaceKind::mci, 0x9C00, 1},
        {InterlaceKind::mci, 0x9FE8, 5},      {InterlaceKind::mci, 0xA000, 3},
        {InterlaceKind::mci, 0xC000, 4},      {InterlaceKind::mci, 0xE000, 2},
        {InterlaceKind::mci, 0xE400, 0},
    };
    for (const Part& p : parts) {
        SCOPED_TRACE(std::to_string(p.address));
        const InterlaceData d = testing::random_interlace_data(p.kind, 11);
        const std::vector<uint8_t> file = write_interlace_file(d);
        const uint16_t load = uint16_t(file[0] | file[1] << 8);
        const uint8_t* at = file.data() + 2 + (p.address - load);
        switch (p.which) {
            case 0: EXPECT_TRUE(std::equal(d.colour.begin(), d.colour.end(), at)); break;
            case 1: EXPECT_TRUE(std::equal(d.screen[0].begin(), d.screen[0].end(), at)); break;
            case 2: EXPECT_TRUE(std::equal(d.screen[1].begin(), d.screen[1].end(), at)); break;
            case 3: EXPECT_TRUE(std::equal(d.bitmap[0].begin(), d.bitmap[0].end(), at)); break;
            case 4: EXPECT_TRUE(std::equal(d.bitmap[1].begin(), d.bitmap[1].end(), at)); break;
            default: EXPECT_EQ(*at, d.background); break;
        }
    }
}

TEST(InterlaceFile, RefusesCutLongAndMisplacedFilesInSentences) {
    for (const FileCase& c : file_cases) {
        const std::vector<uint8_t> good = write_interlace_file(testing::random_interlace_data(c.kind, 3));
        struct Bad {
            const char* name;
            std::vector<uint8_t> bytes;
            const char* says;
        };
        std::vector<uint8_t> cut(good.begin(), good.end() - 1);
        std::vector<uint8_t> longer = good;
        longer.push_back(0);
        std::vector<uint8_t> moved = good;
        moved[1] ^= 0x10;
        const Bad bads[] = {{"cut", cut, "cut short"},
                            {"empty", {}, "cut short"},
                            {"long", longer, "too long"},
                            {"load address", moved, "loads at $"}};
        for (const Bad& b : bads) {
            SCOPED_TRACE(std::string(c.name) + " " + b.name);
            Result<InterlaceData> r = read_interlace_file(c.kind, b.bytes);
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().find(b.says), std::string::npos) << r.error();
            EXPECT_EQ(r.error().find(std::string(interlace_program_name(c.kind))), 2u) << r.error();
        }
    }
}

// A packed Drazlace file as the paint program saves one: the load address,
// the header text in PETSCII, the mark, then the memory from $5800 with
// runs of four or more (and every byte equal to the mark) as runs, and the
// memory past the picture up to $9FFF, which the program saves too.
std::vector<uint8_t> packed_drazlace(const std::vector<uint8_t>& file, uint8_t mark, bool petscii_capitals) {
    std::vector<uint8_t> out{0x00, 0x58};
    for (char c : std::string("drazlace! 1.0"))
        out.push_back(uint8_t(petscii_capitals && c >= 'a' && c <= 'z' ? c - 32 + 128 : c));
    out.push_back(mark);
    std::vector<uint8_t> memory(file.begin() + 2, file.end());
    memory.resize(0x4800, 0);
    for (size_t i = 0; i < memory.size();) {
        size_t n = 1;
        while (i + n < memory.size() && memory[i + n] == memory[i] && n < 256) ++n;
        if (n >= 4 || memory[i] == mark) {
            out.insert(out.end(), {mark, uint8_t(n & 0xFF), memory[i]});
        } else {
            out.insert(out.end(), memory.begin() + long(i), memory.begin() + long(i + n));
        }
        i += n;
    }
    return out;
}

// Packed files read as the unpacked ones, under either case of the header
// and any mark; cut and overrunning streams are refused in sentences.
TEST(InterlaceFile, ReadsPackedDrazlaceFiles) {
    InterlaceData d = testing::random_interlace_data(InterlaceKind::drazlace, 9);
    // Long runs, as pictures have them: a cleared top third, a run of 256.
    std::fill(d.bitmap[0].begin(), d.bitmap[0].begin() + 2600, uint8_t(0));
    std::fill(d.bitmap[1].begin() + 100, d.bitmap[1].begin() + 356, uint8_t(0xAA));
    const std::vector<uint8_t> file = write_interlace_file(d);
    for (const auto& [mark, capitals] : {std::pair{uint8_t(0xFE), false}, std::pair{uint8_t(0x00), true}}) {
        SCOPED_TRACE(int(mark));
        const std::vector<uint8_t> packed = packed_drazlace(file, mark, capitals);
        ASSERT_LT(packed.size(), file.size());
        EXPECT_TRUE(is_packed_drazlace(packed));
        Result<InterlaceData> read = read_interlace_file(InterlaceKind::drazlace, packed);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, d);
    }
    const std::vector<uint8_t> packed = packed_drazlace(file, 0xFE, false);
    std::vector<uint8_t> in_run(packed.begin(), packed.end());
    while (in_run.size() > 2 && in_run[in_run.size() - 3] != 0xFE) in_run.pop_back();
    in_run.pop_back();
    std::vector<uint8_t> overrun = packed;
    overrun.insert(overrun.end(), {0xFE, 0x00, 0x11});
    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* says;
    };
    const Bad bads[] = {{"cut in a run", in_run, "ends inside a run: it is cut short"},
                        {"cut", std::vector<uint8_t>(packed.begin(), packed.begin() + 2000), "cut short"},
                        {"overrun", overrun, "unpacks past $9FFF"}};
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.name);
        Result<InterlaceData> r = read_interlace_file(InterlaceKind::drazlace, b.bytes);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find(b.says), std::string::npos) << r.error();
    }
    // MCI has no packed files: the same bytes are not an MCI picture.
    EXPECT_FALSE(read_interlace_file(InterlaceKind::mci, packed));
}

// The pixels read from the data encode to the same data.
TEST(InterlaceData, PixelsEncodeBackToTheSameData) {
    for (InterlaceKind kind : {InterlaceKind::drazlace, InterlaceKind::mci}) {
        const InterlaceData d = testing::random_interlace_data(kind, 5);
        std::vector<std::array<std::array<uint8_t, 4>, 2>> colours(interlace_cells);
        for (size_t cell = 0; cell < interlace_cells; ++cell)
            colours[cell] = {interlace_cell_colours(d, 0, cell), interlace_cell_colours(d, 1, cell)};
        const std::array<std::vector<uint8_t>, 2> frames{interlace_frame_pixels(d, 0), interlace_frame_pixels(d, 1)};
        const InterlaceData again = encode_interlace(kind, frames, colours);
        // Slots holding the same colour may swap bits; the pixels must not.
        EXPECT_EQ(interlace_frame_pixels(again, 0), frames[0]);
        EXPECT_EQ(interlace_frame_pixels(again, 1), frames[1]);
        EXPECT_EQ(again.screen, d.screen);
        EXPECT_EQ(again.colour, d.colour);
    }
}

// The second frame shows one hires pixel right: its first column is the
// background, and its wide pixel i covers hires columns 2i + 1 and 2i + 2.
TEST(InterlaceData, SecondFrameIsOneHiresPixelRight) {
    const InterlaceData d = testing::random_interlace_data(InterlaceKind::mci, 9);
    const std::vector<uint8_t> wide = interlace_frame_pixels(d, 1);
    const Picture a = interlace_frame_screen(d, 0), b = interlace_frame_screen(d, 1);
    const std::vector<uint8_t> wide_a = interlace_frame_pixels(d, 0);
    for (size_t y : {size_t(0), size_t(77), size_t(199)}) {
        EXPECT_EQ(b.at(0, y), d.background);
        for (size_t i = 0; i < 159; ++i) {
            EXPECT_EQ(b.at(2 * i + 1, y), wide[y * 160 + i]);
            EXPECT_EQ(b.at(2 * i + 2, y), wide[y * 160 + i]);
            EXPECT_EQ(a.at(2 * i, y), wide_a[y * 160 + i]);
            EXPECT_EQ(a.at(2 * i + 1, y), wide_a[y * 160 + i]);
        }
    }
}

TEST(InterlaceData, FlickerIsTheLightnessGapOfEachPixelsPair) {
    const PaletteLab lab = palette_to_lab(colodore_palette());
    std::vector<uint8_t> a(160 * 200, 1), b(160 * 200, 1);  // white on white
    EXPECT_EQ(interlace_flicker(a, b, 1, lab).worst, 0.0f);
    b[5] = 0;  // one black wide pixel covers hires 11 and 12
    const InterlaceFlicker f = interlace_flicker(a, b, 1, lab);
    const float gap = std::fabs(lab[1].l - lab[0].l);
    EXPECT_FLOAT_EQ(f.worst, gap);
    EXPECT_NEAR(f.mean, 2 * gap / 64000.0f, 1e-4f);
}

}  // namespace
}  // namespace zentaril
