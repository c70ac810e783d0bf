// The conversions of a table of settings, each reduced to one hash of the
// shown picture and its background. The hashes were taken from the
// converter before any of its speed work, so every later change to the
// solvers' implementation must keep them: a changed hash means a changed
// picture, never an acceptable side effect of making a loop faster.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/convert/colour/normalize.h"
#include "core/convert/photo_fixtures.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "core/settings/settings.h"
#include "convert_golden.h"
#include "sanitized.h"

namespace zentaril {
namespace {

using testing::sanitized;

// FNV-1a over the picture's size, its colour indices and its background
// (0xFF where the format has none).
uint64_t picture_hash(const Conversion& c) {
    uint64_t h = 14695981039346656037ull;
    auto feed = [&h](uint8_t byte) {
        h ^= byte;
        h *= 1099511628211ull;
    };
    for (size_t v : {c.picture.width, c.picture.height})
        for (int shift = 0; shift < 32; shift += 8) feed(uint8_t(v >> shift));
    for (uint8_t p : c.picture.pixels) feed(p);
    feed(c.background ? *c.background : uint8_t(0xFF));
    return h;
}

Settings row_settings(const golden::Row& row) {
    Settings s = default_settings();
    s.format = row.format;
    s.w = 0;
    s.h = 0;
    s.dither.method = row.method;
    s.quality = row.quality;
    if (row.strength) s.dither.strength = *row.strength;
    if (row.edges) s.edges.protect = *row.edges;
    if (row.limit) s.chars.limit = *row.limit;
    if (row.filter) s.frame.filter = *row.filter;
    return normalize_settings(s);
}

// The row's photograph, rendered for its settings.
RenderedSource source_for(const golden::Row& row, const Settings& s) {
    static const DecodedPicture photos[] = {testing::photo_source(400, 250, 3),
                                            testing::photo_source(360, 240, 11)};
    return render_source(photos[row.photo], s, std::nullopt);
}

uint64_t convert_row(const golden::Row& row) {
    const Settings s = row_settings(row);
    const RenderedSource src = source_for(row, s);
    const Result<Conversion> c = convert(s, &src);
    EXPECT_TRUE(c) << c.error();
    return c ? picture_hash(*c) : 0;
}

std::string row_name(const golden::Row& row) {
    std::string name = std::string(enum_id(row.format)) + " " + std::string(enum_id(row.method)) +
                       " " + std::string(enum_id(row.quality)) + " photo " +
                       std::to_string(row.photo);
    if (row.strength) name += " strength " + std::to_string(*row.strength);
    if (row.edges) name += " edges " + std::to_string(*row.edges);
    if (row.limit) name += " limit " + std::to_string(*row.limit);
    if (row.filter) name += " filter " + std::string(enum_id(*row.filter));
    return name;
}

TEST(ConvertGolden, EveryRowGivesItsRecordedPicture) {
    // ZENTARIL_GOLDEN_PRINT=1 prints every row's hash, for recording a row
    // that is new to the table.
    const bool print = std::getenv("ZENTARIL_GOLDEN_PRINT") != nullptr;
    for (const golden::Row& row : golden::rows) {
        if (sanitized && row.heavy) continue;
        SCOPED_TRACE(row_name(row));
        const uint64_t hash = convert_row(row);
        if (print) std::printf("%s 0x%016llxull\n", row_name(row).c_str(), (unsigned long long)hash);
        EXPECT_EQ(hash, row.hash);
    }
}

// The solvers split their work over threads by cell; the answer must not
// depend on how many there are.
TEST(ConvertGolden, OneThreadGivesTheSamePictures) {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    for (const golden::Row& row : golden::rows) {
        if (!row.threads || (sanitized && row.heavy)) continue;
        SCOPED_TRACE(row_name(row));
        EXPECT_EQ(convert_row(row), row.hash);
    }
}

}  // namespace
}  // namespace zentaril
