// The fuzz targets as one ordinary program, for the builds without
// libFuzzer: "replay <target> <path>..." hands each file named, or each
// file of each folder named, once to the target's LLVMFuzzerTestOneInput,
// as libFuzzer hands it over (a heap block of exactly the input's size, so
// that a read past its end is a finding of AddressSanitizer). The test run
// replays every target's corpus this way under the sanitizers, which keeps
// the targets building with the code and the corpora's inputs keeping the
// targets' promises. Each target's source is compiled with its entry points
// renamed (fuzz/CMakeLists.txt), so that all of them link into one program.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "replay_targets.h"

namespace {

bool read_file(const std::filesystem::path& path, std::vector<char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    const ReplayTarget* target = nullptr;
    if (argc >= 2) {
        const std::string_view name(argv[1]);
        for (const ReplayTarget& each : replay_targets)
            if (each.name == name) target = &each;
    }
    if (target == nullptr) {
        std::fprintf(stderr, "usage: %s <target> <file or folder>...; the targets are:", argv[0]);
        for (const ReplayTarget& each : replay_targets) std::fprintf(stderr, " %s", each.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    // The target's own arguments, as libFuzzer would have them, follow its name.
    char* const program = argv[0];
    --argc;
    ++argv;
    argv[0] = program;
    if (target->initialize != nullptr) target->initialize(&argc, &argv);
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path named(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(named, error)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(named, error))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else if (std::filesystem::is_regular_file(named, error)) {
            inputs.push_back(named);
        } else if (!error) {
            error = std::make_error_code(std::errc::no_such_file_or_directory);
        }
        if (error) {
            std::fprintf(stderr, "%s: couldn't read %s: %s\n", argv[0], argv[i], error.message().c_str());
            return 1;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "%s: no inputs to replay\n", argv[0]);
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    std::vector<char> bytes;
    for (const auto& path : inputs) {
        if (!read_file(path, bytes)) {
            std::fprintf(stderr, "%s: couldn't read %s\n", argv[0], path.c_str());
            return 1;
        }
        // A copy of exactly the input's size, not the reading buffer.
        const auto input = std::make_unique_for_overwrite<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), input.get());
        std::printf("%s\n", path.c_str());
        std::fflush(stdout);
        target->test_one_input(input.get(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
