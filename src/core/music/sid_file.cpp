#include "core/music/sid_file.h"

#include <fmt/format.h>

namespace zentaril {
namespace {

uint16_t word_at(std::span<const uint8_t> b, size_t at) {
    return uint16_t((b[at] << 8) | b[at + 1]);
}

// A 32-byte header text up to its first NUL, its Latin-1 bytes in UTF-8.
std::string header_text(std::span<const uint8_t> b, size_t at) {
    std::string out;
    for (size_t i = at; i < at + 32 && b[i] != 0; ++i) {
        const uint8_t c = b[i];
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace

SidSpeed SidTune::speed(uint16_t song) const {
    if (rsid) return SidSpeed::cia;
    const unsigned bit = song == 0 ? 0 : std::min<unsigned>(song - 1u, 31u);
    return ((speed_bits >> bit) & 1) != 0 ? SidSpeed::cia : SidSpeed::vbi;
}

std::string clock_name(SidClock clock) {
    switch (clock) {
        case SidClock::pal: return "PAL";
        case SidClock::ntsc: return "NTSC";
        case SidClock::either: return "PAL or NTSC";
        case SidClock::unknown: break;
    }
    return "an unknown clock";
}

Result<SidTune> read_sid(std::span<const uint8_t> b) {
    if (b.size() < 4)
        return std::unexpected("the file is too short to be a SID tune: it has " +
                               std::to_string(b.size()) + " bytes");
    const bool psid = b[0] == 'P' && b[1] == 'S' && b[2] == 'I' && b[3] == 'D';
    const bool rsid = b[0] == 'R' && b[1] == 'S' && b[2] == 'I' && b[3] == 'D';
    if (!psid && !rsid)
        return std::unexpected("the file is not a SID tune: it does not begin with PSID or RSID");
    const char* kind = rsid ? "RSID" : "PSID";
    if (b.size() < 6)
        return std::unexpected(fmt::format("the {} file is cut short inside its header", kind));
    SidTune t;
    t.rsid = rsid;
    t.version = word_at(b, 4);
    if (t.version < (rsid ? 2 : 1) || t.version > 4)
        return std::unexpected(fmt::format("the {} file's version is {}; versions {} to 4 are read",
                                           kind, t.version, rsid ? 2 : 1));
    const size_t header = t.version == 1 ? 0x76 : 0x7C;
    if (b.size() < header)
        return std::unexpected(fmt::format(
            "the {} file is cut short inside its header: it has {} bytes of the {} a version {} "
            "header takes",
            kind, b.size(), header, t.version));
    const uint16_t offset = word_at(b, 6);
    if (offset != header)
        return std::unexpected(fmt::format(
            "the {} file says its data begins at byte {}, but a version {} header ends at byte {}",
            kind, offset, t.version, header));
    const uint16_t load = word_at(b, 8);
    const uint16_t init = word_at(b, 10);
    t.play = word_at(b, 12);
    t.songs = word_at(b, 14);
    t.start_song = word_at(b, 16);
    t.speed_bits = uint32_t(word_at(b, 18)) << 16 | word_at(b, 20);
    t.name = header_text(b, 0x16);
    t.author = header_text(b, 0x36);
    t.released = header_text(b, 0x56);
    if (t.version >= 2) {
        t.flags = word_at(b, 0x76);
        t.clock = SidClock((t.flags >> 2) & 3);
    }

    if (t.songs == 0 || t.songs > 256)
        return std::unexpected(fmt::format("the {} file says it has {} songs; a tune has 1 to 256",
                                           kind, t.songs));
    if (t.start_song == 0) t.start_song = 1;
    if (t.start_song > t.songs)
        return std::unexpected(fmt::format("the {} file starts at song {} of its {}", kind,
                                           t.start_song, t.songs));
    if (rsid && (load != 0 || t.play != 0 || t.speed_bits != 0))
        return std::unexpected(
            "the RSID file gives a load address, a play address or speed bits in its header, "
            "which an RSID file leaves at 0");

    std::span<const uint8_t> data = b.subspan(header);
    if (load == 0) {
        if (data.size() < 2)
            return std::unexpected(fmt::format(
                "the {} file is cut short: its header leaves the load address to the data's first "
                "two bytes, and the data has {}",
                kind, data.size()));
        t.load = uint16_t(data[0] | data[1] << 8);
        data = data.subspan(2);
    } else {
        t.load = load;
    }
    if (data.empty())
        return std::unexpected(fmt::format("the {} file is cut short: it has no data", kind));
    const size_t last = size_t(t.load) + data.size() - 1;
    if (last > 0xFFFF)
        return std::unexpected(fmt::format(
            "the {} file's {} bytes of data loaded at ${:04X} would reach ${:X}, past $FFFF", kind,
            data.size(), t.load, last));
    t.data.assign(data.begin(), data.end());
    t.init = init == 0 ? t.load : init;
    if (t.init < t.load || t.init > last)
        return std::unexpected(fmt::format(
            "the {} file's init address ${:04X} is outside its data at ${:04X}-${:04X}", kind,
            t.init, t.load, last));
    if (t.play != 0 && (t.play < t.load || t.play > last))
        return std::unexpected(fmt::format(
            "the {} file's play address ${:04X} is outside its data at ${:04X}-${:04X}", kind,
            t.play, t.load, last));
    return t;
}

}  // namespace zentaril
