#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_error.h"

namespace zentaril {

// How VICE is to be started for one run.
struct ViceLaunch {
    std::filesystem::path exe;  // the emulator found
    uint16_t port = 6564;       // its binary monitor: 6564, or 6565 for the SuperCPU emulator
    bool ntsc = false;          // set by the run command, never by the search
    bool scpu = false;          // the SuperCPU emulator is used
};

inline constexpr uint16_t vice_monitor_port = 6564;

// The emulator's file name: "x64sc", or "xscpu64" for SuperCPU pictures.
[[nodiscard]] std::string_view vice_exe_name(bool scpu);

// The executable's name without an ".exe" ending.
[[nodiscard]] std::string exe_stem(const std::filesystem::path& exe);

// The version numbers in a folder's name, read after its first "vice" (any
// case): the first run of digits and dots, split at the dots, pieces that do
// not fit 32 bits left out. "GTK3VICE-3.9-win64" gives [3, 9]; "vice" none.
[[nodiscard]] std::vector<uint32_t> folder_version(std::string_view name);

// True when folder `a` is to be tried before `b`: the higher version first,
// a longer version before its own prefix, folders without a number last.
[[nodiscard]] bool compare_vice_versions(const std::filesystem::path& a, const std::filesystem::path& b);

// What one place yields for the emulator `exe_name`: a folder (or a path
// that isn't there) gives the emulator in it or in its "bin"; a file is
// taken itself for x64sc, and for xscpu64 only when it is named so (any
// case), else the xscpu64 beside it. A yielded path is a regular file that
// may be executed.
[[nodiscard]] std::optional<std::filesystem::path> vice_candidate(bool scpu, std::string_view exe_name,
                                                                   const std::filesystem::path& place);

// Where the search looks, besides the user's own setting: the environment
// variable ZENTARIL_VICE, the PATH, and the folders VICE is installed in.
struct ViceSearchPlaces {
    std::optional<std::string> environment;             // ZENTARIL_VICE
    std::string path_variable;                          // PATH
    std::vector<std::filesystem::path> install_bins;    // folders holding the emulators themselves
    std::vector<std::filesystem::path> install_roots;   // folders whose "vice" subfolders are tried
};

// The places of this process: its environment, /usr/local/bin and /usr/bin,
// and the "vice" folders under /opt.
[[nodiscard]] ViceSearchPlaces system_vice_places();

// The search, in order: the configured path, ZENTARIL_VICE, each PATH entry
// (the emulator's own name only), then the installation folders, the
// "vice" subfolders newest version first. Empty settings and PATH entries
// are skipped: they would mean the current folder, which is no place to
// pick a program to run from. Installation folders count only when no
// other user can write to them.
[[nodiscard]] std::optional<std::filesystem::path> find_vice_in(bool scpu,
                                                                const std::optional<std::filesystem::path>& configured,
                                                                const ViceSearchPlaces& places);
[[nodiscard]] std::optional<std::filesystem::path> find_vice(bool scpu,
                                                             const std::optional<std::filesystem::path>& configured);

// The launch settings of the emulator found, or the message naming the
// missing one.
[[nodiscard]] RunResult<ViceLaunch> locate_vice_in(bool scpu, const std::optional<std::filesystem::path>& configured,
                                                   const ViceSearchPlaces& places);
[[nodiscard]] RunResult<ViceLaunch> locate_vice(bool scpu, const std::optional<std::filesystem::path>& configured);

}  // namespace zentaril
