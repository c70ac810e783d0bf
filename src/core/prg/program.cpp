#include "core/prg/program.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

namespace zentaril {

std::vector<uint8_t> basic_sys_line(uint16_t n) {
    const std::string digits = std::to_string(n);
    const uint16_t next = uint16_t(0x0801 + 6 + digits.size());
    std::vector<uint8_t> out;
    out.reserve(8 + digits.size());
    for (const uint8_t b : {uint8_t(next & 0xFF), uint8_t(next >> 8), uint8_t(0x0A), uint8_t(0x00),
                            uint8_t(0x9E)})
        out.push_back(b);
    for (const char d : digits) out.push_back(uint8_t(d));
    for (int i = 0; i < 3; ++i) out.push_back(0x00);
    return out;
}

std::vector<uint8_t> prg_file_bytes(uint16_t load_address, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    out.reserve(bytes.size() + 2);
    out.push_back(uint8_t(load_address & 0xFF));
    out.push_back(uint8_t(load_address >> 8));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

Block Block::basic(uint16_t sys) {
    return Block{"basic", fmt::format("the BASIC line: 10 SYS {}", sys), std::nullopt, 0x0801,
                 Basic{sys}};
}

Result<Block> Block::code(std::string description, Assembler assembler) {
    auto bytes = assembler.resolve();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const uint16_t address = assembler.origin();
    return Block{"code", std::move(description), std::nullopt, address,
                 Code{std::move(assembler), std::move(*bytes)}};
}

Block Block::data(uint16_t address, std::string name, std::string description,
                  std::vector<uint8_t> bytes, size_t per_line) {
    return Block{std::move(name), std::move(description), std::nullopt, address,
                 Data{std::move(bytes), {}, per_line}};
}

Block Block::with_rows(std::vector<std::pair<size_t, std::string>> rows) && {
    if (auto* d = std::get_if<Data>(&kind)) d->rows = std::move(rows);
    return std::move(*this);
}

std::vector<BlockPiece> Block::pieces() const {
    std::vector<BlockPiece> out;
    if (const auto* b = std::get_if<Basic>(&kind)) {
        out.push_back({address, basic_sys_line(b->sys)});
    } else if (const auto* c = std::get_if<Code>(&kind)) {
        for (const SegmentSpan& span : c->assembler.segments()) {
            const size_t end = std::min(span.end, c->bytes.size());
            const size_t start = std::min(span.start, end);
            out.push_back({span.address, std::vector<uint8_t>(c->bytes.begin() + long(start),
                                                              c->bytes.begin() + long(end))});
        }
    } else if (const auto* d = std::get_if<Data>(&kind)) {
        out.push_back({address, d->bytes});
    }
    return out;
}

namespace {

std::vector<ProgramPiece> sorted_pieces(const std::vector<Block>& blocks) {
    std::vector<ProgramPiece> out;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const auto pieces = blocks[b].pieces();
        for (size_t p = 0; p < pieces.size(); ++p)
            out.push_back({pieces[p].bytes.size(), b, p, pieces[p].address});
    }
    std::stable_sort(out.begin(), out.end(), [](const ProgramPiece& a, const ProgramPiece& b) {
        return a.address < b.address;
    });
    return out;
}

}  // namespace

Result<Program> Program::link(std::vector<Block> blocks, std::vector<std::string> uses) {
    const std::vector<ProgramPiece> pieces = sorted_pieces(blocks);
    if (pieces.empty() || pieces.front().address != 0x0801)
        return std::unexpected("a program starts at $0801");
    size_t image_end = 0x0801;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const size_t end = size_t(pieces[i].address) + pieces[i].size;
        image_end = std::max(image_end, end);
        if (i + 1 < pieces.size() && end > pieces[i + 1].address)
            return std::unexpected(fmt::format("{} reaches ${:04X}, past {} at ${:04X}",
                                               blocks[pieces[i].block].name, end,
                                               blocks[pieces[i + 1].block].name,
                                               pieces[i + 1].address));
    }
    std::vector<uint8_t> image(image_end - 0x0801, 0);
    for (const Block& block : blocks)
        for (const BlockPiece& piece : block.pieces())
            std::copy(piece.bytes.begin(), piece.bytes.end(),
                      image.begin() + long(piece.address - 0x0801));

    Program program;
    program.blocks_ = std::move(blocks);
    program.uses_ = std::move(uses);
    program.prg_ = prg_file_bytes(0x0801, image);
    return program;
}

void Program::set_notes(std::vector<WrittenRange> written, std::string notes) {
    written_ = std::move(written);
    notes_ = std::move(notes);
}

std::vector<ProgramPiece> Program::pieces() const { return sorted_pieces(blocks_); }

std::vector<FreeRange> Program::free_ram() const {
    std::array<bool, 65536> taken{};
    auto take = [&](size_t start, size_t end_exclusive) {
        // A piece that would reach past $FFFF takes the memory up to the top
        // and nothing more: the address space does not wrap for the C64's
        // loader, so nothing at the bottom is covered by it.
        end_exclusive = std::min<size_t>(end_exclusive, 65536);
        for (size_t a = start; a < end_exclusive; ++a) taken[a] = true;
    };
    for (const ProgramPiece& p : pieces()) take(p.address, size_t(p.address) + p.size);
    for (const WrittenRange& w : written_) take(w.start, size_t(w.end) + 1);
    take(0xD000, 0xE000);

    std::vector<FreeRange> out;
    size_t a = 0x0200;
    while (a < 65536) {
        if (taken[a]) {
            ++a;
            continue;
        }
        size_t b = a;
        while (b < 65536 && !taken[b]) ++b;
        if (b - a >= 16) out.push_back({uint16_t(a), uint16_t(b - 1)});
        a = b;
    }
    return out;
}

}  // namespace zentaril
