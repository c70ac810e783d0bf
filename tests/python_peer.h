#pragma once
// The tests' Python scripts, run by one Python a test program: starting
// /usr/bin/python3 and importing numpy costs more than most of the scripts
// themselves, and a program runs them dozens of times. tests/python_peer.py
// keeps numpy imported and runs each request in a child of its own, which
// exits with the status the script would have given on a command line.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace zentaril::testing {

// Where a script's standard streams go: its standard input from `input`
// (else the program's own), its standard output to `output` (else into the
// answer), and its standard error.
struct PythonIo {
    enum class Errors { inherit, in_output, discard };
    std::filesystem::path input;
    std::filesystem::path output;
    Errors errors = Errors::inherit;

    PythonIo& reading(std::filesystem::path path) { return input = std::move(path), *this; }
    PythonIo& writing(std::filesystem::path path) { return output = std::move(path), *this; }
    PythonIo& errors_in_output() { return errors = Errors::in_output, *this; }
    PythonIo& errors_discarded() { return errors = Errors::discard, *this; }
};

// A script's run: its standard output (when not sent to a file) and its wait
// status, as std::system gives it (0 when it exited with 0). When the Python
// itself fails (not started, died, no answer in time, an answer not
// understood) the test fails with the reason and the status is -1.
struct PythonRun {
    std::string output;
    int status = -1;
};

class PythonPeer {
public:
    // The program's own: tests/python_peer.py, with the longest a script may
    // take before the test that asked fails.
    static PythonPeer& instance() {
        static PythonPeer peer(std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/python_peer.py",
                               std::chrono::seconds(300));
        return peer;
    }

    // A peer of its own (the program's tests of this class use a stand-in).
    PythonPeer(std::filesystem::path server, std::chrono::milliseconds answer_limit)
        : server_(std::move(server)), answer_limit_(answer_limit) {}

    PythonRun run(const std::vector<std::string>& argv, const PythonIo& io) {
        nlohmann::json request = {{"argv", argv}, {"cwd", std::filesystem::current_path().string()}};
        request["stdin"] = io.input.empty() ? nlohmann::json() : nlohmann::json(io.input.string());
        request["stdout"] = io.output.empty() ? nlohmann::json() : nlohmann::json(io.output.string());
        request["stderr"] = io.errors == PythonIo::Errors::in_output ? "stdout"
                            : io.errors == PythonIo::Errors::discard ? "discard"
                                                                     : "inherit";
        return ask(request, argv_text(argv));
    }

    // Whether the modules import (the status of `python3 -c "import ..."`);
    // they stay imported for the scripts after.
    PythonRun import(const std::vector<std::string>& modules) {
        return ask({{"import", modules}}, "the import of " + argv_text(modules));
    }

    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    ~PythonPeer() { close_peer(); }

private:
    PythonRun ask(const nlohmann::json& request, const std::string& what) {
        std::lock_guard lock(mutex_);
        std::string failure;
        if (socket_ < 0 && !start(failure)) return failed(failure);
        const std::string line = request.dump() + "\n";
        for (size_t sent = 0; sent < line.size();) {
            const ssize_t n = ::send(socket_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return stop("The Python peer could not be sent the request: it has exited.");
            sent += size_t(n);
        }
        // "<status> <length>\n" and the output's bytes.
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + answer_limit_;
        size_t header = std::string::npos;
        long long status = 0, length = -1;
        while (true) {
            if (header == std::string::npos && (header = answer.find('\n')) != std::string::npos) {
                const std::string head = answer.substr(0, header);
                char* end = nullptr;
                status = std::strtoll(head.c_str(), &end, 10);
                if (end == head.c_str() || *end != ' ')
                    return stop("The Python peer's answer was not understood: \"" + head.substr(0, 80) + "\".");
                const char* digits = end + 1;
                length = std::strtoll(digits, &end, 10);
                if (end == digits || *end != '\0' || length < 0)
                    return stop("The Python peer's answer was not understood: \"" + head.substr(0, 80) + "\".");
            }
            if (header != std::string::npos && answer.size() >= header + 1 + size_t(length)) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return stop(fmt::format("The Python peer gave no answer in {:g} seconds to {}.",
                                        std::chrono::duration<double>(answer_limit_).count(), what));
            pollfd p{socket_, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            char buf[65536];
            const ssize_t n = ::recv(socket_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                return stop("The Python peer died before it answered " + what + ".");
            answer.append(buf, size_t(n));
        }
        if (answer.size() != header + 1 + size_t(length))
            return stop("The Python peer's answer was longer than it said.");
        return PythonRun{answer.substr(header + 1), int(status)};
    }


    static std::string argv_text(const std::vector<std::string>& argv) {
        std::string text;
        for (const auto& a : argv) text += (text.empty() ? "" : " ") + (a.size() > 120 ? a.substr(0, 120) + "…" : a);
        return "\"" + text + "\"";
    }

    static PythonRun failed(const std::string& reason) {
        ADD_FAILURE() << reason;
        return PythonRun{};
    }

    // Ends the peer after a failure: the next request starts a fresh one.
    PythonRun stop(const std::string& reason) {
        close_peer();
        return failed(reason);
    }

    bool start(std::string& failure) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            failure = "The Python peer's socket could not be made.";
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
        std::vector<std::string> args = {"/usr/bin/python3", server_.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pair[1]);
        if (spawned != 0) {
            ::close(pair[0]);
            pid_ = -1;
            failure = "The Python peer (/usr/bin/python3) could not be started.";
            return false;
        }
        socket_ = pair[0];
        return true;
    }

    void close_peer() {
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        if (pid_ > 0) {
            // It ends on the closed socket; one that hangs is ended here.
            int status;
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        pid_ = -1;
    }

    std::filesystem::path server_;
    std::chrono::milliseconds answer_limit_;
    std::mutex mutex_;
    int socket_ = -1;
    pid_t pid_ = -1;
};

// Runs `/usr/bin/python3 argv...` as one of this program's peer requests.
inline PythonRun run_python(const std::vector<std::string>& argv, const PythonIo& io = {}) {
    return PythonPeer::instance().run(argv, io);
}

// Whether this program's Python imports the modules, which its scripts
// then find imported.
inline bool python_imports(const std::vector<std::string>& modules) {
    return access("/usr/bin/python3", X_OK) == 0 && PythonPeer::instance().import(modules).status == 0;
}

// The words of arguments written as for a shell: split at spaces, where
// single quotes keep a word's spaces.
inline std::vector<std::string> shell_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : text) {
        if (c == '\'') {
            quoted = !quoted;
            in_word = true;
        } else if (c == ' ' && !quoted) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

// Runs `/usr/bin/python3 argv...` as run() runs a command line: its standard
// error joins its standard output, which goes to `output` when given, else
// to this program's own. Its wait status.
inline int run_python_status(const std::vector<std::string>& argv, const std::filesystem::path& output = {}) {
    const PythonRun run = run_python(argv, PythonIo().writing(output).errors_in_output());
    std::fwrite(run.output.data(), 1, run.output.size(), stdout);
    return run.status;
}

}  // namespace zentaril::testing
