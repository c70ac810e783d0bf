#include "api/app.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/core.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include "api/data_folder.h"
#include "api/session_copy.h"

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

// Starts every thread of the pool the commands share, once a process. The
// pool makes its threads the first time work asks for them, each with its
// stack, and keeps them; a thread it can't make then, when a large picture
// has taken the memory, fails the command that asked ("pthread_create has
// failed"), or ends the process when a pool thread was making it. Made here,
// before any picture, they are there for every command after.
void start_pool_threads() {
    static std::once_flag started;
    std::call_once(started, [] {
        const int threads = tbb::this_task_arena::max_concurrency();
        std::atomic<int> arrived{0};
        // Each index waits a moment for the others, so that the pool hands
        // them to as many threads rather than one thread running them all.
        // The moment is one for all of them: where fewer threads may run
        // (a limit set before), the indices the same thread runs in turn
        // wait no longer together.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        tbb::parallel_for(
            0, threads,
            [&](int) {
                arrived.fetch_add(1);
                while (arrived.load() < threads && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
            },
            tbb::simple_partitioner());
    });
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
      document_(zentaril::Format::koala) {
    start_pool_threads();
}

App::~App() {
    // A run that ends cleanly leaves no lock file behind. It is deleted
    // while still held: a run that opened it meanwhile finds, once it has
    // the lock, that the name no longer leads to its file and takes the
    // name anew (take_lock_file).
    if (*lock_recovery_lock()) {
        std::error_code ignored;
        std::filesystem::remove(recovery_lock_path(*this, recovery_name_), ignored);
    }
}

}  // namespace zentaril_api
