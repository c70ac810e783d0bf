#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zentaril_app {

// One file of the built page, stored inside the program as one Brotli stream.
struct EmbeddedFile {
    std::string_view path;          // without the leading "/", e.g. "index.html"
    std::string_view content_type;  // e.g. "text/html; charset=utf-8"
    std::span<const uint8_t> brotli;
};

// The table of the page's files. The page build generates it; a build
// without the page has an empty table.
[[nodiscard]] std::span<const EmbeddedFile> embedded_files();

// The file served for a request path: "/" is "index.html"; nothing when the
// table has no such file.
[[nodiscard]] const EmbeddedFile* find_embedded_file(std::string_view request_path);

// The file's bytes, decompressed; nothing when its stream is damaged.
[[nodiscard]] std::optional<std::string> embedded_file_bytes(const EmbeddedFile& file);

}  // namespace zentaril_app
