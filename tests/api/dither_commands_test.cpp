#include "api/dither_commands.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <tbb/global_control.h>

#include "api/app.h"
#include "core/convert/colour/palette.h"

namespace zentaril_api {
namespace {

Json palette_json() {
    Json out = Json::array();
    for (const auto& c : zentaril::colodore_palette()) out.push_back({c[0], c[1], c[2]});
    return out;
}

Json args_of(uint64_t w, uint64_t h, const char* method) {
    return Json{{"w", w}, {"h", h}, {"method", method}, {"palette", palette_json()}, {"allowed", 0}};
}

void put_f32(std::vector<uint8_t>& out, float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(bits >> (8 * k)));
}

// A body of w x h pixels of one colour, every mask byte `in`, and the
// thresholds of an ordered dither when given.
std::vector<uint8_t> body_of(size_t w, size_t h, float level, uint8_t in,
                             bool thresholds = false) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < 3 * w * h; ++i) put_f32(out, level);
    out.insert(out.end(), w * h, in);
    if (thresholds)
        for (size_t i = 0; i < w * h; ++i) put_f32(out, float((i * 7) % 16) / 16.0f);
    return out;
}

TEST(DitherPieceCommand, RefusesBadArgumentsWithTheReadersMessage) {
    struct Case {
        Json args;
        const char* message;
    };
    Json no_w = args_of(2, 2, "floyd");
    no_w.erase("w");
    Json big_allowed = args_of(2, 2, "floyd");
    big_allowed["allowed"] = 65536;
    Json fraction = args_of(2, 2, "floyd");
    fraction["w"] = 1.5;
    Json cells = args_of(2, 2, "floyd");
    cells["cells"] = Json{{"cw", 1}, {"ch", 1}, {"n", 1}};
    const Case cases[] = {
        {no_w, "dither_piece: missing field `w`"},
        {big_allowed, "dither_piece: invalid value: integer `65536`, expected u16"},
        {fraction, "dither_piece: invalid type: floating point `1.5`, expected usize"},
        {cells, "dither_piece: missing field `free`"},
        {Json::array({2, 2}), "dither_piece: invalid length 2, expected struct Args with 11 elements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto reply = dither_piece_command(c.args, body_of(2, 2, 0, 1));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.message);
    }
}

TEST(DitherPieceCommand, NeedsTheWholeBody) {
    const std::vector<uint8_t> body = body_of(3, 2, 100, 1);  // 78 bytes
    EXPECT_TRUE(dither_piece_command(args_of(3, 2, "floyd"), body));
    std::vector<uint8_t> longer = body;
    longer.push_back(9);
    EXPECT_TRUE(dither_piece_command(args_of(3, 2, "floyd"), longer));
    std::vector<uint8_t> shorter = body;
    shorter.pop_back();
    EXPECT_EQ(dither_piece_command(args_of(3, 2, "floyd"), shorter).error(),
              "dither_piece: 77 bytes for 3 x 2 (78 needed)");
    EXPECT_EQ(dither_piece_command(args_of(3, 2, "ordered"), body).error(),
              "dither_piece: 78 bytes for 3 x 2 (102 needed)");
    EXPECT_EQ(dither_piece_command(args_of(0, 5, "floyd"), body).error(),
              "dither_piece: 78 bytes for 0 x 5 (0 needed)");
    // Sizes whose product overflows are not let through by a wrapped count.
    EXPECT_EQ(dither_piece_command(args_of(uint64_t(1) << 32, uint64_t(1) << 32, "none"), body)
                  .error(),
              "dither_piece: 78 bytes for 4294967296 x 4294967296 (18446744073709551615 needed)");
}

// Runs `work` in a child process whose address space may grow only 128 MiB
// past what it has mapped now, so an allocation of the piece's working memory
// would fail there; true when the child ran `work` to its end and it held.
bool holds_under_address_limit(const std::function<bool()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::ifstream statm("/proc/self/statm");
        uint64_t pages = 0;
        statm >> pages;
        const uint64_t mapped = pages * uint64_t(::sysconf(_SC_PAGESIZE));
        const rlimit limit{mapped + (128u << 20), mapped + (128u << 20)};
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
        ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DitherPieceCommand, APieceTooLargeForTheMemoryBudgetIsRefusedBeforeItIsBuilt) {
    // 1024 x 800 with the cell rule takes 661 bytes a pixel: just over 512 MiB.
    const size_t w = 1024, h = 800;
    const std::vector<uint8_t> body(13 * w * h + 4 * w * h, 0);
    Json args = args_of(w, h, "none");
    args["cells"] = Json{{"cw", 8}, {"ch", 8}, {"n", 2}, {"free", 0}};
    const std::string too_large =
        "dither_piece: a piece of 1024 x 800 is too large to dither: it needs 517 MiB of working "
        "memory, more than the 512 MiB allowed.";
    Json ordered = args;
    ordered["method"] = "ordered";
    const std::vector<uint8_t> small = body_of(4, 2, 100, 1);
    EXPECT_TRUE(holds_under_address_limit([&] {
        const auto refused = dither_piece_command(args, body);
        const auto refused_ordered = dither_piece_command(ordered, body);
        // Products that wrap in 64 bits are refused by the body check.
        const auto wrapped = dither_piece_command(args_of(uint64_t(1) << 33, uint64_t(1) << 31, "none"), body);
        const auto wrapped_needed = dither_piece_command(args_of(uint64_t(1) << 61, 1, "none"), body);
        const auto dithered = dither_piece_command(args_of(4, 2, "none"), small);
        return !refused && refused.error() == too_large && !refused_ordered &&
               refused_ordered.error() == too_large && !wrapped && !wrapped_needed && dithered &&
               dithered->bytes.size() == 8;
    }));
    // Without the cell table the same piece fits.
    const auto fits = dither_piece_command(args_of(w, h, "none"), body);
    EXPECT_TRUE(fits);
}

TEST(DitherPieceCommand, MethodsAndFallbacks) {
    App app;
    const std::vector<uint8_t> grey = body_of(16, 8, 128, 1, true);
    std::vector<uint8_t> nearest;
    for (const char* method : {"none", "pair2", "bayer4", "Floyd", "ORDERED"}) {
        SCOPED_TRACE(method);
        Json args = args_of(16, 8, method);
        args["allowed"] = 0b11;
        auto reply = app.call("dither_piece", args, grey);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_TRUE(reply->json.at("ms").is_number_float());
        // sRGB 128 is nearer white than black in Lab.
        EXPECT_EQ(reply->bytes, std::vector<uint8_t>(128, 1));
    }
    for (const char* method :
         {"floyd", "atkinson", "sierralite", "jjn", "stucki", "burkes", "sierra", "sierra2", "ordered"}) {
        SCOPED_TRACE(method);
        Json args = args_of(16, 8, method);
        args["allowed"] = 0b11;
        auto reply = app.call("dither_piece", args, grey);
        ASSERT_TRUE(reply) << reply.error();
        const auto whites = std::count(reply->bytes.begin(), reply->bytes.end(), 1);
        EXPECT_EQ(std::count(reply->bytes.begin(), reply->bytes.end(), 0) + whites, 128);
        EXPECT_GT(whites, 10);
        EXPECT_LT(whites, 50);
    }
}

TEST(DitherPieceCommand, AllowedZeroIsEveryColourAndOutsidePixelsAre255) {
    std::vector<uint8_t> body = body_of(4, 2, 90, 1);
    body[12 * 8 + 1] = 0;
    body[12 * 8 + 6] = 2;
    Json all = args_of(4, 2, "none");
    all["allowed"] = 65535;
    auto a = dither_piece_command(args_of(4, 2, "none"), body);
    auto b = dither_piece_command(all, body);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->bytes, b->bytes);
    EXPECT_EQ(a->bytes[1], 255);
    EXPECT_EQ(a->bytes[6], 255);
    EXPECT_LT(a->bytes[0], 16);
    for (const char* method : {"floyd", "ordered"}) {
        auto c = dither_piece_command(args_of(4, 2, method), body_of(4, 2, 90, 0, true));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->bytes, std::vector<uint8_t>(8, 255));
    }
}

