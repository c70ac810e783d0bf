#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/prg/assembler.h"
#include "core/result.h"

namespace zentaril {

// The first address after the line 10 SYS 2061: where a viewer's code begins.
inline constexpr uint16_t basic_stub_end = 0x080D;

// The bytes of the one-line BASIC program 10 SYS n, loaded at $0801.
[[nodiscard]] std::vector<uint8_t> basic_sys_line(uint16_t n);

// A .prg file: the load address, low byte first, then the bytes.
[[nodiscard]] std::vector<uint8_t> prg_file_bytes(uint16_t load_address,
                                                  std::span<const uint8_t> bytes);

// One (address, bytes) piece of a block as it is loaded.
struct BlockPiece {
    uint16_t address;
    std::vector<uint8_t> bytes;
};

// One block of a program: the BASIC line, a code block that keeps its
// assembler (for the viewer source), or data at a fixed address.
struct Block {
    struct Basic {
        uint16_t sys;
    };
    struct Code {
        Assembler assembler;
        std::vector<uint8_t> bytes;
    };
    struct Data {
        std::vector<uint8_t> bytes;
        // Consecutive stretches of the bytes, each with its own source comment.
        std::vector<std::pair<size_t, std::string>> rows;
        size_t per_line;
    };

    std::string name;
    std::string description;
    // Set on a data block that must begin on a page: why it must.
    std::optional<std::string> note;
    uint16_t address;
    std::variant<Basic, Code, Data> kind;

    // The block "basic" at $0801 whose line jumps to `sys`.
    [[nodiscard]] static Block basic(uint16_t sys);
    // A code block at the assembler's origin; fails with the assembler's own
    // error when its second pass does.
    [[nodiscard]] static Result<Block> code(std::string description, Assembler assembler);
    // A data block without rows, printed `per_line` bytes to a source line.
    [[nodiscard]] static Block data(uint16_t address, std::string name, std::string description,
                                    std::vector<uint8_t> bytes, size_t per_line);
    // Gives a data block its labelled rows; other kinds are left as they are.
    [[nodiscard]] Block with_rows(std::vector<std::pair<size_t, std::string>> rows) &&;

    // The pieces as they are loaded: one for the BASIC line and for data,
    // one per segment span for code.
    [[nodiscard]] std::vector<BlockPiece> pieces() const;
};

// One row of a program's piece list.
struct ProgramPiece {
    size_t size;
    size_t block;
    size_t piece;
    uint16_t address;

    friend bool operator==(const ProgramPiece&, const ProgramPiece&) = default;
};

// Memory the program writes while it runs (inclusive).
struct WrittenRange {
    uint16_t start;
    uint16_t end;
    std::string what;
};

// A free stretch of memory (inclusive).
struct FreeRange {
    uint16_t start;
    uint16_t end;

    friend bool operator==(const FreeRange&, const FreeRange&) = default;
};

// A linked C64 program: its blocks in the order the generator gave them, what
// it uses and assumes, what it writes at run time, what changes from picture
// to picture, and the .prg bytes (load address $0801, the pieces in address
// order, gaps filled with zeros).
class Program {
public:
    // Links the blocks behind the load address $0801. Fails when no piece
    // lies at $0801 or when two pieces overlap.
    [[nodiscard]] static Result<Program> link(std::vector<Block> blocks,
                                              std::vector<std::string> uses);

    // Replaces the run-time written ranges and the per-picture text.
    void set_notes(std::vector<WrittenRange> written, std::string notes);

    // Every block's pieces, sorted by address (blocks in order at one address).
    [[nodiscard]] std::vector<ProgramPiece> pieces() const;
    // Free memory, ascending: runs of 16 bytes or more from $0200 up that no
    // piece, written range or the I/O area $D000-$DFFF covers.
    [[nodiscard]] std::vector<FreeRange> free_ram() const;

    [[nodiscard]] std::vector<uint8_t> into_prg() && { return std::move(prg_); }
    [[nodiscard]] const std::vector<uint8_t>& prg() const { return prg_; }
    [[nodiscard]] const std::vector<Block>& blocks() const { return blocks_; }
    [[nodiscard]] const std::vector<std::string>& uses() const { return uses_; }
    [[nodiscard]] const std::vector<WrittenRange>& written() const { return written_; }
    [[nodiscard]] const std::string& notes() const { return notes_; }

private:
    std::vector<Block> blocks_;
    std::vector<std::string> uses_;
    std::vector<WrittenRange> written_;
    std::string notes_;
    std::vector<uint8_t> prg_;
};

}  // namespace zentaril
