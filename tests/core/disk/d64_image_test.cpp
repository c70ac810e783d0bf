#include "core/disk/d64_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/disk/petscii_name.h"
#include "peer_tools.h"

namespace zentaril {
namespace {

using zentaril::testing::have_program;
using zentaril::testing::read_bytes;
using zentaril::testing::read_text;
using zentaril::testing::run;
using zentaril::testing::TempDir;
using zentaril::testing::write_bytes;

using Place = std::pair<uint8_t, uint8_t>;

// What a disk holds, read as a 1541 reads it: the directory's chain from
// the header, each file's chain from its entry.
struct ReadFile {
    std::string name;
    uint8_t type = 0;
    uint64_t blocks = 0;
    std::vector<uint8_t> bytes;
    std::vector<Place> chain;
};
struct ReadDisk {
    std::string name, id, dos_type;
    std::vector<uint8_t> directory;  // the directory's sectors, in chain order
    std::vector<ReadFile> files;
};

std::string padded_name(const uint8_t* at) {
    std::string name(reinterpret_cast<const char*>(at), disk_name_length);
    return name.substr(0, std::min(name.find('\xA0'), name.size()));
}

// Reads the disk, and checks that the map marks exactly the sectors the
// directory and the files use, each of them once.
ReadDisk read_disk(const std::vector<uint8_t>& image) {
    EXPECT_EQ(image.size(), d64_image_bytes);
    ReadDisk out;
    const uint8_t* header = image.data() + d64_offset(18, 0);
    out.name = padded_name(header + 0x90);
    out.id = std::string(reinterpret_cast<const char*>(header + 0xA2), 2);
    out.dos_type = std::string(reinterpret_cast<const char*>(header + 0xA5), 2);
    std::set<Place> used{{18, 0}};
    const auto use = [&](Place p) { EXPECT_TRUE(used.insert(p).second) << int(p.first) << "/" << int(p.second); };
    Place at{header[0], header[1]};
    while (at.first != 0) {
        use(at);
        out.directory.push_back(at.second);
        const uint8_t* sector = image.data() + d64_offset(at.first, at.second);
        for (size_t e = 0; e < 8; ++e) {
            const uint8_t* entry = sector + 32 * e;
            if (entry[2] == 0) continue;
            ReadFile file{padded_name(entry + 5), entry[2], uint64_t(entry[30]) | uint64_t(entry[31]) << 8, {}, {}};
            Place block{entry[3], entry[4]};
            while (true) {
                use(block);
                file.chain.push_back(block);
                const uint8_t* data = image.data() + d64_offset(block.first, block.second);
                if (data[0] == 0) {
                    EXPECT_GE(data[1], 1);
                    file.bytes.insert(file.bytes.end(), data + 2, data + data[1] + 1);
                    break;
                }
                file.bytes.insert(file.bytes.end(), data + 2, data + 256);
                block = {data[0], data[1]};
            }
            EXPECT_EQ(file.chain.size(), file.blocks);
            out.files.push_back(std::move(file));
        }
        at = {sector[0], sector[1]};
        if (at.first == 0) {
            EXPECT_EQ(sector[1], 0xFF);
        }
    }
    for (uint8_t t = 1; t <= d64_tracks; ++t) {
        const uint8_t* map = header + 4 * t;
        int free = 0;
        for (uint8_t s = 0; s < d64_sectors(t); ++s) {
            const bool marked_free = (map[1 + s / 8] >> (s % 8)) & 1;
            EXPECT_EQ(marked_free, !used.count({t, s})) << int(t) << "/" << int(s);
            free += marked_free;
        }
        EXPECT_EQ(map[0], free) << "track " << int(t);
    }
    return out;
}

std::vector<uint8_t> program(size_t size, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7 + i / 251);
    return bytes;
}

TEST(D64Image, AFreshDiskHasItsHeaderAndAnEmptyDirectory) {
    const D64Image disk("MY DISK", "ZT");
    EXPECT_EQ(disk.blocks_free(), d64_file_blocks);
    EXPECT_EQ(disk.entries_free(), d64_directory_entries);
    const ReadDisk read = read_disk(disk.bytes());
    EXPECT_EQ(read.name, "MY DISK");
    EXPECT_EQ(read.id, "ZT");
    EXPECT_EQ(read.dos_type, "2A");
    EXPECT_EQ(read.directory, std::vector<uint8_t>{1});
    EXPECT_TRUE(read.files.empty());
    EXPECT_EQ(disk.bytes()[d64_offset(18, 0) + 2], 'A');
    size_t sectors = 0;
    for (uint8_t t = 1; t <= d64_tracks; ++t) sectors += d64_sectors(t);
    EXPECT_EQ(sectors, d64_sectors_total);
}

// The last block's link holds the index of its last byte: 2 for one byte,
// 255 for a full block.
TEST(D64Image, TheLastBlockSaysHowMuchOfItIsUsed) {
    struct Case { size_t size; uint64_t blocks; uint8_t last_link; };
    const Case cases[] = {{0, 1, 1},   {1, 1, 2},   {2, 1, 3},   {253, 1, 254},
                          {254, 1, 255}, {255, 2, 2}, {508, 2, 255}, {509, 3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        D64Image disk("SIZES", "00");
        const auto bytes = program(c.size);
        auto file = disk.add_program("P", bytes);
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(file->blocks, c.blocks);
        EXPECT_EQ(d64_blocks_for(c.size), c.blocks);
        const ReadDisk read = read_disk(disk.bytes());
        ASSERT_EQ(read.files.size(), 1u);
        EXPECT_EQ(read.files[0].bytes, bytes);
        EXPECT_EQ(read.files[0].type, 0x82);
        const Place last = read.files[0].chain.back();
        EXPECT_EQ(disk.bytes()[d64_offset(last.first, last.second) + 1], c.last_link);
        EXPECT_EQ(disk.blocks_free(), d64_file_blocks - c.blocks);
    }
}

// A 1541 puts a file's blocks ten sectors apart on the track next to the
// directory, one sector earlier each time it passes the track's end.
TEST(D64Image, AFilesBlocksAreTenSectorsApartNextToTheDirectory) {
    D64Image disk("ORDER", "00");
    ASSERT_TRUE(disk.add_program("LONG", program(23 * 254)));
    const ReadDisk read = read_disk(disk.bytes());
    const std::vector<Place> expected = {
        {17, 0},  {17, 10}, {17, 20}, {17, 8}, {17, 18}, {17, 6},  {17, 16}, {17, 4},
        {17, 14}, {17, 2},  {17, 12}, {17, 1}, {17, 11}, {17, 3},  {17, 13}, {17, 5},
        {17, 15}, {17, 7},  {17, 17}, {17, 9}, {17, 19}, {16, 0},  {16, 10}};
    EXPECT_EQ(read.files[0].chain, expected);
    // The next file starts on the other side of the directory, nearest it.
    ASSERT_TRUE(disk.add_program("NEXT", program(10)));
    EXPECT_EQ(read_disk(disk.bytes()).files[1].chain, (std::vector<Place>{{19, 0}}));
}

// Files that fill the disk to its last block fit; a block more does not,
// and the refusal leaves the disk as it was.
TEST(D64Image, FilesFillTheDiskExactlyAndNoMore) {
    struct Case { const char* name; std::vector<size_t> sizes; };
    const Case cases[] = {{"one file", {664 * 254}},
                          {"two files", {600 * 254 - 3, 64 * 254}},
                          {"many", {100 * 254, 200 * 254 + 1, 300 * 254, 63 * 254 - 10}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D64Image disk("FULL", "00");
        std::vector<std::vector<uint8_t>> files;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            files.push_back(program(c.sizes[i], uint8_t(i)));
            auto added = disk.add_program("F" + std::to_string(i), files.back());
            ASSERT_TRUE(added) << added.error();
        }
        EXPECT_EQ(disk.blocks_free(), 0u);
        const std::vector<uint8_t> before = disk.bytes();
        auto refused = disk.add_program("MORE", program(1));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "the program takes 1 block and the disk has 0 blocks free");
        EXPECT_EQ(disk.bytes(), before);
        const ReadDisk read = read_disk(disk.bytes());
        ASSERT_EQ(read.files.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(read.files[i].bytes, files[i]);
        // Nothing was written to the directory's track.
        for (const ReadFile& f : read.files)
            for (const Place& p : f.chain) EXPECT_NE(p.first, 18);
    }
    D64Image empty("EMPTY", "00");
    auto too_big = empty.add_program("BIG", program(664 * 254 + 1));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), "the program takes 665 blocks and the disk has 664 blocks free");
    EXPECT_EQ(empty.bytes(), D64Image("EMPTY", "00").bytes());
}

