#include "core/text/font_list.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/naming/user_names.h"
#include "core/text/builtin_fonts.h"
#include "core/utf8.h"
#include "platform/dir_listing.h"

namespace zentaril {
namespace {

constexpr uint32_t max_collection_faces = 64;
constexpr uint32_t max_table_records = 256;
constexpr uint32_t max_name_table = 1024 * 1024;
constexpr unsigned folder_depth = 4;

uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A font file opened for reading its naming bytes. It is opened without
// waiting and must be a regular file, so that a pipe or a device that
// happens to carry a font's name cannot block the list.
class FontFile {
public:
    explicit FontFile(const std::filesystem::path& path) {
        descriptor_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat info {};
        if (descriptor_ >= 0 && (::fstat(descriptor_, &info) != 0 || !S_ISREG(info.st_mode))) {
            ::close(descriptor_);
            descriptor_ = -1;
        }
    }
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;
    ~FontFile() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    [[nodiscard]] bool is_open() const { return descriptor_ >= 0; }

    // Exactly `count` bytes at `offset`, or false.
    [[nodiscard]] bool read(uint64_t offset, size_t count, std::vector<uint8_t>& out) const {
        out.resize(count);
        size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(descriptor_, out.data() + done, count - done,
                                        off_t(offset + done));
            if (got <= 0) return false;
            done += size_t(got);
        }
        return true;
    }

private:
    int descriptor_ = -1;
};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool is_font_file_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    for (std::string_view known : {"ttf", "otf", "ttc", "otc"})
        if (equals_ignoring_ascii_case(extension, known)) return true;
    return false;
}

std::string decode_utf16be(std::span<const uint8_t> bytes) {
    std::string out;
    const size_t units = bytes.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        const uint32_t unit = be16(bytes.data() + 2 * i);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
            const uint32_t low = be16(bytes.data() + 2 * i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return out;
}

// The name of one face from its naming table: the family (typographic
// first), then the style unless it is the plain one.
std::string face_name(std::span<const uint8_t> table) {
    if (table.size() < 6) return {};
    std::optional<std::string> family = font_family_name(table, 16);
    if (!family) family = font_family_name(table, 1);
    std::optional<std::string> style = font_family_name(table, 17);
    if (!style) style = font_family_name(table, 2);
    std::string name = family.value_or("");
    if (style && !equals_ignoring_ascii_case(*style, "Regular")) name += " " + *style;
    return name;
}

// Reads the name of the face whose table directory starts at `offset`;
// empty when anything on the way cannot be read.
std::string read_face_name(const FontFile& file, uint64_t offset, std::vector<uint8_t>& buffer) {
    if (!file.read(offset, 12, buffer)) return {};
    const uint32_t tables = std::min<uint32_t>(be16(buffer.data() + 4), max_table_records);
    if (!file.read(offset + 12, size_t(tables) * 16, buffer)) return {};
    for (uint32_t t = 0; t < tables; ++t) {
        const uint8_t* record = buffer.data() + size_t(t) * 16;
        if (std::memcmp(record, "name", 4) != 0) continue;
        const uint32_t table_offset = be32(record + 8);
        const uint32_t length = std::min(be32(record + 12), max_name_table);
        if (!file.read(table_offset, length, buffer)) return {};
        return face_name(buffer);
    }
    return {};
}

}  // namespace

std::optional<FontEntry> font_faces_next(FontFaceScan& scan) {
    while (scan.next < scan.face_count) {
        const uint32_t face = scan.next++;
        if (face >= scan.names.size() || scan.names[face].empty()) continue;
        std::string id = scan.face_count == 1 ? scan.path : scan.path + "#" + std::to_string(face);
        return FontEntry{std::move(id), scan.names[face]};
    }
    return std::nullopt;
}

