#include "core/music/sid_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentaril {
namespace {

// The fields of a header as a file writer would give them.
struct Header {
    std::string magic = "PSID";
    uint16_t version = 2;
    int offset = -1;  // -1: the version's own
    uint16_t load = 0x1000;
    uint16_t init = 0x1000;
    uint16_t play = 0x1003;
    uint16_t songs = 3;
    uint16_t start = 2;
    uint32_t speed = 0;
    uint16_t flags = 0;
    std::string name = "Test Tune";
    std::string author = "Zentaril";
    std::string released = "2026 Tests";
};

void put_word(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

void put_text(std::vector<uint8_t>& b, size_t at, const std::string& s) {
    for (size_t i = 0; i < s.size() && i < 32; ++i) b[at + i] = uint8_t(s[i]);
}

// A whole file: the header, then `data` (with the load address in front
// when the header's is 0 and `embedded` is set).
std::vector<uint8_t> sid_bytes(const Header& h, std::vector<uint8_t> data,
                               int embedded = -1) {
    const size_t size = h.version == 1 ? 0x76 : 0x7C;
    std::vector<uint8_t> b(size, 0);
    for (size_t i = 0; i < 4; ++i) b[i] = uint8_t(h.magic[i]);
    put_word(b, 4, h.version);
    put_word(b, 6, uint16_t(h.offset < 0 ? int(size) : h.offset));
    put_word(b, 8, h.load);
    put_word(b, 10, h.init);
    put_word(b, 12, h.play);
    put_word(b, 14, h.songs);
    put_word(b, 16, h.start);
    put_word(b, 18, uint16_t(h.speed >> 16));
    put_word(b, 20, uint16_t(h.speed));
    put_text(b, 0x16, h.name);
    put_text(b, 0x36, h.author);
    put_text(b, 0x56, h.released);
    if (h.version >= 2) put_word(b, 0x76, h.flags);
    if (embedded >= 0) {
        b.push_back(uint8_t(embedded));
        b.push_back(uint8_t(embedded >> 8));
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::vector<uint8_t> code(size_t n) {
    std::vector<uint8_t> d(n, 0xEA);
    d.front() = 0x60;
    return d;
}

TEST(ReadSid, ReadsEveryFieldOfEveryVersion) {
    struct Case {
        const char* name;
        Header h;
        int embedded;
        size_t size;
        uint16_t load, init, play, songs, start;
        SidClock clock;
    };
    Header v1;
    v1.version = 1;
    Header v2pal;
    v2pal.flags = 1 << 2;
    Header v3ntsc;
    v3ntsc.version = 3;
    v3ntsc.flags = 2 << 2 | 0x30;
    Header v4both;
    v4both.version = 4;
    v4both.flags = 3 << 2;
    Header embedded;
    embedded.load = 0;
    embedded.init = 0x2000;
    embedded.play = 0x2010;
    Header init0;
    init0.init = 0;
    init0.start = 0;
    init0.songs = 1;
    Header rsid;
    rsid.magic = "RSID";
    rsid.load = 0;
    rsid.play = 0;
    rsid.init = 0x0900;
    rsid.version = 3;
    rsid.flags = 1 << 2;
    const Case cases[] = {
        {"version 1", v1, -1, 256, 0x1000, 0x1000, 0x1003, 3, 2, SidClock::unknown},
        {"version 2, PAL", v2pal, -1, 256, 0x1000, 0x1000, 0x1003, 3, 2, SidClock::pal},
        {"version 3, NTSC", v3ntsc, -1, 256, 0x1000, 0x1000, 0x1003, 3, 2, SidClock::ntsc},
        {"version 4, either", v4both, -1, 256, 0x1000, 0x1000, 0x1003, 3, 2, SidClock::either},
        {"load address in the data", embedded, 0x2000, 0x100, 0x2000, 0x2000, 0x2010, 3, 2,
         SidClock::unknown},
        {"init 0 is the load address, start 0 the first song", init0, -1, 16, 0x1000, 0x1000,
         0x1003, 1, 1, SidClock::unknown},
        {"RSID", rsid, 0x0801, 0x400, 0x0801, 0x0900, 0, 3, 2, SidClock::pal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = read_sid(sid_bytes(c.h, code(c.size), c.embedded));
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(t->rsid, c.h.magic == "RSID");
        EXPECT_EQ(t->version, c.h.version);
        EXPECT_EQ(t->load, c.load);
        EXPECT_EQ(t->init, c.init);
        EXPECT_EQ(t->play, c.play);
        EXPECT_EQ(t->songs, c.songs);
        EXPECT_EQ(t->start_song, c.start);
        EXPECT_EQ(t->clock, c.clock);
        EXPECT_EQ(t->flags, c.h.version == 1 ? 0 : c.h.flags);
        EXPECT_EQ(t->data.size(), c.size);
        EXPECT_EQ(t->data.front(), 0x60);
        EXPECT_EQ(t->end(), uint16_t(c.load + c.size - 1));
        EXPECT_EQ(t->name, "Test Tune");
        EXPECT_EQ(t->author, "Zentaril");
        EXPECT_EQ(t->released, "2026 Tests");
    }
}

TEST(ReadSid, GivesEachSongItsSpeed) {
    Header h;
    h.songs = 40;
    h.speed = 0x80000005;  // songs 1 and 3, and 32 and every later one, by CIA
    const auto t = read_sid(sid_bytes(h, code(64)));
    ASSERT_TRUE(t) << t.error();
    struct Case { uint16_t song; SidSpeed speed; };
    const Case cases[] = {{1, SidSpeed::cia},  {2, SidSpeed::vbi}, {3, SidSpeed::cia},
                          {4, SidSpeed::vbi},  {31, SidSpeed::vbi}, {32, SidSpeed::cia},
                          {33, SidSpeed::cia}, {40, SidSpeed::cia}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.song);
        EXPECT_EQ(t->speed(c.song), c.speed);
    }
}

TEST(ReadSid, TurnsLatin1TextsIntoUtf8) {
    Header h;
    h.author = "J\xF6rg \xC5" "berg";
    const auto t = read_sid(sid_bytes(h, code(16)));
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->author, "J\xC3\xB6rg \xC3\x85" "berg");
    EXPECT_FALSE(t->mus());
}

TEST(ReadSid, RefusesFilesThatAreNotTunesOrLie) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* says;
    };
    auto with = [](auto change) {
        Header h;
        change(h);
        return h;
    };
    std::vector<uint8_t> cut = sid_bytes(Header{}, code(16));
    cut.resize(0x50);
    std::vector<uint8_t> no_load = sid_bytes(with([](Header& h) { h.load = 0; }), {});
    no_load.push_back(0x00);
    const Case cases[] = {
        {"empty", {}, "too short"},
        {"a PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, "does not begin with PSID"},
        {"cut inside the header", cut, "cut short inside its header"},
        {"no data", sid_bytes(Header{}, {}), "no data"},
        {"half a load address", no_load, "data's first two bytes"},
        {"version 5", sid_bytes(with([](Header& h) { h.version = 5; }), code(16)), "version is 5"},
        {"version 0", sid_bytes(with([](Header& h) { h.version = 0; }), code(16)), "version is 0"},
        {"RSID version 1", sid_bytes(with([](Header& h) { h.magic = "RSID"; h.version = 1; }), code(16)),
         "versions 2 to 4"},
        {"offset of version 1 in version 2",
         sid_bytes(with([](Header& h) { h.offset = 0x76; }), code(16)), "begins at byte 118"},
        {"no songs", sid_bytes(with([](Header& h) { h.songs = 0; }), code(16)), "0 songs"},
        {"257 songs", sid_bytes(with([](Header& h) { h.songs = 257; }), code(16)), "257 songs"},
        {"start past the last", sid_bytes(with([](Header& h) { h.start = 4; }), code(16)),
         "starts at song 4 of its 3"},
        {"data past $FFFF",
         sid_bytes(with([](Header& h) { h.load = 0xFF00; h.init = 0xFF00; h.play = 0xFF03; }),
                   code(0x101)),
         "would reach $10000, past $FFFF"},
        {"init before the data", sid_bytes(with([](Header& h) { h.init = 0x0FFF; }), code(16)),
         "init address $0FFF is outside its data at $1000-$100F"},
        {"init after the data", sid_bytes(with([](Header& h) { h.init = 0x1010; }), code(16)),
         "init address $1010"},
        {"play after the data", sid_bytes(with([](Header& h) { h.play = 0x2000; }), code(16)),
         "play address $2000 is outside"},
        {"RSID with a play address",
         sid_bytes(with([](Header& h) { h.magic = "RSID"; h.load = 0; }), code(16), 0x1000),
         "which an RSID file leaves at 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = read_sid(c.bytes);
        ASSERT_FALSE(t);
        EXPECT_NE(t.error().find(c.says), std::string::npos) << t.error();
    }
}

}  // namespace
}  // namespace zentaril
