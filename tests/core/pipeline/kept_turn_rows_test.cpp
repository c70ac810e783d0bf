// A general turn of a kept picture is made as it is read, a window at a
// time: every float of every window, read in any order, from any thread,
// must be the whole turn's to the bit, and so must every conversion made
// from it.
#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "core/convert/colour/normalize.h"
#include "core/convert/colour/rotate.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"
#include "rendered_views.h"

namespace zentaril {
namespace {

// Fractional values, as a shrunk composite holds.
SharedImage fractional_picture(size_t w, size_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(0.0f, 255.0f);
    RgbImage image = RgbImage::filled(w, h);
    for (float& v : image.pixels) v = value(rng);
    return std::make_shared<const RgbImage>(std::move(image));
}

// Pixels [x0, x1) of row y of `whole` against the rows' floats there.
::testing::AssertionResult same_window(const KeptTurnRows& rows, const RgbImage& whole, size_t y,
                                       size_t x0, size_t x1) {
    std::vector<float> read(3 * (x1 - x0) + 1);
    const float* made = rows.segment(y, x0, x1, read.data());
    if (x1 > x0 && std::memcmp(made, whole.row(y) + 3 * x0, 3 * (x1 - x0) * sizeof(float)) != 0)
        return ::testing::AssertionFailure() << "segment of row " << y << " [" << x0 << ", " << x1 << ")";
    rows.read(y, x0, x1, read.data());
    if (x1 > x0 && std::memcmp(read.data(), whole.row(y) + 3 * x0, 3 * (x1 - x0) * sizeof(float)) != 0)
        return ::testing::AssertionFailure() << "read of row " << y << " [" << x0 << ", " << x1 << ")";
    return ::testing::AssertionSuccess();
}

// Odd sizes down to a pixel, angles of every quadrant and near quarter
// turns; windows inside, touching each edge, one column wide and wider than
// what was made so far on both sides, so that a row's run grows left,
// right and across a gap; then every row whole.
TEST(KeptTurnRows, WindowsInAnyOrderGiveTheWholeTurnBitForBit) {
    const std::pair<size_t, size_t> sizes[] = {{1, 1}, {2, 3}, {5, 1}, {37, 23}, {131, 90}};
    const double angles[] = {2.0, 3.0, 30.0, -17.5, 123.4, 200.25, 359.9, 89.99};
    const Rgb fill{7.5f, 8.0f, 9.0f};
    uint32_t seed = 1;
    for (const auto& [w, h] : sizes)
        for (double angle : angles) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " at " + std::to_string(angle));
            const SharedImage picture = fractional_picture(w, h, seed++);
            const RgbImage whole = rotate_image(*picture, angle, false, false, fill);
            const Turn turn = plan_turn(w, h, angle);
            ASSERT_TRUE(turn.general);
            const KeptTurnRows rows(picture, turn, fill, {});
            ASSERT_EQ(rows.width(), whole.width);
            ASSERT_EQ(rows.height(), whole.height);
            const size_t ow = whole.width, oh = whole.height;
            struct Window {
                size_t x0, x1, y0, y1;
            };
            const Window windows[] = {
                {ow / 3, ow / 2 + 1, oh / 4, oh / 2 + 1},  // inside
                {ow / 2, ow / 2 + 1, 0, oh},               // one column, top to bottom
                {0, ow / 4 + 1, 0, oh / 3 + 1},            // the top left corner, grows the runs left
                {ow - ow / 5 - 1, ow, oh / 5, oh},         // the right edge, across a gap
                {0, ow, oh - 1, oh},                       // the last row whole
                {ow / 4, ow - 1, 0, oh},                   // wider than the runs on both sides
            };
            for (const Window& at : windows)
                for (size_t y = at.y0; y < at.y1; ++y) ASSERT_TRUE(same_window(rows, whole, y, at.x0, at.x1));
            for (size_t y = 0; y < oh; ++y) ASSERT_TRUE(same_window(rows, whole, y, 0, ow));
            EXPECT_EQ(rows.turned_pixels(), ow * oh);
        }
}

