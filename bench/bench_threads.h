#pragma once

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <cstddef>
#include <cstdint>

namespace zentaril::bench {

// Limits the pool to `n` threads while the returned control lives; 0 (or
// less) leaves every core to it.
inline tbb::global_control thread_limit(int64_t n) {
    return tbb::global_control(tbb::global_control::max_allowed_parallelism,
                               n > 0 ? size_t(n) : size_t(tbb::this_task_arena::max_concurrency()));
}

// The same for the benchmarks whose first argument is the thread count.
inline tbb::global_control bench_threads(const benchmark::State& state) { return thread_limit(state.range(0)); }

}  // namespace zentaril::bench
