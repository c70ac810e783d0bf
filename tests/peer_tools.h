#pragma once
// Helpers for the tests that hand generated code to real assemblers.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace zentaril::testing {

inline bool have_program(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
    return false;
}

// A fresh folder under the system's temporary folder, removed with the object.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zentaril-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command line (the paths in it are our own temporary ones);
// its exit status, 0 on success.
inline int run(const std::string& command) { return std::system((command + " 2>&1").c_str()); }

// What `pngcheck -v` says of a PNG file, and whether it accepted it.
struct PngcheckLog {
    bool accepted = false;
    std::string text;
};
inline PngcheckLog pngcheck(const std::filesystem::path& png) {
    const auto log = png.parent_path() / (png.filename().string() + ".pngcheck.txt");
    PngcheckLog out;
    out.accepted = run("pngcheck -v '" + png.string() + "' > '" + log.string() + "'") == 0;
    out.text = read_text(log);
    return out;
}

}  // namespace zentaril::testing