// Many threads reading overlapping windows of the same rows at once: each
// window is the whole turn's, and what one thread made, another reads.
TEST(KeptTurnRows, WindowsReadFromManyThreadsAtOnceGiveTheWholeTurn) {
    const SharedImage picture = fractional_picture(203, 151, 9);
    const Rgb fill{1.0f, 2.0f, 3.0f};
    const double angle = 21.5;
    const RgbImage whole = rotate_image(*picture, angle, false, false, fill);
    const KeptTurnRows rows(picture, plan_turn(203, 151, angle), fill, {});
    const size_t ow = whole.width, oh = whole.height;
    std::atomic<size_t> wrong{0};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, 4000, 1), [&](const auto& range) {
        std::vector<float> scratch(3 * ow);
        for (size_t i = range.begin(); i != range.end(); ++i) {
            std::minstd_rand rng(uint32_t(i) + 1);
            const size_t y = rng() % oh;
            size_t x0 = rng() % (ow + 1), x1 = rng() % (ow + 1);
            if (x0 > x1) std::swap(x0, x1);
            const float* made = rows.segment(y, x0, x1, scratch.data());
            if (x1 > x0 && std::memcmp(made, whole.row(y) + 3 * x0, 3 * (x1 - x0) * sizeof(float)) != 0)
                ++wrong;
        }
    });
    EXPECT_EQ(wrong.load(), 0u);
}

// A buffer handed in, too small or with the room and full of other values,
// changes no bit; one with the room is the memory the rows keep, and it is
// what they give back.
TEST(KeptTurnRows, ABufferHandedInChangesNoBitAndIsKeptWhereItHasTheRoom) {
    const SharedImage picture = fractional_picture(37, 23, 4);
    const Rgb fill{5.0f, 6.0f, 7.0f};
    const Turn turn = plan_turn(37, 23, -17.5);
    const RgbImage whole = rotate_image(*picture, -17.5, false, false, fill);
    const size_t n = whole.pixels.size();
    for (size_t room : {size_t(0), size_t(7), n, 2 * n}) {
        SCOPED_TRACE(std::to_string(room) + " floats");
        TurnFloats storage(room, std::numeric_limits<float>::quiet_NaN());
        const float* memory = storage.data();
        KeptTurnRows rows(picture, turn, fill, std::move(storage));
        for (size_t y = 0; y < whole.height; ++y) ASSERT_TRUE(same_window(rows, whole, y, 0, whole.width));
        float scratch[3];
        if (room >= n) {
            EXPECT_EQ(rows.segment(0, 0, 1, scratch), memory);
        }
        const TurnFloats back = rows.take_storage();
        EXPECT_GE(back.size(), n);
        if (room >= n) {
            EXPECT_EQ(back.data(), memory);
        }
    }
}

// What the rows have turned is what was read: none before, the window
// after.
TEST(KeptTurnRows, TurnOnlyWhatIsRead) {
    const SharedImage picture = fractional_picture(60, 40, 2);
    const KeptTurnRows rows(picture, plan_turn(60, 40, 12.0), {0, 0, 0}, {});
    EXPECT_EQ(rows.turned_pixels(), 0u);
    float scratch[3 * 20];
    for (size_t y = 5; y < 15; ++y) (void)rows.segment(y, 10, 30, scratch);
    EXPECT_EQ(rows.turned_pixels(), 10u * 20u);
    for (size_t y = 5; y < 15; ++y) (void)rows.segment(y, 12, 20, scratch);
    EXPECT_EQ(rows.turned_pixels(), 10u * 20u);
}