// A rule whose cells do not divide the piece is ignored, as is a zero side.
TEST(DitherPieceCommand, CellRulesThatDoNotFitAreIgnored) {
    const std::vector<uint8_t> body = body_of(12, 4, 128, 1, true);
    for (const char* method : {"floyd", "ordered", "none"}) {
        SCOPED_TRACE(method);
        Json plain = args_of(12, 4, method);
        const auto base = dither_piece_command(plain, body);
        ASSERT_TRUE(base);
        for (Json cells : {Json{{"cw", 8}, {"ch", 4}, {"n", 0}, {"free", 0}},
                           Json{{"cw", 0}, {"ch", 4}, {"n", 0}, {"free", 0}}}) {
            Json args = plain;
            args["cells"] = cells;
            auto reply = dither_piece_command(args, body);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->bytes, base->bytes);
        }
        // A fitting rule with no colours to choose and black free gives black.
        Json args = plain;
        args["cells"] = Json::array({4, 4, 0, 1});
        auto reply = dither_piece_command(args, body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->bytes, std::vector<uint8_t>(48, 0));
    }
}

// The cell step and the diffusion run on the thread pool; the answer must
// not depend on how many threads there are.
TEST(DitherPieceCommand, SameBytesAtAnyThreadCount) {
    const size_t w = 32, h = 16;
    std::vector<uint8_t> body;
    for (size_t i = 0; i < w * h; ++i) {
        put_f32(body, float(i % w) * 8);
        put_f32(body, float(i / w) * 16);
        put_f32(body, float((i * 37) % 256));
    }
    body.insert(body.end(), w * h, 1);
    for (size_t i = 0; i < w * h; ++i) put_f32(body, float((i * 7) % 16) / 16.0f);
    for (const char* method : {"floyd", "ordered", "none"}) {
        SCOPED_TRACE(method);
        Json args = args_of(w, h, method);
        args["cells"] = Json{{"cw", 4}, {"ch", 8}, {"n", 2}, {"free", 1}};
        args["map"] = "bayer4";
        std::vector<uint8_t> one;
        {
            tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
            auto reply = dither_piece_command(args, body);
            ASSERT_TRUE(reply);
            one = reply->bytes;
        }
        tbb::global_control many(tbb::global_control::max_allowed_parallelism, 8);
        auto reply = dither_piece_command(args, body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->bytes, one);
        // Every cell of 4 x 8 shows at most black and two colours of its own.
        for (size_t cy = 0; cy < h; cy += 8)
            for (size_t cx = 0; cx < w; cx += 4) {
                uint16_t used = 0;
                for (size_t y = cy; y < cy + 8; ++y)
                    for (size_t x = cx; x < cx + 4; ++x) used |= uint16_t(1u << one[y * w + x]);
                EXPECT_LE(std::popcount(unsigned(used & ~1u)), 2);
            }
    }
}

}  // namespace
}  // namespace zentaril_api
