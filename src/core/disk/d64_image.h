#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zentaril {

// A 1541 disk: 35 tracks of 21, 19, 18 or 17 sectors of 256 bytes. Track 18
// holds the header and block availability map (sector 0) and the directory
// (its other 18 sectors, 8 entries each); the other 664 sectors hold files,
// 254 bytes each after the link to the next one.
inline constexpr uint8_t d64_tracks = 35;
inline constexpr size_t d64_sectors_total = 683;
inline constexpr size_t d64_image_bytes = d64_sectors_total * 256;
inline constexpr uint8_t d64_directory_track = 18;
inline constexpr size_t d64_file_blocks = 664;
inline constexpr size_t d64_directory_entries = 144;
inline constexpr size_t d64_block_data = 254;

// The sectors of a track (1 to 35).
[[nodiscard]] uint8_t d64_sectors(uint8_t track);

// Where a sector starts in the image.
[[nodiscard]] size_t d64_offset(uint8_t track, uint8_t sector);

// The blocks a file of `bytes` bytes takes: one for every 254 or part of
// them, and one for an empty file.
[[nodiscard]] uint64_t d64_blocks_for(size_t bytes);

// A disk's two-character id ("0"-"9", "A"-"Z") made from its name, so that
// disks of other names have other ids: a 1541 that sees the same id on the
// disk put in next takes it for the same disk and keeps its old map.
[[nodiscard]] std::string d64_id_for(std::string_view name);

// One file of the directory.
struct DiskFile {
    std::string name;  // PETSCII, 16 characters at most
    uint64_t blocks = 0;
    uint8_t track = 0;  // its first block
    uint8_t sector = 0;
};

// A freshly formatted disk that programs are saved onto one after another,
// as a 1541 saves them: each file's blocks ten sectors apart on a track (the
// time the C64 takes over one while the disk turns on), the tracks nearest
// the directory first, the directory's sectors three apart.
class D64Image {
public:
    // `name` (PETSCII, 16 characters at most) and `id` (2) head the directory.
    D64Image(std::string_view name, std::string_view id);

    // Saves a program file (PRG) under `name` (PETSCII; a name on the disk
    // already gets " 2", " 3", ... as petscii names unique_disk_name). Fails
    // and leaves the disk as it was when its blocks or a directory entry
    // aren't left, with the sentence saying which.
    [[nodiscard]] Result<DiskFile> add_program(std::string_view name, std::span<const uint8_t> bytes);

    [[nodiscard]] uint64_t blocks_free() const;
    [[nodiscard]] size_t entries_free() const { return d64_directory_entries - files_.size(); }
    [[nodiscard]] const std::vector<DiskFile>& files() const { return files_; }
    [[nodiscard]] const std::vector<uint8_t>& bytes() const { return image_; }

private:
    bool is_free(uint8_t track, uint8_t sector) const;
    void take(uint8_t track, uint8_t sector);
    uint8_t* sector_bytes(uint8_t track, uint8_t sector);
    // The next free sector of the track from `sector` on (wrapping), or
    // none (the track's count).
    uint8_t free_from(uint8_t track, uint8_t sector) const;
    // The sector `interleave` after `sector` on the track, as a 1541 counts.
    uint8_t step(uint8_t track, uint8_t sector, uint8_t interleave) const;

    std::vector<uint8_t> image_;
    std::vector<DiskFile> files_;
    uint8_t last_directory_sector_ = 1;
};

}  // namespace zentaril
