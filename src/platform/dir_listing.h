#pragma once
#include <filesystem>
#include <optional>

namespace zentaril {

// The entries of one folder, read one at a time. A folder that can't be
// listed has no entries; an entry that can't be read is skipped; the
// listing ends at the first failure to read on, never with an error. "."
// and ".." are never given.
class DirListing {
public:
    explicit DirListing(const std::filesystem::path& folder);

    // True when the folder could be opened for listing.
    [[nodiscard]] bool opened() const { return opened_; }

private:
    friend std::optional<std::filesystem::directory_entry> next_dir_entry(DirListing& listing);
    std::filesystem::directory_iterator it_;
    bool opened_ = false;
    bool started_ = false;
};

// The next entry, or none at the end (and on every call after it).
[[nodiscard]] std::optional<std::filesystem::directory_entry> next_dir_entry(DirListing& listing);

}  // namespace zentaril
