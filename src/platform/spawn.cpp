#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace zentaril {
namespace {

// Owns the spawn records for the length of one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool actions_made = false;
    bool attributes_made = false;
    ~SpawnSetup() {
        if (actions_made) posix_spawn_file_actions_destroy(&actions);
        if (attributes_made) posix_spawnattr_destroy(&attributes);
    }
};

std::error_code code_of(int number) { return {number, std::system_category()}; }

}  // namespace

std::expected<int, std::error_code> spawn_detached(const std::filesystem::path& program,
                                                   const std::vector<std::string>& arguments,
                                                   const std::filesystem::path& folder) {
    SpawnSetup setup;
    if (int failure = posix_spawn_file_actions_init(&setup.actions)) return std::unexpected(code_of(failure));
    setup.actions_made = true;
    if (int failure = posix_spawnattr_init(&setup.attributes)) return std::unexpected(code_of(failure));
    setup.attributes_made = true;

    // The streams first, then every other descriptor closed, whatever flags
    // the rest of the program opened its files with.
    for (int stream = 0; stream < 3; ++stream) {
        const int mode = stream == 0 ? O_RDONLY : O_WRONLY;
        if (int failure = posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null", mode, 0))
            return std::unexpected(code_of(failure));
    }
    if (int failure = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3))
        return std::unexpected(code_of(failure));
    if (int failure = posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str()))
        return std::unexpected(code_of(failure));

    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    if (int failure = posix_spawnattr_setflags(&setup.attributes,
                                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))
        return std::unexpected(code_of(failure));

    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(program.string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (int failure = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ))
        return std::unexpected(code_of(failure));

    // Nobody waits for the program to end, so a thread of its own does,
    // collecting its exit status.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return int(pid);
}

}  // namespace zentaril
