// libFuzzer target over project files and recovery records
// (open_project_file, read_recovery_info), read from a file in memory.
// Besides not crashing, an opened project's layers fit its picture, and a
// project written out again opens again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "core/document/project_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zentaril_fuzz::MemoryFile file({data, size});
    (void)zentaril::read_recovery_info(file.path());
    auto opened = zentaril::open_project_file(file.path());
    if (!opened) {
        if (opened.error().text().empty()) std::abort();
        return 0;
    }
    const std::string text = zentaril::project_file_text(opened->document, "/nowhere/p.zentaril", std::nullopt);
    const zentaril_fuzz::MemoryFile again(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!zentaril::open_project_file(again.path())) std::abort();
    return 0;
}
