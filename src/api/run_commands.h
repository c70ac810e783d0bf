#pragma once
#include <cstdint>
#include <vector>

#include "api/app.h"
#include "api/reply.h"
#include "core/result.h"

namespace zentaril_api {

// The commands that run the picture's C64 program elsewhere.

// True when the picture is made for a SuperCPU ("koalascpu").
[[nodiscard]] bool needs_supercpu(App& app);

// The picture's ready-to-run program, as the "prg" export makes it.
[[nodiscard]] zentaril::Result<std::vector<uint8_t>> build_run_program(App& app);

// {vice}: the x64sc found, or null.
[[nodiscard]] CommandResult vice_find_command(const Json& args);

// Builds the program and runs it in VICE: {how, machine, ms, vice}.
[[nodiscard]] CommandResult run_vice_command(App& app, const Json& args);

// The device's information with its "turbo_control" setting.
[[nodiscard]] CommandResult ultimate_info_command(const Json& args);

// Sends the program to the device and starts it: {ms}.
[[nodiscard]] CommandResult run_ultimate_command(App& app, const Json& args);

}  // namespace zentaril_api
