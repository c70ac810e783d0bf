#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/prg/emulator.h"
#include "core/result.h"

namespace zentaril {

// The raster time of one viewer program: CPU cycles a phi2 cycle of the
// machine it runs on (1, 20 for the SuperCPU, 47 or 63 for the turbo 6510),
// the clock as shown, a PAL and an NTSC frame in those CPU cycles, whether
// no time is left on either standard, and how the figures were made.
struct Usage {
    uint64_t per_phi2 = 1;
    std::string clock;
    UsageCycles pal;
    UsageCycles ntsc;
    bool whole = false;
    std::string how;

    friend bool operator==(const Usage&, const Usage&) = default;
};

// Measures a 1 MHz viewer on the PAL and the NTSC model. `text` is the
// viewer's own description of its kernel; the how text adds how the counts
// were made. Fails with the model's error (an image it refuses, an opcode it
// cannot decode).
[[nodiscard]] Result<Usage> measure_usage(std::span<const uint8_t> prg, std::string_view text);

// The SuperCPU viewer's fixed figures.
[[nodiscard]] Usage scpu_usage_note();

// {"clock", "how", "ntsc", "pal", "per_phi2", "whole"}, the cycles as
// {"frame", "kernel", "left", "vic"}; fails with the JSON writer's message
// when a text is not UTF-8.
[[nodiscard]] Result<nlohmann::json> usage_to_json(const Usage& usage);

}  // namespace zentaril
