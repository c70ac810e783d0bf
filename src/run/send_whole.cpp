#include "run/send_whole.h"

namespace zentaril {

RunResult<void> send_whole(TcpStream& stream, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        auto sent = stream.send_some(bytes);
        if (!sent) return std::unexpected(RunError::io(sent.error()));
        if (*sent == 0) return std::unexpected(RunError::message("failed to write whole buffer"));
        bytes = bytes.subspan(*sent);
    }
    return {};
}

}  // namespace zentaril
