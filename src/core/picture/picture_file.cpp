#include "core/picture/picture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace zentaril {
namespace {

class PictureFileCategory final : public std::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override { return "picture file"; }
    [[nodiscard]] std::string message(int value) const override {
        switch (PictureFileError(value)) {
            case PictureFileError::not_regular:
                return "it isn't a file that holds a picture (it is a folder, a device or a pipe)";
            case PictureFileError::too_large:
                return "it is larger than 512 MiB, more than any picture Zentaril can read";
        }
        return "it can't be read as a picture file";
    }
};

std::error_code system_error(int number) { return {number, std::system_category()}; }

// Closes the descriptor on every way out.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

const std::error_category& picture_file_category() {
    static const PictureFileCategory category;
    return category;
}

std::error_code make_error_code(PictureFileError error) {
    return {int(error), picture_file_category()};
}

std::expected<std::vector<uint8_t>, std::error_code> read_regular_file(
    const std::filesystem::path& path, uint64_t limit) {
    // A first look without opening: opening some devices has effects of
    // its own, and a pipe's opener may wait for a writer.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(system_error(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(make_error_code(PictureFileError::not_regular));
    if (uint64_t(info.st_size) > limit)
        return std::unexpected(make_error_code(PictureFileError::too_large));

    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.fd < 0) return std::unexpected(system_error(errno));
    if (::fstat(file.fd, &info) != 0) return std::unexpected(system_error(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(make_error_code(PictureFileError::not_regular));
    if (uint64_t(info.st_size) > limit)
        return std::unexpected(make_error_code(PictureFileError::too_large));

    std::vector<uint8_t> bytes(size_t(info.st_size));
    size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // The file may have grown since it was measured: read on in
            // steps, but never past the limit.
            if (bytes.size() > limit) break;
            const size_t grown = std::min<uint64_t>(limit + 1, uint64_t(bytes.size()) + (1u << 16));
            bytes.resize(grown);
        }
        const ssize_t n = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error(errno));
        }
        if (n == 0) break;
        filled += size_t(n);
    }
    if (filled > limit) return std::unexpected(make_error_code(PictureFileError::too_large));
    bytes.resize(filled);
    return bytes;
}

}  // namespace zentaril
