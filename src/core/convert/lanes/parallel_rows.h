#pragma once
// Loops over rows or items split into pieces worth a pool thread's wake-up.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zentaril {

// The items of light per-pixel work (a few operations each) that make one
// piece: about ten microseconds. A pool thread woken for less costs more in
// its wake-up and in the spinning before it sleeps again than it saves,
// and on a loaded machine it gains no time at all.
inline constexpr size_t piece_items = 16384;

// The rows of `width` items that make one piece.
inline size_t rows_per_piece(size_t width, size_t items = piece_items) {
    return std::max<size_t>(1, items / std::max<size_t>(width, 1));
}

// Calls `body(begin, end)` over [0, count) in pieces of about `grain` items
// on the pool; a count of no more than one piece runs on the calling thread.
// Every item is still done once, by the same code, so the results are the
// same however the pieces fall.
template <class Body>
void for_pieces(size_t count, size_t grain, Body&& body) {
    if (count == 0) return;
    if (count <= grain) {
        body(size_t(0), count);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, grain),
                      [&](const tbb::blocked_range<size_t>& range) { body(range.begin(), range.end()); });
}

// `body(y)` for every row of an image `width` items wide, in pieces of
// whole rows.
template <class Body>
void for_rows(size_t height, size_t width, Body&& body) {
    for_pieces(height, rows_per_piece(width), [&](size_t begin, size_t end) {
        for (size_t y = begin; y != end; ++y) body(y);
    });
}

// One `T` for each thread the pool may run a loop on, made before the loop
// so that its pieces allocate nothing: `local()` is the running thread's.
// A piece runs on one thread from its start to its end, so no two pieces use
// one `T` at once as long as a piece starts no parallel loop of its own (a
// thread waiting for a loop may be given a piece of the outer one).
template <class T>
class PerThread {
public:
    template <class Make>
    explicit PerThread(Make&& make) {
        const size_t n = size_t(std::max(tbb::this_task_arena::max_concurrency(), 1));
        items_.reserve(n);
        for (size_t i = 0; i < n; ++i) items_.push_back(make());
    }
    T& local() {
        const int i = tbb::this_task_arena::current_thread_index();
        return items_[i >= 0 && size_t(i) < items_.size() ? size_t(i) : 0];
    }

private:
    std::vector<T> items_;
};

}  // namespace zentaril
