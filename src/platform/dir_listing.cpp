#include "platform/dir_listing.h"

namespace zentaril {

DirListing::DirListing(const std::filesystem::path& folder) {
    std::error_code error;
    it_ = std::filesystem::directory_iterator(folder, error);
    opened_ = !error;
    if (error) it_ = {};
}

std::optional<std::filesystem::directory_entry> next_dir_entry(DirListing& listing) {
    const std::filesystem::directory_iterator end;
    if (listing.started_ && listing.it_ != end) {
        std::error_code error;
        listing.it_.increment(error);
        if (error) listing.it_ = end;
    }
    listing.started_ = true;
    if (listing.it_ == end) return std::nullopt;
    return *listing.it_;
}

}  // namespace zentaril
