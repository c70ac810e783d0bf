#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace zentaril::testing_peer {

// Runs a real peer program (Python, Node) over `input` and returns what it
// printed, or nothing when the program is missing or fails.
inline bool peer_exists(const char* path) { return access(path, X_OK) == 0; }

inline std::string temp_file_with(const std::string& content, const char* suffix) {
    std::string name = "/tmp/zentaril_peer_XXXXXX";
    name += suffix;
    const int fd = mkstemps(name.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
    if (fd < 0) return {};
    close(fd);
    std::ofstream(name, std::ios::binary) << content;
    return name;
}

inline std::optional<std::string> run_peer(const std::string& program, const std::string& script,
                                           const char* script_suffix, const std::string& input) {
    const std::string script_file = temp_file_with(script, script_suffix);
    const std::string input_file = temp_file_with(input, ".json");
    if (script_file.empty() || input_file.empty()) return std::nullopt;
    const std::string command = program + " " + script_file + " < " + input_file;
    FILE* pipe = popen(command.c_str(), "r");
    std::optional<std::string> out;
    if (pipe) {
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
        if (pclose(pipe) == 0) out = std::move(text);
    }
    std::remove(script_file.c_str());
    std::remove(input_file.c_str());
    return out;
}

}  // namespace zentaril::testing_peer
