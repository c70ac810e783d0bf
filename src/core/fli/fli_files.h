#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/fli/fli_data.h"
#include "core/result.h"

namespace zentaril {

// The three C64 file kinds of FLI pictures: AFLI (hires), FLI Designer and
// Blackmail FLI (both multicolor). `size` counts the load address.
struct FliFileKind {
    std::string_view id;
    std::string_view name;
    std::string_view ext;
    std::string_view description;
    size_t size;
    uint16_t load_address;
    bool multicolor;
};

// The plain FLI data of a kind: the file body without its load address,
// which is also the FLI modes' C64 data and the raw data export.
inline constexpr size_t fli_afli_data_bytes = 16383;
inline constexpr size_t fli_multicolor_data_bytes = 17472;
[[nodiscard]] constexpr size_t fli_data_bytes(bool multicolor) {
    return multicolor ? fli_multicolor_data_bytes : fli_afli_data_bytes;
}

// Where the parts of the plain data begin: multicolor data holds the line
// backgrounds at 0 and the colour RAM at 256; the eight screens of 1,024
// bytes and the bitmap follow.
[[nodiscard]] constexpr size_t fli_screens_offset(bool multicolor) { return multicolor ? 1280 : 0; }
[[nodiscard]] constexpr size_t fli_bitmap_offset(bool multicolor) { return multicolor ? 9472 : 8192; }

// The kinds in their fixed order: AFLI, FLI Designer, Blackmail FLI.
[[nodiscard]] std::span<const FliFileKind> fli_file_kinds();

// The kind a file is, by its load address and size, or, under the kind's
// own (lower-case) extension, a size near the kind's; none otherwise.
[[nodiscard]] const FliFileKind* fli_file_kind(std::span<const uint8_t> bytes, std::string_view ext);

// The kinds' names in table order.
[[nodiscard]] std::vector<std::string_view> fli_format_names();

// Reads a file of the kind (at least its load address): a short body leaves
// zeros behind, a long one is cut. Never fails on size.
[[nodiscard]] Result<FliData> read_fli_file(const FliFileKind& kind, std::span<const uint8_t> bytes);

// Decodes plain FLI data; longer data is accepted, shorter fails with
// "plain FLI data is 17472 bytes, not 16383".
[[nodiscard]] Result<FliData> decode_fli_bytes(std::span<const uint8_t> bytes, bool multicolor);

// The plain data of an FLI picture: 17,472 bytes for multicolor, 16,383
// for AFLI. Data of the wrong sizes (not this system's) is an internal
// error.
[[nodiscard]] std::vector<uint8_t> fli_file_bytes(const FliData& data);

// The file of the kind holding the picture; fails on data of the other kind
// or a colour RAM that is not 1,000 bytes, which the file cannot hold.
[[nodiscard]] Result<std::vector<uint8_t>> write_fli_file(const FliFileKind& kind, const FliData& data);

}  // namespace zentaril