// A row read once is turned into the reader's scratch and the kept memory
// is not written (a frame reads each row once); a row read again is kept
// from then on, and each read, first, second or later, is the whole turn's.
TEST(KeptTurnRows, ARowReadOnceIsTurnedIntoTheScratchAndOnlyARowReadAgainIsKept) {
    const SharedImage picture = fractional_picture(61, 47, 5);
    const Rgb fill{2.0f, 4.0f, 6.0f};
    const double angle = 3.0;
    const RgbImage whole = rotate_image(*picture, angle, false, false, fill);
    const size_t ow = whole.width, oh = whole.height;
    TurnFloats storage(whole.pixels.size(), std::numeric_limits<float>::quiet_NaN());
    const float* const memory = storage.data();
    KeptTurnRows rows(picture, plan_turn(61, 47, angle), fill, std::move(storage));
    std::vector<float> scratch(3 * ow);
    for (size_t y = 0; y < oh; ++y) {
        const float* made = rows.segment(y, 2, ow - 1, scratch.data());
        ASSERT_EQ(made, scratch.data()) << "row " << y;
        ASSERT_EQ(std::memcmp(made, whole.row(y) + 6, 3 * (ow - 3) * sizeof(float)), 0) << "row " << y;
    }
    EXPECT_EQ(rows.turned_pixels(), oh * (ow - 3));
    // The second read of a row (wider than the first) and the reads after
    // it come from the kept memory.
    for (size_t y = 0; y < oh; y += 3) {
        ASSERT_TRUE(same_window(rows, whole, y, 0, ow));
        ASSERT_EQ(rows.segment(y, 1, 4, scratch.data()), memory + 3 * (y * ow + 1)) << "row " << y;
    }
    EXPECT_EQ(rows.turned_pixels(), oh * (ow - 3) + ((oh + 2) / 3) * 3);
    const TurnFloats back = rows.take_storage();
    for (size_t y = 0; y < oh; ++y) {
        const bool kept = y % 3 == 0;
        for (size_t i = 0; i < 3 * ow; ++i)
            ASSERT_EQ(std::isnan(back[y * ow * 3 + i]), !kept) << "row " << y << ", float " << i;
    }
}

// Rotate steps back and forth between a smaller and a larger turn in one
// buffer, each row read once: no step writes into the buffer, neither its
// rows nor the tail past the smaller turn.
TEST(KeptTurnRows, StepsBetweenASmallerAndALargerTurnWriteNothingIntoTheBuffer) {
    const SharedImage picture = fractional_picture(61, 47, 6);
    const Rgb fill{1.0f, 1.0f, 1.0f};
    const Turn smaller = plan_turn(61, 47, 2.0), larger = plan_turn(61, 47, 3.0);
    ASSERT_LT(smaller.out_w * smaller.out_h, larger.out_w * larger.out_h);
    TurnFloats storage(larger.out_w * larger.out_h * 3, std::numeric_limits<float>::quiet_NaN());
    for (const double angle : {2.0, 3.0, 2.0, 3.0}) {
        SCOPED_TRACE(angle);
        const Turn turn = plan_turn(61, 47, angle);
        const RgbImage whole = rotate_image(*picture, angle, false, false, fill);
        KeptTurnRows rows(picture, turn, fill, std::move(storage));
        std::vector<float> scratch(3 * turn.out_w);
        for (size_t y = 0; y < turn.out_h; ++y) {
            const float* made = rows.segment(y, 0, turn.out_w, scratch.data());
            ASSERT_EQ(std::memcmp(made, whole.row(y), 3 * turn.out_w * sizeof(float)), 0) << "row " << y;
        }
        storage = rows.take_storage();
        ASSERT_GE(storage.size(), larger.out_w * larger.out_h * 3);
        for (size_t i = 0; i < storage.size(); ++i) ASSERT_TRUE(std::isnan(storage[i])) << "float " << i;
    }
}

