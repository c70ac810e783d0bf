// libFuzzer target over presets.json (read_presets_file), read from a file
// in memory. Besides not crashing, presets that were read write out a text
// that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "core/preset/presets_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zentaril_fuzz::MemoryFile file({data, size});
    const auto presets = zentaril::read_presets_file(file.path());
    if (!presets) {
        if (presets.error().text().empty()) std::abort();
        return 0;
    }
    const std::string text = zentaril::presets_file_text(*presets);
    const zentaril_fuzz::MemoryFile again(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    const auto reread = zentaril::read_presets_file(again.path());
    if (!reread || zentaril::presets_file_text(*reread) != text) std::abort();
    return 0;
}
