#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/prg/viewer_tune.h"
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
    // (unset: packed), or false for the program as it lies in memory; a disk
    // image holds the program as this makes it. Set for any other target it
    // is refused: nothing else is a program.
    std::optional<bool> pack;
    std::optional<std::string> sid;      // the PSID file whose tune the viewer plays
    std::optional<uint16_t> song;        // its song, from 1 (none: the file's start song)
    // The tune read from `sid` by the command layer, for the program targets.
    std::optional<ViewerTune> tune;
    // The picture's name, which a disk image gives its program and itself
    // (the export command's stem; not read from the call's options).
    std::optional<std::string> name = std::nullopt;

    bool operator==(const ExportOptions&) const = default;
};

}  // namespace zentaril
