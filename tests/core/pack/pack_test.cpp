// The packer and its 6502 unpacker, proven apart from the viewers: what the
// packer writes is unpacked by the 6502 code on the cycle-counting model and
// must give the original memory byte for byte, with the cycles counted; the
// packer's own C++ decoder must agree, and refuse damaged programs.
#include "core/pack/packer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "core/pack/stream.h"

namespace zentaril {
namespace {

// A PAL second: the longest any unpacking of a picture program may take.
constexpr uint64_t pal_second = 985'248;

std::vector<uint8_t> prg_of(const std::vector<uint8_t>& memory) {
    std::vector<uint8_t> prg{0x01, 0x08};
    prg.insert(prg.end(), memory.begin(), memory.end());
    return prg;
}

bool in_gap(uint32_t address, std::span<const SkipRange> gaps) {
    for (const SkipRange& g : gaps)
        if (address >= g.start && address < g.end) return true;
    return false;
}

// Packs, unpacks on the model and with the C++ decoder, and compares every
// byte outside the gaps; the cycles the model counted.
uint64_t round_trip(const std::vector<uint8_t>& prg, std::span<const SkipRange> gaps = {}) {
    auto packed = pack_program(prg, gaps);
    EXPECT_TRUE(packed.has_value()) << packed.error();
    if (!packed) return 0;
    EXPECT_TRUE(is_packed_program(*packed));
    auto info = unpack_program(*packed);
    EXPECT_TRUE(info.has_value()) << info.error();
    auto run = run_unpacker(*packed);
    EXPECT_TRUE(run.has_value()) << run.error();
    if (!info || !run) return 0;
    EXPECT_EQ(info->prg.size(), prg.size());
    size_t wrong = 0;
    for (size_t i = 2; i < prg.size(); ++i) {
        const uint32_t address = uint32_t(0x0801 + i - 2);
        if (in_gap(address, gaps)) continue;
        if (run->memory[address] != prg[i] || info->prg[i] != prg[i]) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "of " << prg.size() - 2 << " bytes";
    // The zero page it borrowed is back, the ROMs are in again.
    EXPECT_EQ(run->memory[0x01], 0x37);
    return run->cycles;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

TEST(Pack, HostileDataComesBackByteForByte) {
    struct Case {
        const char* name;
        std::vector<uint8_t> memory;
    };
    const std::vector<Case> cases = {
        {"one byte", {0x42}},
        {"one zero", {0x00}},
        {"two bytes", {0x01, 0x02}},
        {"300 random bytes", random_bytes(300, 1)},
        {"8,000 random bytes", random_bytes(8000, 2)},
        {"256 zeros", std::vector<uint8_t>(256, 0)},
        {"all zeros to $CFFF", std::vector<uint8_t>(0xD000 - 0x0801, 0)},
        {"a pattern to $CFFF", [] {
             std::vector<uint8_t> m(0xD000 - 0x0801);
             for (size_t i = 0; i < m.size(); ++i) m[i] = uint8_t(i * 7 / 3);
             return m;
         }()},
        {"random halves to $CFFF", [] {
             std::vector<uint8_t> m = random_bytes(6000, 3);
             m.resize(0xD000 - 0x0801, 0xAA);
             return m;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        round_trip(prg_of(c.memory));
    }
}

// Every length and distance on either side of where its code grows a bit
// pair, and the longest ones the code has.
TEST(Pack, EveryLengthAndDistanceBoundary) {
    std::vector<uint32_t> lengths = {1, 2, 3, 4, stream_max_length - 1, stream_max_length,
                                     stream_max_length + 1, 2 * stream_max_length + 5};
    for (uint32_t p = 4; p <= 16384; p *= 2) lengths.insert(lengths.end(), {p - 1, p, p + 1});
    for (const uint32_t length : lengths) {
        SCOPED_TRACE("length " + std::to_string(length));
        // A random block, a different one, then the first again: a match of
        // exactly this length at a distance past the block.
        std::vector<uint8_t> m = random_bytes(std::min<uint32_t>(length, 3000), length);
        const size_t block = m.size();
        const auto other = random_bytes(50, length + 1);
        m.insert(m.end(), other.begin(), other.end());
        m.insert(m.end(), m.begin(), m.begin() + ptrdiff_t(block));
        // And a run of one value this long.
        m.insert(m.end(), std::min<size_t>(length, 0xD000 - 0x0801 - m.size() - 1), uint8_t(0x5A));
        round_trip(prg_of(m));
    }
    // The farthest distance a program below $D000 can have is its length
    // less one; the code's own limit lies beyond it.
    constexpr uint32_t farthest = 0xD000 - 0x0801 - 1;
    static_assert(farthest < stream_max_distance);
    std::vector<uint32_t> distances = {1, 2, 255, 256, 257, 511, 512, 513, farthest - 64,
                                       farthest - 1, farthest};
    for (uint32_t p = 1024; p < farthest; p *= 2) distances.insert(distances.end(), {p - 1, p, p + 1});
    for (const uint32_t distance : distances) {
        SCOPED_TRACE("distance " + std::to_string(distance));
        // A random block, zeros, the block again exactly this far on.
        const size_t block = std::min<size_t>(64, 0xD000 - 0x0801 - distance);
        std::vector<uint8_t> m = random_bytes(block, distance);
        m.resize(distance, 0);
        m.insert(m.end(), m.begin(), m.begin() + ptrdiff_t(block));
        round_trip(prg_of(m));
    }
}

TEST(Pack, GapsAreSkippedAndTheRestKept) {
    std::vector<uint8_t> m = random_bytes(20000, 9);
    const std::vector<std::vector<SkipRange>> cases = {
        {{0x1000, 0x1007}},                       // too short to skip: stored
        {{0x1000, 0x1008}},                       // the shortest skipped
        {{0x0900, 0x0A00}, {0x2000, 0x3000}},     // two
        {{0x1000, 0x5000}},                       // longer than one skip holds
        {{0x5000, 0x0801 + 20000}},               // to the end
    };
    for (const auto& gaps : cases) {
        SCOPED_TRACE(std::to_string(gaps.size()) + " gaps from $" + std::to_string(gaps[0].start));
        round_trip(prg_of(m), gaps);
    }
}

TEST(Pack, RefusesWhatItCannotPack) {
    EXPECT_EQ(pack_program(std::vector<uint8_t>{0x01, 0x08}).error(),
              "a program to pack needs at least one byte");
    EXPECT_EQ(pack_program(std::vector<uint8_t>{0x00, 0xC0, 1}).error(),
              "only a program that loads at $0801 can be packed; this one loads at $C000");
    EXPECT_EQ(pack_program(prg_of(std::vector<uint8_t>(0xD001 - 0x0801, 0))).error(),
              "a program that reaches $D000 can't be packed: its bytes from $D000 up load into "
              "the I/O chips");
    // Noise over all the memory leaves no room for the stream beside it.
    auto full = pack_program(prg_of(random_bytes(0xD000 - 0x0801, 4)));
    ASSERT_FALSE(full.has_value());
    EXPECT_NE(full.error().find("does not fit in memory"), std::string::npos) << full.error();
}

TEST(Pack, DamagedProgramsAreRefusedInASentence) {
    std::vector<uint8_t> m = random_bytes(3000, 5);
    m.insert(m.end(), m.begin(), m.begin() + 1500);
    m.insert(m.end(), 4000, 0);
    const auto packed = pack_program(prg_of(m));
    ASSERT_TRUE(packed.has_value());
    auto layout_end = packed->size() - unpack_program(*packed)->stream_size;
    size_t refused = 0, tried = 0;
    for (size_t at = layout_end; at < packed->size(); at += 7) {
        std::vector<uint8_t> spoiled = *packed;
        spoiled[at] ^= 0x10;
        ++tried;
        auto info = unpack_program(spoiled);
        if (!info) {
            ++refused;
            EXPECT_FALSE(info.error().empty());
        } else if (info->prg == prg_of(m)) {
            // The change fell on the last bit byte's unused bits.
            ++refused;
        }
    }
    EXPECT_EQ(refused, tried);
    std::vector<uint8_t> cut(packed->begin(), packed->end() - 1);
    EXPECT_FALSE(unpack_program(cut).has_value());
    // A program the packer did not write is not taken for one.
    EXPECT_EQ(unpack_program(prg_of(m)).error(), "this is not a program that Zentaril packed");
    std::vector<uint8_t> loader_changed = *packed;
    loader_changed[20] ^= 1;
    EXPECT_FALSE(is_packed_program(loader_changed));
}

TEST(Pack, UnpackingTimeInFrames) {
    EXPECT_EQ(unpack_frames(0), 0u);
    EXPECT_EQ(unpack_frames(1), 1u);
    EXPECT_EQ(unpack_frames(19656), 1u);
    EXPECT_EQ(unpack_frames(19657), 2u);
    EXPECT_EQ(unpack_frames(pal_second), 51u);
}

// The exported programs of the test photographs, made by the built
// zentaril-convert into PACK_PROGRAMS/pack and PACK_PROGRAMS/no-pack (the
// CTest entry core_pack_photos): every packed one unpacks on the model to
// the unpacked one wherever it writes, and to all of it (gaps as zeros) in
// the C++ decoder; the cycles are counted.
// The sizes the best-known fast byte-aligned packer reaches on the same
// programs (astronaut, chelsea, coffee), and their total: what ours are
// measured against.
struct FastPackerSizes {
    const char* format;
    std::array<size_t, 3> sizes;
};
constexpr FastPackerSizes fast_packer[] = {
    {"hires", {4381, 4326, 3920}},      {"koala", {5096, 7074, 5438}},
    {"hiresspr", {7970, 8524, 8413}},   {"koalaspr", {7356, 8265, 7002}},
    {"hiresfli", {9088, 10427, 8685}},  {"koalafli", {8422, 9930, 8051}},
    {"afli", {8807, 11235, 8729}},      {"fli", {8541, 10959, 8705}},
    {"ecm", {925, 1118, 1109}},         {"hireschars", {2954, 3209, 3130}},
    {"mcchars", {3132, 3247, 3316}},    {"ecmchars", {1835, 2059, 1820}},
    {"sprites", {875, 1228, 1041}},
};
constexpr size_t fast_packer_total = 220'342;

size_t fast_packer_size(const std::string& format, const std::string& photo) {
    const std::array<const char*, 3> photos = {"astronaut", "chelsea", "coffee"};
    for (const FastPackerSizes& f : fast_packer)
        if (format == f.format)
            for (size_t k = 0; k < photos.size(); ++k)
                if (photo == photos[k]) return f.sizes[k];
    return 0;
}

// What the programs under a folder's pack/ (the same names under no-pack/
// hold their unpacked programs) gave on the model.
struct FolderRun {
    size_t programs = 0;
    size_t packed_total = 0;
    size_t over_second = 0;
    size_t over_fast = 0;
};

// Unpacks every packed program under `root`/pack with the C++ decoder and on
// the model, and compares each with its unpacked program byte for byte.
// `of_the_table` says whether they are the photographs' programs whose
// fast packer's sizes are known and whose unpacking must fit a PAL second.
FolderRun unpack_folder(const std::filesystem::path& root, bool of_the_table) {
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), {}};
    };
    FolderRun out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "pack")) {
        if (entry.path().extension() != ".prg") continue;
        const auto relative = std::filesystem::relative(entry.path(), root / "pack");
        SCOPED_TRACE(relative.string());
        const std::vector<uint8_t> packed = read(entry.path());
        const std::vector<uint8_t> plain = read(root / "no-pack" / relative);
        EXPECT_TRUE(is_packed_program(packed));
        auto info = unpack_program(packed);
        EXPECT_TRUE(info) << info.error();
        if (!info) continue;
        EXPECT_EQ(info->prg, plain);
        auto run = run_unpacker(packed);
        EXPECT_TRUE(run) << run.error();
        if (!run) continue;
        size_t wrong = 0, written = 0;
        for (size_t i = 0; i + 2 < plain.size() && i < info->written.size(); ++i) {
            if (!info->written[i]) continue;
            ++written;
            if (run->memory[0x0801 + i] != plain[i + 2]) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
        // Every program of the table unpacks within a PAL second.
        if (of_the_table) {
            EXPECT_LE(run->cycles, pal_second);
        }
        out.packed_total += packed.size();
        if (run->cycles > pal_second) ++out.over_second;
        size_t fast = 0;
        if (of_the_table) {
            fast = fast_packer_size(relative.parent_path().string(), relative.stem().string());
            EXPECT_NE(fast, 0u) << "no fast packer's size for it";
            if (packed.size() > fast) ++out.over_fast;
        }
        std::printf("%s: %zu -> %zu bytes (%zu written; the fast packer %zu), %llu cycles\n",
                    relative.c_str(), plain.size(), packed.size(), written, fast,
                    (unsigned long long)run->cycles);
        ++out.programs;
    }
    return out;
}

TEST(PackPhotos, ExportedProgramsComeBackByteForByte) {
    const char* dir = std::getenv("PACK_PROGRAMS");
    if (!dir) GTEST_SKIP() << "PACK_PROGRAMS is not set";
    const FolderRun run = unpack_folder(dir, true);
    std::printf("%zu programs, %zu bytes packed (the fast packer %zu), %zu over a PAL second, %zu "
                "larger than the fast packer's\n",
                run.programs, run.packed_total, fast_packer_total, run.over_second, run.over_fast);
    EXPECT_EQ(run.programs, 39u);
    // Together they are no larger than the fast packer's programs.
    EXPECT_LE(run.packed_total, fast_packer_total);
}

// Every format's program of more photographs: the folder and how many
// programs it must hold are given by the test's script.
TEST(PackPhotos, EveryFormatOfMorePhotosComesBackByteForByte) {
    const char* dir = std::getenv("PACK_MORE_PROGRAMS");
    const char* count = std::getenv("PACK_MORE_COUNT");
    if (!dir || !count) GTEST_SKIP() << "PACK_MORE_PROGRAMS and PACK_MORE_COUNT are not set";
    const FolderRun run = unpack_folder(dir, false);
    std::printf("%zu programs, %zu bytes packed, %zu over a PAL second\n", run.programs,
                run.packed_total, run.over_second);
    EXPECT_EQ(run.programs, size_t(std::strtoul(count, nullptr, 10)));
}

}  // namespace
}  // namespace zentaril