// How many bytes of [data, data + bytes) the system holds in memory: a
// page no one wrote or read since it was mapped is not held.
size_t resident_bytes(const void* data, size_t bytes) {
    const auto page = size_t(::sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = at / page * page, end = (at + bytes + page - 1) / page * page;
    std::vector<unsigned char> held((end - begin) / page);
    if (::mincore(reinterpret_cast<void*>(begin), end - begin, held.data()) != 0) return bytes;
    size_t n = 0;
    for (const unsigned char h : held) n += (h & 1u) != 0 ? page : 0;
    return n;
}

// The first Rotate step of a source turns into a fresh buffer of tens of
// megabytes (past what the allocator serves from its heap, so its pages
// are new): with every row read once and one row read again, only that
// row's pages may be written, and the rest of the buffer is never touched.
TEST(KeptTurnRows, AFreshBufferIsWrittenOnlyWhereARowIsKept) {
    const size_t w = 2000, h = 1600;
    const SharedImage picture = std::make_shared<const RgbImage>(RgbImage::filled(w, h, 10.0f, 20.0f, 30.0f));
    const Turn turn = plan_turn(w, h, 3.0);
    const size_t bytes = turn.out_w * turn.out_h * 3 * sizeof(float);
    ASSERT_GT(bytes, size_t(40) << 20);
    KeptTurnRows rows(picture, turn, {0, 0, 0}, {});
    std::vector<float> scratch(3 * turn.out_w);
    for (size_t y = 0; y < turn.out_h; y += 16) (void)rows.segment(y, turn.out_w / 4, turn.out_w / 2, scratch.data());
    (void)rows.segment(0, turn.out_w / 4, turn.out_w / 2, scratch.data());
    const auto back = rows.take_storage();
    ASSERT_GE(back.size() * sizeof(float), bytes);
    EXPECT_LT(resident_bytes(back.data(), bytes), bytes / 8);
}

// The rendered source of a general turn with its colours and alpha held
// whole, as rotate_image makes them: the reference for the rows turned as
// they are read.
RenderedSource held_whole(const RenderedSource& made, const Settings& s) {
    RenderedSource whole = made;
    const ShrunkSource* shrunk = nullptr;
    for (const auto& candidate : made.shrunk)
        if (candidate->factor == made.factor) shrunk = candidate.get();
    EXPECT_TRUE(shrunk != nullptr);
    if (shrunk == nullptr) return whole;
    const Rgb8 m = made.matte;
    const Rgb fill = s.format == Format::ecm ? Rgb{0, 0, 0} : Rgb{float(m[0]), float(m[1]), float(m[2])};
    const FrameSettings& f = s.frame;
    whole.color = std::make_shared<const RgbImage>(rotate_image(*shrunk->color, f.rotate, f.flip_h, f.flip_v, fill));
    if (shrunk->alpha)
        whole.alpha = std::make_shared<const RgbImage>(rotate_image(*shrunk->alpha, f.rotate, f.flip_h, f.flip_v, {0, 0, 0}));
    whole.color_rows = nullptr;
    whole.alpha_rows = nullptr;
    whole.rotated.clear();
    whole.frames = std::make_shared<FrameMemo>();
    whole.cells = std::make_shared<CellMemo>();
    return whole;
}

DecodedPicture test_picture(uint32_t w, uint32_t h, bool alpha) {
    DecodedPicture p;
    p.width = w;
    p.height = h;
    p.pixels.resize(size_t(w) * h * 4);
    uint32_t seed = 5;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* q = p.pixels.data() + (size_t(y) * w + x) * 4;
            seed = seed * 1664525u + 1013904223u;
            const bool edge = (x / 11 + y / 7) % 2 == 0;
            q[0] = uint8_t(edge ? x * 255 / w : 255 - y * 255 / h);
            q[1] = uint8_t((x * y) % 251);
            q[2] = uint8_t(seed >> 24);
            q[3] = alpha && (x + 2 * y) % 19 < 7 ? uint8_t((x * 37 + y) % 256) : 255;
        }
    p.has_alpha = alpha;
    return p;
}

