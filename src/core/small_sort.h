#pragma once
#include <iterator>
#include <utility>

namespace zentaril {

// std::stable_sort for the few elements of a cell's colours or a line's
// counts: an insertion sort in place. The order is the same as
// std::stable_sort's under `before` (an element moves past only those it is
// strictly before, so equal ones keep their order), but nothing is taken
// from the heap, where std::stable_sort asks for a buffer on every call:
// inside a parallel loop every such call queues on the allocator's lock.
// Quadratic: meant for ranges of a few dozen elements at most.
template <class It, class Before>
void small_stable_sort(It first, It last, Before before) {
    if (first == last) return;
    for (It i = std::next(first); i != last; ++i) {
        auto value = std::move(*i);
        It at = i;
        for (It prev = at; at != first && before(value, *--prev); at = prev) *at = std::move(*prev);
        *at = std::move(value);
    }
}

}  // namespace zentaril
