#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zentaril {

// The kind of file an export target writes.
enum class ExportKind : uint8_t { bin, standardfile, png, prg, source };

// The id of a kind as the export dialog receives it.
[[nodiscard]] constexpr std::string_view export_kind_name(ExportKind kind) {
    switch (kind) {
        case ExportKind::bin: return "bin";
        case ExportKind::standardfile: return "standardfile";
        case ExportKind::png: return "png";
        case ExportKind::prg: return "prg";
        case ExportKind::source: return "source";
    }
    return "bin";
}

// One row of the export catalogue: what the picture can be exported as.
struct ExportTarget {
    std::string id;           // the export command's target id
    std::string name;         // as the export dialog shows it
    std::string ext;          // the file extension, without the dot
    std::string description;  // what the file holds, with its byte counts
    ExportKind kind = ExportKind::bin;
};

}  // namespace zentaril