// Formats of every kind of reader (the frame's resample, the charset
// logo's whole-picture scans, the sprite sheet's box samples, the majority
// filter), shrunk and at the source's own size, mirrored, with and without
// transparency, in fill and fit: the conversion from the rows turned as
// they are read is the conversion from the whole turn.
TEST(KeptTurnRows, ConvertAsTheWholeTurnDoes) {
    struct Case {
        Format format;
        Filter filter;
        double rotate;
        double zoom;
        bool flip_h, flip_v, alpha, fit;
        uint64_t w, h;  // 0: the format's own size
    };
    const Case cases[] = {
        {Format::koala, Filter::lanczos, 3.0, 1.0, false, false, false, false, 40, 25},
        {Format::koala, Filter::lanczos, 2.0, 1.5, true, false, true, false, 40, 25},
        {Format::hires, Filter::lanczosclean, -30.0, 1.0, false, true, false, true, 80, 50},
        {Format::hires16, Filter::box, 123.4, 2.0, false, false, true, false, 24, 16},
        {Format::chunky160, Filter::bilinear, 200.25, 1.0, true, true, false, false, 0, 0},
        {Format::koala, Filter::majority, 17.0, 1.0, false, false, false, false, 40, 25},
        {Format::koala, Filter::nearest, 359.5, 1.25, false, true, true, true, 40, 25},
        {Format::mixed, Filter::lanczos, 8.0, 1.0, false, false, false, false, 0, 0},
        {Format::mcchars, Filter::lanczos, 12.0, 1.5, false, false, false, false, 0, 0},
        {Format::ecm, Filter::lanczos, 33.0, 1.0, true, false, false, false, 0, 0},
        {Format::ecm, Filter::box, -8.0, 1.0, false, false, true, false, 0, 0},
        {Format::sprites, Filter::lanczos, 10.0, 1.25, true, false, true, false, 0, 0},
        {Format::fli, Filter::lanczos, 4.5, 1.0, false, false, false, false, 0, 0},
    };
    const DecodedPicture opaque = test_picture(190, 143, false);
    const DecodedPicture see_through = test_picture(190, 143, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << enum_id(c.format) << " " << enum_id(c.filter) << " at "
                                        << c.rotate << " x" << c.zoom << " " << c.flip_h << c.flip_v
                                        << c.alpha << (c.fit ? " fit" : " fill"));
        Settings s = default_settings();
        s.format = c.format;
        s = normalize_settings(s);
        if (c.w != 0) s.w = c.w, s.h = c.h;
        s.frame.filter = c.filter;
        s.frame.rotate = c.rotate;
        s.frame.zoom = c.zoom;
        s.frame.flip_h = c.flip_h;
        s.frame.flip_v = c.flip_v;
        s.frame.mode = c.fit ? FrameMode::fit : FrameMode::fill;
        s.frame.matte = "#336699";
        s = normalize_settings(s);
        const RenderedSource made = render_source(c.alpha ? see_through : opaque, s, std::nullopt);
        ASSERT_TRUE(made.color_rows);
        ASSERT_EQ(bool(made.alpha_rows), c.alpha);
        zentaril::testing::expect_same_conversion(s, made, held_whole(made, s));
    }
}

// A frame in fill mode shows a window inside the turned picture: the
// conversion turns that window and the filter's reach, not the corners.
TEST(KeptTurnRows, AConversionInFillModeTurnsOnlyTheWindowItReads) {
    const DecodedPicture picture = test_picture(1200, 900, false);
    Settings s = default_settings();
    s.format = Format::hires16;
    s = normalize_settings(s);
    s.w = 120, s.h = 75;
    s.frame.rotate = 3.0;
    s = normalize_settings(s);
    const RenderedSource made = render_source(picture, s, std::nullopt);
    ASSERT_GE(made.factor, 2u);
    const auto* rows = dynamic_cast<const KeptTurnRows*>(made.color_rows.get());
    ASSERT_TRUE(rows != nullptr);
    ASSERT_TRUE(convert(s, &made));
    const size_t all = rows->width() * rows->height();
    EXPECT_GT(rows->turned_pixels(), 0u);
    EXPECT_LT(rows->turned_pixels(), all * 9 / 10);
}

}  // namespace
}  // namespace zentaril