// The directory grows a sector at a time, three apart, to 144 entries.
TEST(D64Image, TheDirectoryHolds144Files) {
    D64Image disk("MANY", "00");
    for (size_t i = 0; i < d64_directory_entries; ++i) {
        auto added = disk.add_program("FILE", program(1 + i, uint8_t(i)));
        ASSERT_TRUE(added) << added.error();
    }
    EXPECT_EQ(disk.entries_free(), 0u);
    EXPECT_EQ(disk.blocks_free(), d64_file_blocks - d64_directory_entries);
    const std::vector<uint8_t> before = disk.bytes();
    auto refused = disk.add_program("ONE MORE", program(1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the disk's directory holds 144 files, as many as it can");
    EXPECT_EQ(disk.bytes(), before);
    const ReadDisk read = read_disk(disk.bytes());
    EXPECT_EQ(read.directory,
              (std::vector<uint8_t>{1, 4, 7, 10, 13, 16, 2, 5, 8, 11, 14, 17, 3, 6, 9, 12, 15, 18}));
    ASSERT_EQ(read.files.size(), d64_directory_entries);
    std::set<std::string> names;
    for (size_t i = 0; i < read.files.size(); ++i) {
        EXPECT_EQ(read.files[i].bytes, program(1 + i, uint8_t(i)));
        names.insert(read.files[i].name);
    }
    EXPECT_EQ(names.size(), d64_directory_entries);
    EXPECT_EQ(read.files[0].name, "FILE");
    EXPECT_EQ(read.files[1].name, "FILE 2");
    EXPECT_EQ(read.files[143].name, "FILE 144");
}

TEST(D64IdFor, IsTwoCharactersADiskTypes) {
    const std::string id = d64_id_for("ASTRONAUT");
    ASSERT_EQ(id.size(), 2u);
    for (const char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'));
    EXPECT_EQ(id, d64_id_for("ASTRONAUT"));
    std::set<std::string> ids;
    for (const char* name : {"A", "B", "C", "DISK", "PICTURES", "ASTRONAUT"}) ids.insert(d64_id_for(name));
    EXPECT_GE(ids.size(), 5u);
}

// Two readers that are not this one: cbmconvert takes the files off the
// disk, cc1541 lists its directory and the blocks left.
TEST(D64ImagePeers, CbmconvertAndCc1541ReadTheFilesBack) {
    if (!have_program("cbmconvert") || !have_program("cc1541")) GTEST_SKIP() << "cbmconvert or cc1541 is missing";
    D64Image disk("PEER DISK", "PD");
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"ONE", program(1)}, {"FULL", program(254)}, {"ACROSS", program(30 * 254 + 17)},
        {"ONE", program(3000, 9)}, {"LAST", program(400 * 254, 4)}};
    for (auto& [name, bytes] : files) {
        auto added = disk.add_program(name, bytes);
        ASSERT_TRUE(added) << added.error();
        name = added->name;
    }
    const TempDir dir;
    write_bytes(dir / "disk.d64", disk.bytes());
    ASSERT_EQ(run("cd '" + dir.path.string() + "' && mkdir out && cd out && cbmconvert -v1 -N -d ../disk.d64 > ../log.txt"), 0)
        << read_text(dir / "log.txt");
    for (const auto& [name, bytes] : files) {
        std::string file = name;
        std::transform(file.begin(), file.end(), file.begin(), [](char c) { return char(std::tolower(c)); });
        EXPECT_EQ(read_bytes(dir.path / "out" / (file + ".prg")), bytes) << name;
    }
    ASSERT_EQ(run("cc1541 -V '" + (dir / "disk.d64").string() + "' > '" + (dir / "list.txt").string() + "'"), 0);
    const std::string listing = read_text(dir / "list.txt");
    EXPECT_NE(listing.find("peer disk"), std::string::npos) << listing;
    EXPECT_NE(listing.find("one 2"), std::string::npos) << listing;
    EXPECT_NE(listing.find(std::to_string(disk.blocks_free()) + " blocks free"), std::string::npos) << listing;
}

}  // namespace
}  // namespace zentaril
