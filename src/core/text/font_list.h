#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zentaril {

// The fonts the text tool offers: the two built-in fonts, then every
// TrueType or OpenType face installed on the system, by name. Only the few
// bytes that name a face are read here; outlines are parsed when a face is
// first drawn.

// One font the user can choose. A system face's id is its file's path
// (broken UTF-8 in it replaced by U+FFFD), followed by "#" and the face's
// number when the file holds more than one face.
struct FontEntry {
    std::string id;
    std::string name;
    friend bool operator==(const FontEntry&, const FontEntry&) = default;
};

// The faces of one font file while they are turned into entries: the
// path's text, the face count, one name (possibly empty) a face, and the
// number of the next face, from 0.
struct FontFaceScan {
    std::string path;
    uint32_t face_count = 0;
    std::vector<std::string> names;
    uint32_t next = 0;
};

// The next entry of the file: faces with an empty name give none but still
// take their number. None when the faces are exhausted.
[[nodiscard]] std::optional<FontEntry> font_faces_next(FontFaceScan& scan);

// The best string of `name_id` in an OpenType naming table: a Windows
// (UTF-16) string in US English first, then any Windows string, then a
// Macintosh string in language 0 (bytes above 0x7F read as "?"); the first
// of equal rank wins; trimmed, and none when empty. Records and strings
// that reach past the table's end are passed over.
[[nodiscard]] std::optional<std::string> font_family_name(std::span<const uint8_t> table,
                                                          uint16_t name_id);

// Appends to `files` every regular file below `folder` whose extension is
// ttf, otf, ttc or otc (any ASCII case), in listing order, walking `depth`
// levels of subfolders. Whatever cannot be listed or read is passed over.
void walk_font_folder(const std::filesystem::path& folder, unsigned depth,
                      std::vector<std::filesystem::path>& files);

// Steps through candidate font files, face by face and file by file,
// yielding an entry for every face that has a name. A file that cannot be
// opened or read, or is damaged, gives fewer entries or none; nothing
// stops the rest. At most 64 faces of a collection, 256 table records of a
// face and 1 MiB of a naming table are read.
class FontFileReader {
public:
    explicit FontFileReader(std::vector<std::filesystem::path> files) : files_(std::move(files)) {}
    [[nodiscard]] std::optional<FontEntry> next();

private:
    std::vector<std::filesystem::path> files_;
    size_t next_file_ = 0;
    FontFaceScan scan_;
};

// The list made from these font folders, in their order: the 8 x 8 and
// 3 x 5 built-in fonts, then the faces found, sorted stably by their
// lower-cased names (byte order of the UTF-8), of consecutive equal names
// only the first.
[[nodiscard]] std::vector<FontEntry> build_font_list(
    const std::vector<std::filesystem::path>& folders);

// The system's font folders as fontconfig is configured to search them
// (for the whole system and for the user), in its order.
[[nodiscard]] std::vector<std::filesystem::path> system_font_folders();

// The process's one font list, built from the system's font folders on the
// first call (concurrent first callers wait for it) and unchanged after.
[[nodiscard]] const std::vector<FontEntry>& font_list();

}  // namespace zentaril
