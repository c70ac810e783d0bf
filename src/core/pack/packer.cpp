#include "core/pack/packer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "core/pack/unpacker_code.h"
#include "core/pack/stream.h"
#include "core/prg/emulator.h"
#include "core/prg/program.h"

namespace zentaril {

namespace {

// FNV-1a over the bytes the unpacker writes, gaps left out: what the C++
// decoder checks a packed program's stream against.
uint32_t memory_checksum(std::span<const uint8_t> memory, std::span<const uint8_t> written) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < memory.size(); ++i) {
        if (!written[i]) continue;
        h = (h ^ memory[i]) * 16777619u;
    }
    return h;
}

// The largest weight of the unpacker's cycles against the stream's bits
// that the packer tries.
constexpr uint32_t fastest_speed = 256;

Result<std::vector<uint8_t>> pack_with_speed(std::span<const uint8_t> memory,
                                             std::span<const uint8_t> care, uint32_t end,
                                             uint32_t speed) {
    const std::vector<uint8_t> stream = encode_stream(memory, care, speed);
    // The packer's own decoder proves the stream before it is shipped, and
    // says how high the stream must lie to be read safely in place.
    auto decoded = decode_stream(stream, end);
    if (!decoded) return std::unexpected("the packer made a stream it cannot read: " + decoded.error());
    if (decoded->memory.size() != memory.size())
        return std::unexpected("the packer's stream unpacks to a different length");
    for (size_t i = 0; i < memory.size(); ++i)
        if (care[i] && (!decoded->written[i] || decoded->memory[i] != memory[i]))
            return std::unexpected(
                fmt::format("the packer's stream unpacks ${:04X} wrongly", 0x0801 + i));
    auto layout = plan_layout(uint32_t(stream.size()), decoded->min_stream_address, end);
    if (!layout) return std::unexpected(std::move(layout.error()));
    layout->checksum = memory_checksum(decoded->memory, decoded->written);
    return build_packed_prg(*layout, stream);
}

}  // namespace

Result<std::vector<uint8_t>> pack_program(std::span<const uint8_t> prg,
                                          std::span<const SkipRange> skip, uint64_t max_cycles) {
    if (prg.size() < 3) return std::unexpected("a program to pack needs at least one byte");
    if (prg[0] != 0x01 || prg[1] != 0x08)
        return std::unexpected(fmt::format(
            "only a program that loads at $0801 can be packed; this one loads at ${:04X}",
            prg[0] | prg[1] << 8));
    const std::span<const uint8_t> memory = prg.subspan(2);
    const uint32_t end = 0x0801 + uint32_t(memory.size());
    if (end > pack_output_end)
        return std::unexpected(fmt::format(
            "a program that reaches ${:04X} can't be packed: its bytes from $D000 up load into "
            "the I/O chips",
            end - 1));

    std::vector<uint8_t> care(memory.size(), 1);
    for (const SkipRange& r : skip) {
        if (r.start < 0x0801 || r.end > end || r.start >= r.end) continue;
        std::fill(care.begin() + (r.start - 0x0801), care.begin() + (r.end - 0x0801), uint8_t(0));
    }
    // The first byte is always stored: the stream starts with literals.
    care[0] = 1;

    // The shortest stream first; when its unpacking takes longer than the
    // bound on the model, the smallest weight of the cycles that meets it,
    // found by halving (a larger weight never makes a slower parse by much,
    // and the search only needs the bound met, not the last byte).
    struct Tried {
        std::vector<uint8_t> prg;
        bool fast_enough = false;
    };
    auto attempt = [&](uint32_t speed) -> Result<Tried> {
        auto built = pack_with_speed(memory, care, end, speed);
        if (!built) return std::unexpected(std::move(built.error()));
        if (max_cycles == 0) return Tried{std::move(*built), true};
        auto run = run_unpacker(*built);
        if (!run)
            return std::unexpected("the packer made a program its unpacker fails on: " + run.error());
        const bool fast_enough = run->cycles <= max_cycles;
        return Tried{std::move(*built), fast_enough};
    };
    auto smallest = attempt(0);
    if (!smallest) return std::unexpected(std::move(smallest.error()));
    if (smallest->fast_enough) return std::move(smallest->prg);
    // A program that even the fastest parse cannot unpack in time keeps its
    // smallest form: bytes given up would buy no bound.
    auto best = attempt(fastest_speed);
    if (!best) return std::unexpected(std::move(best.error()));
    if (!best->fast_enough) return std::move(smallest->prg);
    uint32_t slow = 0, fast = fastest_speed;
    while (fast - slow > 1) {
        const uint32_t mid = (slow + fast) / 2;
        auto tried = attempt(mid);
        if (!tried) return std::unexpected(std::move(tried.error()));
        if (tried->fast_enough) {
            fast = mid;
            best = std::move(tried);
        } else {
            slow = mid;
        }
    }
    return std::move(best->prg);
}

bool is_packed_program(std::span<const uint8_t> prg) { return read_packed_layout(prg).has_value(); }

Result<PackedInfo> unpack_program(std::span<const uint8_t> prg) {
    auto layout = read_packed_layout(prg);
    if (!layout) return std::unexpected("this is not a program that Zentaril packed");
    const size_t stream_at = layout->stream_file_address - 0x0801 + 2;
    if (stream_at + layout->stream_size > prg.size())
        return std::unexpected("it is cut short: its stream is incomplete");
    const auto stream = prg.subspan(stream_at, layout->stream_size);
    auto decoded = decode_stream(stream, layout->output_end);
    if (!decoded)
        return std::unexpected(decoded.error());
    if (memory_checksum(decoded->memory, decoded->written) != layout->checksum)
        return std::unexpected("what it unpacks to fails its checksum");
    PackedInfo info;
    info.prg.reserve(decoded->memory.size() + 2);
    info.prg.push_back(0x01);
    info.prg.push_back(0x08);
    info.prg.insert(info.prg.end(), decoded->memory.begin(), decoded->memory.end());
    info.written = std::move(decoded->written);
    info.stream_size = layout->stream_size;
    info.stream_address = layout->stream_address;
    return info;
}

Result<UnpackRun> run_unpacker(std::span<const uint8_t> prg, uint64_t max_cycles) {
    Emulator emu(false);
    if (auto loaded = emu.load_prg(prg); !loaded) return std::unexpected(loaded.error());
    // What the KERNAL leaves for a SYS: ROMs and I/O in, the stack below
    // BASIC's return addresses.
    emu.ram()[0x0001] = 0x37;
    emu.registers().s = 0xF6;
    if (emu.registers().pc != basic_stub_end)
        return std::unexpected("the program's BASIC line does not jump to $080D");
    const uint64_t start = emu.cpu_cycles();
    bool first = true;
    while (first || emu.registers().pc != basic_stub_end) {
        first = false;
        if (auto stepped = emu.step(); !stepped) return std::unexpected(stepped.error());
        if (emu.cpu_cycles() - start > max_cycles)
            return std::unexpected(
                fmt::format("the unpacker ran past {} cycles without reaching $080D", max_cycles));
    }
    UnpackRun run;
    run.memory.assign(emu.ram().begin(), emu.ram().end());
    run.cycles = emu.cpu_cycles() - start;
    return run;
}

uint64_t unpack_frames(uint64_t cycles) {
    const uint64_t frame = pal_6569.frame_cycles();
    return (cycles + frame - 1) / frame;
}

}  // namespace zentaril
