#include "run/vice_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/core.h>

#include "core/utf8.h"
#include "platform/os_error.h"
#include "platform/private_folder.h"
#include "run/vice_launch.h"

namespace zentaril {
namespace fs = std::filesystem;
namespace {

std::atomic<uint32_t> run_counter{0};
std::mutex run_mutex;

// The number in a program's name after the prefix, up to its first dot; a
// leading "+" is taken as the system's number reader takes it.
std::optional<uint32_t> run_number(std::string_view rest) {
    rest = rest.substr(0, rest.find('.'));
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return uint32_t(value);
}

// Deletes this process's programs older than the two before run n.
void clear_old_programs(const fs::path& folder, std::string_view prefix, uint32_t n) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = repair_utf8(it->path().filename().string());
        if (!name.starts_with(prefix)) continue;
        const auto number = run_number(std::string_view(name).substr(prefix.size()));
        if (number && uint32_t(*number + 2) < n) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

// Writes the program without following a link planted in its place.
RunResult<void> write_program(const fs::path& path, std::span<const uint8_t> bytes) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return std::unexpected(RunError::io(last_os_error()));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            const std::error_code code = wrote < 0 ? last_os_error() : std::make_error_code(std::errc::io_error);
            ::close(descriptor);
            return std::unexpected(RunError::io(code));
        }
        done += size_t(wrote);
    }
    if (::close(descriptor) != 0) return std::unexpected(RunError::io(last_os_error()));
    return {};
}

// A VICE told to quit may hold its port a little longer; a new one could not
// listen there until it lets go.
void wait_for_port_release(uint16_t port, const ViceRunTimeouts& timeouts) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto probe = TcpStream::connect_ipv4(loopback_ipv4, port, std::chrono::milliseconds(100));
        if (!probe) return;
        probe->close();
        if (std::chrono::steady_clock::now() - start >= timeouts.port_release) return;
        std::this_thread::sleep_for(timeouts.port_poll);
    }
}

}  // namespace

std::string run_how_text(const RunHow& how) {
    return how.kind == RunHow::Kind::monitor ? std::string("Monitor") : fmt::format("Launched {{ pid: {} }}", how.pid);
}

RunResult<fs::path> run_folder() {
    fs::path folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        folder = fs::path(runtime) / "zentaril-run";
    } else {
        std::error_code error;
        const fs::path temporary = fs::temp_directory_path(error);
        if (error) return std::unexpected(RunError::io(error));
        folder = temporary / fmt::format("zentaril-run-{}", ::geteuid());
    }
    if (const std::error_code error = make_private_folders(folder)) return std::unexpected(RunError::io(error));
    // Whatever was there before: only a real folder of this user's that no
    // one else may enter takes the programs VICE is told to run.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(RunError::io(last_os_error()));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return std::unexpected(RunError::io(std::make_error_code(std::errc::permission_denied)));
    return folder;
}

RunResult<RunOutcome> run_in_vice(const ViceLaunch& launch, std::span<const uint8_t> program,
                                  const ViceRunTimeouts& timeouts) {
    const std::lock_guard one_run_at_a_time(run_mutex);
    const auto start = std::chrono::steady_clock::now();
    const auto finish = [&](RunHow how) {
        return RunOutcome{how, std::max(std::chrono::steady_clock::now() - start, std::chrono::nanoseconds(0))};
    };

    auto folder = run_folder();
    if (!folder) return std::unexpected(folder.error());
    const uint32_t n = run_counter.fetch_add(1);
    const std::string prefix = fmt::format("{}-{}-", "show", ::getpid());
    clear_old_programs(*folder, prefix, n);
    const fs::path file = *folder / fmt::format("{}{}.{}", prefix, n, "prg");
    if (auto written = write_program(file, program); !written) return std::unexpected(written.error());

    if (auto monitor = probe_monitor(launch.port, timeouts.monitor)) {
        const uint64_t wanted = launch.ntsc ? 2 : 1;
        const auto standard = monitor_resource_int(*monitor, "MachineVideoStandard");
        if (!standard || *standard == wanted) {
            if (auto loaded = monitor_autostart(*monitor, file, 1); !loaded) return std::unexpected(loaded.error());
            if (auto resumed = monitor_exit(*monitor); !resumed) return std::unexpected(resumed.error());
            return finish({RunHow::Kind::monitor, 0});
        }
        (void)monitor_quit(*monitor);
        monitor->stream.close();
        wait_for_port_release(launch.port, timeouts);
    }

    auto pid = launch_vice(launch, file);
    if (!pid) return std::unexpected(pid.error());
    return finish({RunHow::Kind::launched, *pid});
}

}  // namespace zentaril
