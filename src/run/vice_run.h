#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "run/run_error.h"
#include "run/vice_find.h"
#include "run/vice_monitor.h"

namespace zentaril {

// How the program came to run: loaded into a VICE that was running already,
// or by a VICE started for it.
struct RunHow {
    enum class Kind { monitor, launched };
    Kind kind = Kind::monitor;
    uint32_t pid = 0;  // launched only
};

struct RunOutcome {
    RunHow how;
    std::chrono::nanoseconds elapsed{0};
};

// "Monitor", or "Launched { pid: N }".
[[nodiscard]] std::string run_how_text(const RunHow& how);

// The waits of a run, shortened by tests.
struct ViceRunTimeouts {
    MonitorTimeouts monitor;
    std::chrono::milliseconds port_release{3000};  // for a VICE told to quit to let go of its port
    std::chrono::milliseconds port_poll{50};
};

// The folder the run programs are written to: "zentaril-run" in the user's
// runtime folder ($XDG_RUNTIME_DIR), else "zentaril-run-{uid}" in the
// temporary folder; made private to this user, and refused when it is
// anyone else's or a link.
[[nodiscard]] RunResult<std::filesystem::path> run_folder();

// Writes the program as "show-{pid}-{n}.prg" in the run folder, keeping this
// process's two programs before it, and makes VICE run it: a VICE of the
// same video standard listening on the launch's port loads it; one of the
// other standard is told to quit and a new one started, as when none
// listens. Two runs of one process never overlap.
[[nodiscard]] RunResult<RunOutcome> run_in_vice(const ViceLaunch& launch, std::span<const uint8_t> program,
                                                const ViceRunTimeouts& timeouts = {});

}  // namespace zentaril
