// Every format at "fast" and at "best" on two real photographs, each
// conversion reduced to one hash of the shown picture, its background and
// the format's C64 data. The hashes were recorded before the solvers' speed
// work on the formats besides hires and koala; a changed hash means a
// changed picture or changed bytes, never an acceptable side effect of a
// faster loop.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/convert/colour/normalize.h"
#include "core/export/picture_data.h"
#include "core/picture/source.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "core/settings/settings.h"
#include "sanitized.h"

namespace zentaril {
namespace {

using testing::sanitized;

// Photographs that Debian ships with scikit-image, which scripts/deps takes
// out of the package.
const std::filesystem::path photo_dir = "/usr/local/share/zentaril/photos";
constexpr std::array<const char*, 2> photos = {"astronaut.png", "chelsea.png"};

struct FormatRow {
    Format format;
    Quality quality;
    uint8_t photo;  // index into `photos`
    uint64_t hash;
};

// clang-format off
constexpr FormatRow format_rows[] = {
    {Format::hires, Quality::fast, 0, 0x8a4c6dcf10d22243ull},
    {Format::hires, Quality::fast, 1, 0x77992d30ad76e35aull},
    {Format::hires, Quality::best, 0, 0x45dcc5c2b0febd19ull},
    {Format::hires, Quality::best, 1, 0x11c2ba3a0c9c207cull},
    {Format::koala, Quality::fast, 0, 0xc0d1756198e19045ull},
    {Format::koala, Quality::fast, 1, 0xe3cbfc2c441bf578ull},
    {Format::koala, Quality::best, 0, 0x1a601127d1a52e4dull},
    {Format::koala, Quality::best, 1, 0x5fde689b5b3b9adeull},
    {Format::hiresspr, Quality::fast, 0, 0xe2e63bc07e4cac1eull},
    {Format::hiresspr, Quality::fast, 1, 0xab950fb30cda931bull},
    {Format::hiresspr, Quality::best, 0, 0xe2e63bc07e4cac1eull},
    {Format::hiresspr, Quality::best, 1, 0xab950fb30cda931bull},
    {Format::koalaspr, Quality::fast, 0, 0x1393cd07ea251473ull},
    {Format::koalaspr, Quality::fast, 1, 0xb181e77d9507004full},
    {Format::koalaspr, Quality::best, 0, 0x1393cd07ea251473ull},
    {Format::koalaspr, Quality::best, 1, 0xb181e77d9507004full},
    {Format::hiresfli, Quality::fast, 0, 0xa2ba2792ec89f9eeull},
    {Format::hiresfli, Quality::fast, 1, 0x054aa890a44c2e4aull},
    {Format::hiresfli, Quality::best, 0, 0x5a397de90c08a5ebull},
    {Format::hiresfli, Quality::best, 1, 0x917f9ca18af9c53bull},
    {Format::koalafli, Quality::fast, 0, 0x5a2132f2bf23fbccull},
    {Format::koalafli, Quality::fast, 1, 0x4a87014ca649ca6bull},
    {Format::koalafli, Quality::best, 0, 0x8b4d903b169ae673ull},
    {Format::koalafli, Quality::best, 1, 0x9832c2594f99ee1bull},
    {Format::afli, Quality::fast, 0, 0x370ac543e222e5aaull},
    {Format::afli, Quality::fast, 1, 0x3ab96ff20e6ff420ull},
    {Format::afli, Quality::best, 0, 0xf9086b5de366b186ull},
    {Format::afli, Quality::best, 1, 0xc0b3c7c73d188319ull},
    {Format::fli, Quality::fast, 0, 0xf4345cca421e309aull},
    {Format::fli, Quality::fast, 1, 0x8d99f19466289bc7ull},
    {Format::fli, Quality::best, 0, 0x84df2d352bdf5a13ull},
    {Format::fli, Quality::best, 1, 0xf8df21fc4f615becull},
    {Format::ecm, Quality::fast, 0, 0x56f54be75d3f4964ull},
    {Format::ecm, Quality::fast, 1, 0xf6a3fa7f59df2d2eull},
    {Format::ecm, Quality::best, 0, 0x56f54be75d3f4964ull},
    {Format::ecm, Quality::best, 1, 0xf6a3fa7f59df2d2eull},
    {Format::hireschars, Quality::fast, 0, 0xd8352a1c1e31961full},
    {Format::hireschars, Quality::fast, 1, 0x98b1875cb1806624ull},
    {Format::hireschars, Quality::best, 0, 0xd8352a1c1e31961full},
    {Format::hireschars, Quality::best, 1, 0x98b1875cb1806624ull},
    {Format::mcchars, Quality::fast, 0, 0xfc0f9e1cd809c805ull},
    {Format::mcchars, Quality::fast, 1, 0x339dace809ecd8e6ull},
    {Format::mcchars, Quality::best, 0, 0xfc0f9e1cd809c805ull},
    {Format::mcchars, Quality::best, 1, 0x339dace809ecd8e6ull},
    {Format::ecmchars, Quality::fast, 0, 0xfabfbca06e770978ull},
    {Format::ecmchars, Quality::fast, 1, 0x0c3e0fabbdfa593bull},
    {Format::ecmchars, Quality::best, 0, 0xfabfbca06e770978ull},
    {Format::ecmchars, Quality::best, 1, 0x0c3e0fabbdfa593bull},
    {Format::sprites, Quality::fast, 0, 0xc9bccd02b7b402bbull},
    {Format::sprites, Quality::fast, 1, 0x8ce09d32d9df248eull},
    {Format::sprites, Quality::best, 0, 0xc9bccd02b7b402bbull},
    {Format::sprites, Quality::best, 1, 0x8ce09d32d9df248eull},
    {Format::hires16, Quality::fast, 0, 0xa548e438f651346dull},
    {Format::hires16, Quality::fast, 1, 0x4904eede2a91ef4bull},
    {Format::hires16, Quality::best, 0, 0xa548e438f651346dull},
    {Format::hires16, Quality::best, 1, 0x4904eede2a91ef4bull},
    {Format::mixed, Quality::fast, 0, 0x0be30a8abedcde3dull},
    {Format::mixed, Quality::fast, 1, 0x03c08ab400d3b502ull},
    {Format::mixed, Quality::best, 0, 0x0be30a8abedcde3dull},
    {Format::mixed, Quality::best, 1, 0x03c08ab400d3b502ull},
    {Format::chunky160, Quality::fast, 0, 0xa9df7accd0e07539ull},
    {Format::chunky160, Quality::fast, 1, 0xca4986e1b37dc30dull},
    {Format::chunky160, Quality::best, 0, 0xa9df7accd0e07539ull},
    {Format::chunky160, Quality::best, 1, 0xca4986e1b37dc30dull},
    {Format::chunky80, Quality::fast, 0, 0xf74897e0cad9b0c3ull},
    {Format::chunky80, Quality::fast, 1, 0xe38832fe48634acbull},
    {Format::chunky80, Quality::best, 0, 0xf74897e0cad9b0c3ull},
    {Format::chunky80, Quality::best, 1, 0xe38832fe48634acbull},
    {Format::hires240, Quality::fast, 0, 0xc32289748bdbe2daull},
    {Format::hires240, Quality::fast, 1, 0x6fe2ac7c64772f0eull},
    {Format::hires240, Quality::best, 0, 0xc32289748bdbe2daull},
    {Format::hires240, Quality::best, 1, 0x6fe2ac7c64772f0eull},
    {Format::koalascpu, Quality::fast, 0, 0xa0fdedd0440c6d48ull},
    {Format::koalascpu, Quality::fast, 1, 0xe239f701408ae551ull},
    {Format::koalascpu, Quality::best, 0, 0xecc82769559bb798ull},
    {Format::koalascpu, Quality::best, 1, 0xe217e57be4275062ull},
};
// clang-format on

// FNV-1a over the picture's size, its colour indices, its background (0xFF
// where the format has none), the C64 data's length and its bytes.
uint64_t conversion_hash(const Conversion& c, std::span<const uint8_t> data) {
    uint64_t h = 14695981039346656037ull;
    auto feed = [&h](uint8_t byte) {
        h ^= byte;
        h *= 1099511628211ull;
    };
    auto feed_size = [&feed](uint64_t v) {
        for (int shift = 0; shift < 64; shift += 8) feed(uint8_t(v >> shift));
    };
    feed_size(c.picture.width);
    feed_size(c.picture.height);
    for (uint8_t p : c.picture.pixels) feed(p);
    feed(c.background ? *c.background : uint8_t(0xFF));
    feed_size(data.size());
    for (uint8_t b : data) feed(b);
    return h;
}

const DecodedPicture* photograph(uint8_t index) {
    static const std::array<std::optional<DecodedPicture>, photos.size()> decoded = [] {
        std::array<std::optional<DecodedPicture>, photos.size()> out;
        for (size_t i = 0; i < photos.size(); ++i) {
            auto pic = read_picture_file(photo_dir / photos[i]);
            if (pic) out[i] = std::move(*pic);
        }
        return out;
    }();
    return decoded[index] ? &*decoded[index] : nullptr;
}

std::string format_row_name(const FormatRow& row) {
    return std::string(enum_id(row.format)) + " " + std::string(enum_id(row.quality)) + " " +
           photos[row.photo];
}

TEST(FormatGolden, EveryFormatGivesItsRecordedPictureAndData) {
    // ZENTARIL_GOLDEN_PRINT=1 prints every row with the hash it gives, for
    // recording a row that is new to the table.
    const bool print = std::getenv("ZENTARIL_GOLDEN_PRINT") != nullptr;
    for (const FormatRow& row : format_rows) {
        // The sanitizers make a conversion many times slower: there the
        // first photograph at "fast" stands for the rest.
        if (sanitized && (row.quality == Quality::best || row.photo != 0)) continue;
        SCOPED_TRACE(format_row_name(row));
        const DecodedPicture* photo = photograph(row.photo);
        if (photo == nullptr) GTEST_SKIP() << "the test photographs are not installed (scripts/deps)";
        Settings s = default_settings();
        s.format = row.format;
        s.w = 0;
        s.h = 0;
        s.quality = row.quality;
        s = normalize_settings(s);
        const RenderedSource src = render_source(*photo, s, std::nullopt);
        const Result<Conversion> c = convert(s, &src);
        ASSERT_TRUE(c) << c.error();
        const Result<std::vector<uint8_t>> data = picture_data(*c, c->picture);
        ASSERT_TRUE(data) << data.error();
        const uint64_t hash = conversion_hash(*c, *data);
        if (print)
            std::printf("    {Format::%s, Quality::%s, %d, 0x%016llxull},\n",
                        std::string(enum_id(row.format)).c_str(),
                        std::string(enum_id(row.quality)).c_str(), int(row.photo),
                        (unsigned long long)hash);
        EXPECT_EQ(hash, row.hash);
    }
}

}  // namespace
}  // namespace zentaril
