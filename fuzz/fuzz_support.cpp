#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <zlib.h>

namespace zentaril_fuzz {

MemoryFile::MemoryFile(std::span<const uint8_t> bytes) {
    fd_ = ::memfd_create("zentaril-fuzz", MFD_CLOEXEC);
    if (fd_ < 0) std::abort();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::abort();
        done += size_t(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() { ::close(fd_); }

std::vector<uint8_t> with_png_checksums(std::span<const uint8_t> bytes) {
    static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> out(bytes.begin(), bytes.end());
    if (out.size() < 8 || std::memcmp(out.data(), signature, 8) != 0) return out;
    size_t at = 8;
    while (at + 12 <= out.size()) {
        const uint32_t length = uint32_t(out[at]) << 24 | uint32_t(out[at + 1]) << 16 |
                                uint32_t(out[at + 2]) << 8 | out[at + 3];
        if (length > out.size() - at - 12) break;
        const uint32_t crc = uint32_t(::crc32(0, out.data() + at + 4, uInt(length + 4)));
        uint8_t* end = out.data() + at + 8 + length;
        end[0] = uint8_t(crc >> 24);
        end[1] = uint8_t(crc >> 16);
        end[2] = uint8_t(crc >> 8);
        end[3] = uint8_t(crc);
        at += 12 + size_t(length);
    }
    return out;
}

}  // namespace zentaril_fuzz
