#pragma once
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace zentaril {

// The `size_of` of a pool of vectors: the elements a vector holds room for.
template <typename Buffer>
size_t buffer_capacity(const Buffer& buffer) {
    return buffer.capacity();
}

// Storage that its last user gave back, kept for the next one: a slider
// step makes the same large tables and pictures again, and storage taken
// from here neither maps fresh pages nor clears them. At most `most` items
// are kept, the largest by `size_of` (a smaller one makes way for a larger
// one); an item given to a full pool of larger ones is dropped. Safe to use
// from any thread.
template <class T, size_t most, auto size_of>
class SparePool {
public:
    // The smallest kept item of at least `need`, taken out, or an empty
    // item when none is that large.
    [[nodiscard]] T take_fitting(size_t need) {
        const std::lock_guard lock(mutex_);
        auto fit = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (size_of(*it) >= need && (fit == kept_.end() || size_of(*it) < size_of(*fit))) fit = it;
        return take(fit);
    }

    // The largest kept item, taken out, or an empty item; of equal ones the
    // one given last, whose pages are the likeliest still in the cache.
    [[nodiscard]] T take_largest() {
        const std::lock_guard lock(mutex_);
        auto largest = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (largest == kept_.end() || size_of(*it) >= size_of(*largest)) largest = it;
        return take(largest);
    }

    // Whatever is not kept is freed after the lock is let go.
    void give(T item) {
        const std::lock_guard lock(mutex_);
        if (kept_.size() < most) {
            kept_.push_back(std::move(item));
            return;
        }
        const auto smallest = std::ranges::min_element(kept_, {}, size_of);
        if (smallest != kept_.end() && size_of(*smallest) < size_of(item)) std::swap(*smallest, item);
    }

    // The items kept now.
    [[nodiscard]] size_t kept() const {
        const std::lock_guard lock(mutex_);
        return kept_.size();
    }

    // The `size_of` of the items kept now, added up.
    [[nodiscard]] size_t held() const {
        const std::lock_guard lock(mutex_);
        size_t total = 0;
        for (const T& item : kept_) total += size_of(item);
        return total;
    }

private:
    T take(typename std::vector<T>::iterator at) {
        if (at == kept_.end()) return T{};
        T out = std::move(*at);
        kept_.erase(at);
        return out;
    }

    mutable std::mutex mutex_;
    std::vector<T> kept_;
};

}  // namespace zentaril
