#include "core/picture/opened_picture.h"

#include <utility>

namespace zentaril {

OpenedPicture opened_data_record(Format format, std::vector<uint8_t> pixels, size_t width,
                                 size_t height, std::string read_as) {
    OpenedPicture out;
    out.pixels = std::move(pixels);
    out.width = width;
    out.height = height;
    out.read_as = std::move(read_as);
    out.format = format;
    return out;
}

FileNameParts file_name_parts(std::string_view file_name) {
    const size_t slash = file_name.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? file_name : file_name.substr(slash + 1));
    // Only ASCII letters change case: a name's other characters are compared
    // as the user typed them.
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    FileNameParts parts;
    const size_t last = name.rfind('.');
    if (last == std::string::npos) return parts;
    parts.ext = name.substr(last + 1);
    if (last == 0) return parts;
    const size_t before = name.rfind('.', last - 1);
    if (before != std::string::npos) parts.name_part = name.substr(before + 1, last - before - 1);
    return parts;
}

}  // namespace zentaril
