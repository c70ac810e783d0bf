#pragma once
#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "python_peer.h"

namespace zentaril::test {

// The Python that has Pillow and numpy; another python3 may come first on
// PATH.
inline const char* peer_python = "/usr/bin/python3";

inline std::filesystem::path peer_script(const std::string& name) {
    return std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/core/convert/peers" / name;
}

// A fresh folder for one test's files, of this process alone: the same test
// may run at the same time in another build tree.
inline std::filesystem::path scratch_dir(const std::string& name) {
    auto dir = std::filesystem::path(::testing::TempDir()) /
               ("zentaril_" + name + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Removes a scratch folder when the test ends.
struct RemoveAtEnd {
    std::filesystem::path dir;
    ~RemoveAtEnd() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

template <typename T>
void write_raw(const std::filesystem::path& path, std::span<const T> data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size_bytes()));
}

template <typename T>
std::vector<T> read_raw(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const auto size = size_t(in.tellg());
    std::vector<T> data(size / sizeof(T));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size() * sizeof(T)));
    return data;
}

// Runs a command and gives its standard output and exit status.
struct Run {
    std::string output;
    int status = -1;
};

inline Run run_command(const std::string& command) {
    Run run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) run.output.append(buf.data(), n);
    run.status = pclose(pipe);
    return run;
}

// Asked once a program.
inline bool have_peer_python() {
    static const bool found = testing::python_imports({"numpy", "PIL.Image"});
    return found;
}

// Runs a peer script of the tests with its arguments in this program's one
// Python (python_peer.h): its standard output and wait status.
inline Run run_peer(const std::filesystem::path& script, std::vector<std::string> args,
                    const testing::PythonIo& io = {}) {
    args.insert(args.begin(), script.string());
    testing::PythonRun run = testing::run_python(args, io);
    return Run{std::move(run.output), run.status};
}

// The unoptimised sanitizer build runs the heaviest checks (whole
// conversions against peers and across thread counts) on fewer cases; the
// optimised build runs them all.
#ifdef NDEBUG
inline constexpr bool all_cases = true;
#else
inline constexpr bool all_cases = false;
#endif

// Runs `work` with one thread and with every thread and gives both results.
template <typename F>
auto at_one_and_many_threads(F&& work) {
    decltype(work()) one;
    {
        tbb::global_control only(tbb::global_control::max_allowed_parallelism, 1);
        one = work();
    }
    auto many = work();
    return std::pair{std::move(one), std::move(many)};
}

}  // namespace zentaril::test
