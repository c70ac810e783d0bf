#include "api/reply.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace zentaril_api {

Reply error_reply(std::string text) {
    Reply reply;
    reply.json = Json::object();
    reply.json["error"] = std::move(text);
    return reply;
}

void write_compact_json(const Json& value, std::string& out) {
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                              Json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
}

std::string frame_reply(const Reply& reply) {
    std::string text;
    text.reserve(128);
    write_compact_json(reply.json, text);
    // The length field is 32 bits wide; a reply too big for it is a broken
    // invariant of the command that built it, not something to wrap silently.
    if (text.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("the reply's JSON text is longer than 4 GiB");
    const auto length = static_cast<uint32_t>(text.size());
    const size_t total = 4 + text.size() + reply.bytes.size();

    std::string framed;
    framed.resize_and_overwrite(total, [&](char* out, size_t) {
        out[0] = static_cast<char>(length & 0xFF);
        out[1] = static_cast<char>((length >> 8) & 0xFF);
        out[2] = static_cast<char>((length >> 16) & 0xFF);
        out[3] = static_cast<char>(length >> 24);
        std::memcpy(out + 4, text.data(), text.size());
        if (!reply.bytes.empty())
            std::memcpy(out + 4 + text.size(), reply.bytes.data(), reply.bytes.size());
        return total;
    });
    return framed;
}

}  // namespace zentaril_api
