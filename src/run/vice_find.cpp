#include "run/vice_find.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/core.h>

namespace zentaril {
namespace fs = std::filesystem;
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string lowered_ascii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    return lower;
}

// A regular file (links followed) this process may execute.
bool is_program(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

// Owned by the administrator or by this user, and writable by nobody else:
// a program found there can't have been planted by another user.
bool nobody_else_writes(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool trusted_install(const fs::path& program) {
    return nobody_else_writes(program) && nobody_else_writes(program.parent_path());
}

std::optional<fs::path> in_folder(const fs::path& folder, std::string_view name) {
    if (fs::path own = folder / name; is_program(own)) return own;
    if (fs::path bin = folder / "bin" / name; is_program(bin)) return bin;
    return std::nullopt;
}

// The "vice" subfolders of the roots, newest first; equal versions keep the
// order of their roots and, within a root, a sorted listing's order.
std::vector<fs::path> vice_folders(const std::vector<fs::path>& roots) {
    std::vector<fs::path> found;
    for (const fs::path& root : roots) {
        std::error_code error;
        std::vector<fs::path> listed;
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            std::error_code kind_error;
            if (!it->is_directory(kind_error) || kind_error) continue;
            if (lowered_ascii(it->path().filename().string()).find("vice") == std::string::npos) continue;
            listed.push_back(it->path());
        }
        // A directory listing comes in no set order here; sorting it makes the
        // choice between two equal versions the same on every run.
        std::sort(listed.begin(), listed.end());
        found.insert(found.end(), listed.begin(), listed.end());
    }
    std::stable_sort(found.begin(), found.end(), compare_vice_versions);
    return found;
}

}  // namespace

std::string_view vice_exe_name(bool scpu) { return scpu ? "xscpu64" : "x64sc"; }

std::string exe_stem(const fs::path& exe) {
    std::string name = exe.filename().string();
    if (name.size() > 4 && lowered_ascii(name.substr(name.size() - 4)) == ".exe") name.resize(name.size() - 4);
    return name;
}

std::vector<uint32_t> folder_version(std::string_view name) {
    const std::string lower = lowered_ascii(name);
    std::string_view rest = lower;
    if (const size_t at = rest.find("vice"); at != std::string_view::npos) rest.remove_prefix(at + 4);
    const size_t start = rest.find_first_of("0123456789");
    if (start == std::string_view::npos) return {};
    rest.remove_prefix(start);
    rest = rest.substr(0, rest.find_first_not_of("0123456789."));

    std::vector<uint32_t> version;
    while (!rest.empty()) {
        const size_t dot = rest.find('.');
        const std::string_view piece = rest.substr(0, dot);
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        if (piece.empty()) continue;
        uint64_t value = 0;
        bool fits = true;
        for (char digit : piece) {
            value = value * 10 + uint64_t(digit - '0');
            if (value > UINT32_MAX) {
                fits = false;
                break;
            }
        }
        if (fits) version.push_back(uint32_t(value));
    }
    return version;
}

bool compare_vice_versions(const fs::path& a, const fs::path& b) {
    const auto va = folder_version(a.filename().string());
    const auto vb = folder_version(b.filename().string());
    for (size_t i = 0; i < va.size() && i < vb.size(); ++i)
        if (va[i] != vb[i]) return va[i] > vb[i];
    return va.size() > vb.size();
}

std::optional<fs::path> vice_candidate(bool scpu, std::string_view exe_name, const fs::path& place) {
    struct stat info {};
    if (::stat(place.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return in_folder(place, exe_name);
    if (!scpu) return is_program(place) ? std::optional(place) : std::nullopt;
    // The SuperCPU emulator sits beside the plain one, so a setting that
    // names x64sc still finds it.
    if (lowered_ascii(place.filename().string()) == lowered_ascii(exe_name))
        return is_program(place) ? std::optional(place) : std::nullopt;
    if (!place.has_parent_path()) return std::nullopt;
    fs::path beside = place.parent_path() / exe_name;
    return is_program(beside) ? std::optional(beside) : std::nullopt;
}

ViceSearchPlaces system_vice_places() {
    ViceSearchPlaces places;
    if (const char* value = std::getenv("ZENTARIL_VICE")) places.environment = value;
    if (const char* value = std::getenv("PATH")) places.path_variable = value;
    places.install_bins = {"/usr/local/bin", "/usr/bin"};
    places.install_roots = {"/opt"};
    return places;
}

std::optional<fs::path> find_vice_in(bool scpu, const std::optional<fs::path>& configured,
                                     const ViceSearchPlaces& places) {
    const std::string_view name = vice_exe_name(scpu);
    if (configured && !configured->empty())
        if (auto found = vice_candidate(scpu, name, *configured)) return found;
    if (places.environment && !places.environment->empty())
        if (auto found = vice_candidate(scpu, name, fs::path(*places.environment))) return found;

    std::string_view rest = places.path_variable;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (entry.empty()) continue;
        if (fs::path own = fs::path(entry) / name; is_program(own)) return own;
    }

    for (const fs::path& folder : places.install_bins)
        if (fs::path own = folder / name; is_program(own) && trusted_install(own)) return own;
    for (const fs::path& folder : vice_folders(places.install_roots))
        if (auto found = vice_candidate(scpu, name, folder); found && trusted_install(*found)) return found;
    return std::nullopt;
}

std::optional<fs::path> find_vice(bool scpu, const std::optional<fs::path>& configured) {
    return find_vice_in(scpu, configured, system_vice_places());
}

RunResult<ViceLaunch> locate_vice_in(bool scpu, const std::optional<fs::path>& configured,
                                     const ViceSearchPlaces& places) {
    auto found = find_vice_in(scpu, configured, places);
    if (!found)
        return std::unexpected(RunError::message(
            fmt::format("{} wasn't found: set VICE's path in the settings, or put {} on the PATH",
                        scpu ? "VICE's SuperCPU emulator (xscpu64)" : "VICE (x64sc)", vice_exe_name(scpu))));
    return ViceLaunch{*found, uint16_t(vice_monitor_port + (scpu ? 1 : 0)), false, scpu};
}

RunResult<ViceLaunch> locate_vice(bool scpu, const std::optional<fs::path>& configured) {
    return locate_vice_in(scpu, configured, system_vice_places());
}

}  // namespace zentaril
