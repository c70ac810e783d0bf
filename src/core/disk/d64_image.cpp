#include "core/disk/d64_image.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "core/disk/petscii_name.h"

namespace zentaril {
namespace {

constexpr uint8_t padding = 0xA0;        // what fills a name to 16 characters
constexpr uint8_t closed_program = 0x82; // a PRG file that was closed
constexpr uint8_t file_interleave = 10;
constexpr uint8_t directory_interleave = 3;
constexpr size_t entry_bytes = 32;
constexpr size_t entries_per_sector = 8;

// Where in the header sector the parts are: the map, 4 bytes a track (its
// free count, then a bit a sector, 1 when free); the name, the id and the
// DOS type.
constexpr size_t bam_at = 4;
constexpr size_t name_at = 0x90;
constexpr size_t id_at = 0xA2;
constexpr size_t dos_type_at = 0xA5;

std::string block_count(uint64_t n) { return fmt::format("{} {}", n, n == 1 ? "block" : "blocks"); }

void put_name(uint8_t* at, std::string_view name) {
    for (size_t i = 0; i < disk_name_length; ++i) at[i] = i < name.size() ? uint8_t(name[i]) : padding;
}

}  // namespace

uint8_t d64_sectors(uint8_t track) {
    if (track < 1 || track > d64_tracks) throw std::logic_error("a track past the 1541's 35");
    return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

size_t d64_offset(uint8_t track, uint8_t sector) {
    size_t before = 0;
    for (uint8_t t = 1; t < track; ++t) before += d64_sectors(t);
    if (sector >= d64_sectors(track)) throw std::logic_error("a sector past its track's");
    return (before + sector) * 256;
}

uint64_t d64_blocks_for(size_t bytes) { return std::max<uint64_t>(1, (bytes + d64_block_data - 1) / d64_block_data); }

std::string d64_id_for(std::string_view name) {
    // FNV-1a over the name's bytes.
    uint32_t hash = 2166136261u;
    for (const char c : name) hash = (hash ^ uint8_t(c)) * 16777619u;
    constexpr std::string_view digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    return {digits[hash % 36], digits[hash / 36 % 36]};
}

D64Image::D64Image(std::string_view name, std::string_view id) : image_(d64_image_bytes, 0) {
    uint8_t* header = sector_bytes(d64_directory_track, 0);
    header[0] = d64_directory_track;  // the directory's first sector
    header[1] = 1;
    header[2] = 'A';                  // the 1541's DOS version
    for (uint8_t t = 1; t <= d64_tracks; ++t) {
        uint8_t* map = header + bam_at + 4 * (t - 1);
        const uint8_t n = d64_sectors(t);
        map[0] = n;
        for (uint8_t s = 0; s < n; ++s) map[1 + s / 8] |= uint8_t(1u << (s % 8));
    }
    put_name(header + name_at, name);
    header[name_at + 16] = header[name_at + 17] = padding;
    header[id_at] = id.size() > 0 ? uint8_t(id[0]) : padding;
    header[id_at + 1] = id.size() > 1 ? uint8_t(id[1]) : padding;
    header[id_at + 2] = padding;
    header[dos_type_at] = '2';
    header[dos_type_at + 1] = 'A';
    for (size_t i = dos_type_at + 2; i < dos_type_at + 6; ++i) header[i] = padding;
    take(d64_directory_track, 0);
    take(d64_directory_track, 1);
    uint8_t* directory = sector_bytes(d64_directory_track, 1);
    directory[0] = 0;  // the last sector of the directory
    directory[1] = 0xFF;
}

uint8_t* D64Image::sector_bytes(uint8_t track, uint8_t sector) {
    return image_.data() + d64_offset(track, sector);
}

bool D64Image::is_free(uint8_t track, uint8_t sector) const {
    const uint8_t* map = image_.data() + d64_offset(d64_directory_track, 0) + bam_at + 4 * (track - 1);
    return (map[1 + sector / 8] >> (sector % 8)) & 1;
}

void D64Image::take(uint8_t track, uint8_t sector) {
    if (!is_free(track, sector)) throw std::logic_error("a disk sector taken twice");
    uint8_t* map = sector_bytes(d64_directory_track, 0) + bam_at + 4 * (track - 1);
    map[1 + sector / 8] &= uint8_t(~(1u << (sector % 8)));
    --map[0];
}

uint8_t D64Image::free_from(uint8_t track, uint8_t sector) const {
    const uint8_t n = d64_sectors(track);
    for (uint8_t i = 0; i < n; ++i) {
        const auto s = uint8_t((sector + i) % n);
        if (is_free(track, s)) return s;
    }
    return n;
}

uint8_t D64Image::step(uint8_t track, uint8_t sector, uint8_t interleave) const {
    const uint8_t n = d64_sectors(track);
    unsigned next = sector + interleave;
    // Past the track's end the 1541 starts a sector early on the next turn,
    // except at sector 0.
    if (next >= n) {
        next -= n;
        if (next > 0) --next;
    }
    return uint8_t(next);
}

uint64_t D64Image::blocks_free() const {
    uint64_t free = 0;
    const uint8_t* header = image_.data() + d64_offset(d64_directory_track, 0);
    for (uint8_t t = 1; t <= d64_tracks; ++t)
        if (t != d64_directory_track) free += header[bam_at + 4 * (t - 1)];
    return free;
}

Result<DiskFile> D64Image::add_program(std::string_view name, std::span<const uint8_t> bytes) {
    const uint64_t blocks = d64_blocks_for(bytes.size());
    if (files_.size() >= d64_directory_entries)
        return std::unexpected(fmt::format("the disk's directory holds {} files, as many as it can",
                                           d64_directory_entries));
    if (blocks > blocks_free())
        return std::unexpected(fmt::format("the program takes {} and the disk has {} free",
                                           block_count(blocks), block_count(blocks_free())));
    std::vector<std::string> taken;
    for (const DiskFile& f : files_) taken.push_back(f.name);
    DiskFile file{unique_disk_name(name, taken), blocks, 0, 0};

    // The file starts on the track nearest the directory that has room, and
    // goes on away from it, over to the other side past the disk's edge.
    uint8_t track = 0;
    for (uint8_t d = 1; d < d64_tracks && track == 0; ++d)
        for (const int t : {int(d64_directory_track) - d, int(d64_directory_track) + d})
            if (t >= 1 && t <= d64_tracks && free_from(uint8_t(t), 0) < d64_sectors(uint8_t(t))) {
                track = uint8_t(t);
                break;
            }
    uint8_t sector = free_from(track, 0);
    file.track = track;
    file.sector = sector;
    for (uint64_t block = 0; block < blocks; ++block) {
        take(track, sector);
        uint8_t* at = sector_bytes(track, sector);
        const size_t from = size_t(block) * d64_block_data;
        const size_t size = std::min(d64_block_data, bytes.size() - std::min(bytes.size(), from));
        std::copy_n(bytes.begin() + long(from), size, at + 2);
        if (block + 1 == blocks) {
            // The last block's link says how far it is used: the index of
            // its last byte.
            at[0] = 0;
            at[1] = uint8_t(size + 1);
            break;
        }
        uint8_t next = free_from(track, step(track, sector, file_interleave));
        while (next == d64_sectors(track)) {
            if (track < d64_directory_track) track = track == 1 ? d64_directory_track + 1 : track - 1;
            else track = track == d64_tracks ? d64_directory_track - 1 : track + 1;
            next = free_from(track, 0);
        }
        at[0] = track;
        at[1] = next;
        sector = next;
    }

    // The entry goes into the directory's last sector, or a new one three
    // sectors on when that is full.
    const size_t index = files_.size();
    if (index > 0 && index % entries_per_sector == 0) {
        const uint8_t next = free_from(d64_directory_track, step(d64_directory_track, last_directory_sector_,
                                                                 directory_interleave));
        take(d64_directory_track, next);
        uint8_t* last = sector_bytes(d64_directory_track, last_directory_sector_);
        last[0] = d64_directory_track;
        last[1] = next;
        uint8_t* added = sector_bytes(d64_directory_track, next);
        added[0] = 0;
        added[1] = 0xFF;
        last_directory_sector_ = next;
    }
    uint8_t* entry = sector_bytes(d64_directory_track, last_directory_sector_) +
                     entry_bytes * (index % entries_per_sector);
    entry[2] = closed_program;
    entry[3] = file.track;
    entry[4] = file.sector;
    put_name(entry + 5, file.name);
    entry[30] = uint8_t(blocks & 0xFF);
    entry[31] = uint8_t(blocks >> 8);
    files_.push_back(file);
    return file;
}

}  // namespace zentaril
