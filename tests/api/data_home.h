#pragma once
// A data folder of the test's own: LOCALAPPDATA points at a fresh temporary
// folder while the object lives, so that nothing of the user's is read or
// written and every test starts without presets or recovery copies.
#include <cstdlib>
#include <optional>
#include <string>

#include "peer_tools.h"

namespace zentaril::testing {

struct DataHome {
    TempDir dir;
    std::optional<std::string> old;
    DataHome() {
        if (const char* was = std::getenv("LOCALAPPDATA")) old = was;
        ::setenv("LOCALAPPDATA", dir.path.c_str(), 1);
    }
    ~DataHome() {
        if (old) ::setenv("LOCALAPPDATA", old->c_str(), 1);
        else ::unsetenv("LOCALAPPDATA");
    }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;
    std::filesystem::path folder() const { return dir.path / "Zentaril"; }
    std::filesystem::path presets() const { return folder() / "presets.json"; }
    std::filesystem::path recovery() const { return folder() / "recovery"; }
};

}  // namespace zentaril::testing