std::optional<std::string> font_family_name(std::span<const uint8_t> table, uint16_t name_id) {
    if (table.size() < 6) return std::nullopt;
    const size_t count = be16(table.data() + 2);
    const size_t storage = be16(table.data() + 4);
    int best_score = 0;
    std::span<const uint8_t> best;
    bool best_is_mac = false;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 6 + 12 * i;
        if (at + 12 > table.size()) break;
        const uint8_t* record = table.data() + at;
        const uint16_t platform = be16(record);
        const uint16_t language = be16(record + 4);
        if (be16(record + 6) != name_id) continue;
        const size_t length = be16(record + 8);
        const size_t start = storage + be16(record + 10);
        if (start + length > table.size()) continue;
        int score = 0;
        if (platform == 1 && language == 0) score = 1;
        if (platform == 3) score = language == 0x0409 ? 3 : 2;
        if (score > best_score) {
            best_score = score;
            best = table.subspan(start, length);
            best_is_mac = platform == 1;
        }
    }
    if (best_score == 0) return std::nullopt;
    std::string text;
    if (best_is_mac) {
        for (uint8_t byte : best) text.push_back(byte < 0x80 ? char(byte) : '?');
    } else {
        text = decode_utf16be(best);
    }
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

void walk_font_folder(const std::filesystem::path& folder, unsigned depth,
                      std::vector<std::filesystem::path>& files) {
    DirListing listing(folder);
    while (const auto entry = next_dir_entry(listing)) {
        const std::filesystem::path path = entry->path();
        std::error_code status_error;
        const std::filesystem::file_status status = std::filesystem::status(path, status_error);
        if (!status_error) {
            if (std::filesystem::is_directory(status)) {
                if (depth > 0) walk_font_folder(path, depth - 1, files);
            } else if (std::filesystem::is_regular_file(status) && is_font_file_name(path)) {
                files.push_back(path);
            }
        }
    }
}

std::optional<FontEntry> FontFileReader::next() {
    for (;;) {
        if (auto entry = font_faces_next(scan_)) return entry;
        if (next_file_ >= files_.size()) return std::nullopt;
        const std::filesystem::path& path = files_[next_file_++];
        scan_ = FontFaceScan{repair_utf8(path.native()), 0, {}, 0};
        const FontFile file(path);
        std::vector<uint8_t> header;
        if (!file.is_open() || !file.read(0, 12, header)) continue;
        std::vector<uint64_t> offsets;
        if (std::memcmp(header.data(), "ttcf", 4) == 0) {
            const uint32_t count = std::min(be32(header.data() + 8), max_collection_faces);
            std::vector<uint8_t> table;
            if (count == 0 || !file.read(12, size_t(count) * 4, table)) continue;
            for (uint32_t f = 0; f < count; ++f) offsets.push_back(be32(table.data() + 4 * f));
        } else {
            offsets.push_back(0);
        }
        scan_.face_count = uint32_t(offsets.size());
        std::vector<uint8_t> buffer;
        for (uint64_t offset : offsets) scan_.names.push_back(read_face_name(file, offset, buffer));
    }
}

std::vector<FontEntry> build_font_list(const std::vector<std::filesystem::path>& folders) {
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path& folder : folders) {
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) walk_font_folder(folder, folder_depth, files);
    }
    struct Keyed {
        std::string key;
        FontEntry entry;
    };
    std::vector<Keyed> found;
    FontFileReader reader(std::move(files));
    while (auto entry = reader.next()) {
        std::string key = lower_case(entry->name);
        found.push_back({std::move(key), std::move(*entry)});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<FontEntry> list;
    list.reserve(found.size() + 2);
    list.push_back({std::string(builtin_8x8_id), std::string(builtin_8x8_name)});
    list.push_back({std::string(builtin_3x5_id), std::string(builtin_3x5_name)});
    const size_t builtins = list.size();
    for (Keyed& keyed : found)
        if (list.size() == builtins || keyed.entry.name != list.back().name)
            list.push_back(std::move(keyed.entry));
    return list;
}

std::vector<std::filesystem::path> system_font_folders() {
    std::vector<std::filesystem::path> folders;
    // Only the configuration is loaded, not fontconfig's own font cache: its
    // font folders are the folders its configuration names, and the faces
    // in them are read by the list itself.
    FcConfig* config = FcInitLoadConfig();
    if (!config) return folders;
    if (FcStrList* dirs = FcConfigGetFontDirs(config)) {
        while (FcChar8* dir = FcStrListNext(dirs))
            folders.emplace_back(reinterpret_cast<const char*>(dir));
        FcStrListDone(dirs);
    }
    FcConfigDestroy(config);
    return folders;
}

const std::vector<FontEntry>& font_list() {
    static const std::vector<FontEntry> list = build_font_list(system_font_folders());
    return list;
}

}  // namespace zentaril
