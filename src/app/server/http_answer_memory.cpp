// The memory of large answers: what a request's answer weighed last
// time, so that one with no room now is refused before it is made.
#include "app/server/http_connections.h"

namespace zentaril_app {

namespace {

std::string mib(size_t bytes) { return fmt::format("{:.1f} MiB", double(bytes) / double(1 << 20)); }

}  // namespace

bool HttpServer::State::has_room(size_t bytes) const {
    const size_t room = bytes <= small_answer_bytes ? answer_memory + small_answer_room : answer_memory;
    return held_bytes == 0 || held_bytes + bytes <= room;
}

HttpResponse HttpServer::State::no_room(size_t bytes, size_t others) const {
    return refuse(503, fmt::format("it has no room for an answer of {} while answers not yet taken by their readers "
                                   "hold {} of the {} MiB it keeps for them: ask again once they are read",
                                   mib(bytes), mib(others), answer_memory >> 20));
}

std::optional<std::pair<size_t, size_t>> HttpServer::State::known_without_room(const HttpRequest& request,
                                                                               std::optional<uint64_t>& print) {
    {
        std::lock_guard<std::mutex> one(held_mutex);
        if (std::all_of(large_answers.begin(), large_answers.end(),
                        [&](const LargeAnswer& known) { return known.bytes == 0 || has_room(known.bytes); }))
            return std::nullopt;
    }
    print = request_print(request);
    std::lock_guard<std::mutex> one(held_mutex);
    for (const LargeAnswer& known : large_answers)
        if (known.bytes > 0 && known.request == *print && !has_room(known.bytes))
            return std::pair(known.bytes, held_bytes);
    return std::nullopt;
}

void HttpServer::State::remember_answer(uint64_t print, size_t bytes) {
    std::lock_guard<std::mutex> one(held_mutex);
    for (LargeAnswer& known : large_answers)
        if (known.bytes > 0 && known.request == print) {
            // A request whose answer has become small is forgotten.
            known.bytes = bytes > small_answer_bytes ? bytes : 0;
            return;
        }
    if (bytes <= small_answer_bytes) return;
    large_answers[next_large_answer] = {print, bytes};
    next_large_answer = (next_large_answer + 1) % large_answers.size();
}

}  // namespace zentaril_app
