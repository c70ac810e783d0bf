#pragma once
#include <cstdint>
#include <span>

#include "platform/tcp_stream.h"
#include "run/run_error.h"

namespace zentaril {

// Sends every byte; a send that takes none is "failed to write whole
// buffer", any other failure the system's error.
[[nodiscard]] RunResult<void> send_whole(TcpStream& stream, std::span<const uint8_t> bytes);

}  // namespace zentaril
