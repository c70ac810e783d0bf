#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/enums.h"
#include "core/settings/settings.h"

namespace zentaril {

// A heading every `size` bytes of a block: "glyph 0", "glyph 1", ...
struct SourceGroup {
    uint64_t size = 0;
    std::string name;
};

// One labelled block of a picture's data: what the header says of it, its
// label, its length, how many bytes a data line holds (0 counts as 1) and
// the groups it is written in, when it has any.
struct SourceBlock {
    std::string comment;
    std::string label;
    uint64_t size = 0;
    uint64_t per_line = 1;
    std::optional<SourceGroup> group;
};

// The fixed blocks of the plain bitmaps, which the bitmap-with-sprites
// layouts begin with too.
[[nodiscard]] std::vector<SourceBlock> hires_bitmap_comments();
[[nodiscard]] std::vector<SourceBlock> multicolor_bitmap_comments();

// Appends one comment line: the marker, then a space and the text unless the
// text is empty, then a line feed.
void append_source_line(std::string_view marker, std::string& out, std::string_view text);

// The picture's data as assembly source for one assembler: a comment header
// with the layout block by block (its "Zentaril layout:" line names
// `layout`, "plain" when empty, so the file opens again), then every block
// under its label as byte lines. The blocks cover the data exactly, however
// long it is. The settings give the format, the size and the charset
// records that the comments describe.
[[nodiscard]] std::string export_data_source(const Settings& settings,
                                             std::span<const uint8_t> data, std::string_view layout,
                                             AsmSyntax syntax);

}  // namespace zentaril
