#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace zentaril_api {

// The JSON value of every reply. Its objects are ordered maps of std::string,
// whose comparison is by unsigned bytes, so every object is written with its
// keys in ascending byte order whatever order a command added them in.
using Json = nlohmann::json;

// What a command gives back on success: a JSON value and raw bytes (pixels,
// file contents), the bytes often empty. A failure is the error sentence of
// the command's `Result<Reply>`.
struct Reply {
    Json json;
    std::vector<uint8_t> bytes;
};

using CommandResult = zentaril::Result<Reply>;

// The reply of a failure as the page receives it: {"error": text}, no bytes.
[[nodiscard]] Reply error_reply(std::string text);

// The JSON text of a value: compact, keys in byte order, a float that is not
// finite written as null, and any invalid UTF-8 in a string replaced by U+FFFD
// rather than refused, so that writing a reply can never fail.
void write_compact_json(const Json& value, std::string& out);

// The framed reply: the JSON text's length as 32-bit little-endian, the JSON
// text, then the raw bytes. The result is allocated once, at its final size.
[[nodiscard]] std::string frame_reply(const Reply& reply);

}  // namespace zentaril_api
