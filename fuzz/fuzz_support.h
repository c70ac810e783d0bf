#pragma once
// What several fuzz targets share: the input as a file, for readers that
// take a path, and PNG chunks made whole again, so that the fuzzer's
// changes reach past the checksums into what the chunks hold.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace zentaril_fuzz {

// A file in memory that holds the bytes, closed when this goes.
class MemoryFile {
public:
    explicit MemoryFile(std::span<const uint8_t> bytes);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    // A path that names the file for open(2) and stat(2).
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// The bytes with the checksum of every whole chunk recomputed, when they
// begin with the PNG signature; otherwise unchanged.
[[nodiscard]] std::vector<uint8_t> with_png_checksums(std::span<const uint8_t> bytes);

}  // namespace zentaril_fuzz
