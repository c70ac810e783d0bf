#pragma once
// Runs the numpy model of the video signal (peers/signal_model.py) with one
// JSON request and gives back its JSON answer.
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/crt/vic_timing.h"
#include "python_peer.h"

namespace zentaril::testing {

// Asked once a program.
inline bool have_numpy() {
    static const bool found = python_imports({"numpy"});
    return found;
}

inline nlohmann::json run_signal_model(const nlohmann::json& request) {
    static int counter = 0;
    const auto input = std::filesystem::temp_directory_path() /
                       ("zentaril_crt_" + std::to_string(::getpid()) + "_" +
                        std::to_string(counter++) + ".json");
    std::ofstream(input) << request.dump();
    const PythonRun run = run_python({std::string(ZENTARIL_SOURCE_DIR) + "/tests/core/crt/peers/signal_model.py"},
                                     PythonIo().reading(input));
    std::filesystem::remove(input);
    return nlohmann::json::parse(run.output, nullptr, false);
}

inline nlohmann::json timing_json(const VicTiming& t) {
    return {{"screen_w", t.screen_w},
            {"screen_h", t.screen_h},
            {"top_raster", t.top_raster},
            {"total_lines", t.total_lines},
            {"x0", t.x0},
            {"fsc_mhz", t.fsc_mhz},
            {"sample_rate_mhz", t.sample_rate_mhz},
            {"samples_per_pixel", t.samples_per_pixel},
            {"half_samples_per_pixel", t.half_samples_per_pixel},
            {"samples_per_line", t.samples_per_line},
            {"cycles_per_line", t.cycles_per_line},
            {"notch_half_band_mhz", t.notch_half_band_mhz},
            {"chroma_band_mhz", t.chroma_band_mhz}};
}

}  // namespace zentaril::testing
