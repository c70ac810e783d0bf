#pragma once
// The fuzz targets that the replay program holds (replay_main.cpp), whose
// table the build writes out from the *_fuzz.cpp files there are.
#include <cstddef>
#include <cstdint>
#include <span>

struct ReplayTarget {
    const char* name;
    int (*test_one_input)(const uint8_t* data, size_t size);
    // A target may set itself up once before its first input; null when it does not.
    int (*initialize)(int* argc, char*** argv);
};

extern const std::span<const ReplayTarget> replay_targets;
