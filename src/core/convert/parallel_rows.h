#pragma once
// Loops over rows or items split into pieces worth a pool thread's wake-up.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>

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

}  // namespace zentaril
