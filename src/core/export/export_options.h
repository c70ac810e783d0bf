#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/settings/enums.h"

namespace zentaril {

// What the user chose for one export. The command layer reads it from the
// call's arguments; these are its defaults.
struct ExportOptions {
    uint64_t scale = 2;                  // the PNG as shown: 1 to 8 (0 counts as 1)
    Aspect aspect = Aspect::square;      // the PNG as shown: the pixel shape
    std::optional<uint8_t> border;       // the border colour of files that have one
    AsmSyntax asm_ = AsmSyntax::kickass; // key "asm": the assembler of source exports
    std::optional<std::string> file;     // the file the viewer source is saved as
    // Key "pack": a prg export packed into a program that unpacks itself
    // (unset: packed), or false for the program as it lies in memory. Set
    // for any other target it is refused: nothing else is a program.
    std::optional<bool> pack;

    bool operator==(const ExportOptions&) const = default;
};

}  // namespace zentaril
