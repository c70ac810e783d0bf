// libFuzzer target over the program's raw data files (open_data_file). The
// input is the layout name, a line feed, and the file's bytes. Besides not
// crashing, an opened picture holds exactly width x height colours 0-15,
// and a refusal is a sentence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/export/data_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\n');
    if (cut == std::string_view::npos) return 0;
    const std::string_view layout = all.substr(0, cut);
    const std::span<const uint8_t> bytes(data + cut + 1, size - cut - 1);
    const auto opened = zentaril::open_data_file(bytes, layout);
    if (!opened) {
        if (opened.error().empty()) std::abort();
        return 0;
    }
    if (!*opened) return 0;
    const zentaril::OpenedPicture& picture = **opened;
    if (picture.pixels.size() != picture.width * picture.height) std::abort();
    for (const uint8_t colour : picture.pixels)
        if (colour > 15) std::abort();
    return 0;
}
