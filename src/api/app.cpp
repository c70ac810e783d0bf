#include "api/app.h"

#include <chrono>

#include <fmt/core.h>
#include <unistd.h>

#include "api/data_folder.h"

namespace zentaril_api {
namespace {

// One counter for the whole process, so that two application objects of one
// process never share a recovery name.
std::atomic<uint64_t> name_counter{0};

uint64_t unix_milliseconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

}  // namespace

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::string make_recovery_name(uint64_t unix_ms, uint64_t pid, uint64_t counter) {
    return fmt::format("{}-{}-{}", unix_ms, pid, counter);
}

App::App()
    : recovery_dir_(data_folder() / "recovery"),
      recovery_name_(make_recovery_name(unix_milliseconds_now(),
                                        static_cast<uint64_t>(::getpid()),
                                        name_counter.fetch_add(1))),
      document_(zentaril::Format::koala) {}

}  // namespace zentaril_api
